#pragma once
// Subtitle events and the time-ordered list the conversion consumes: text events are drawn
// and coded as DVD sub-pictures when they are due, VobSub events already are sub-picture
// units and pass through unchanged.
#include "project/type_settings.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

struct AVPacket;

namespace qv {

class TAbstractSubtitleFile;
class TAVSubtitle;
class Bitmap32;

class TAbstractSubtitleFrame
{
public:
  explicit TAbstractSubtitleFrame(TAbstractSubtitleFile* aParent) : FParent(aParent) {}
  virtual ~TAbstractSubtitleFrame() = default;
  TAbstractSubtitleFrame(const TAbstractSubtitleFrame&) = delete;
  TAbstractSubtitleFrame& operator=(const TAbstractSubtitleFrame&) = delete;

  // One DVD sub-picture packet (pts and duration in 90 kHz ticks) for a PAL (576 lines) or
  // NTSC (480 lines) picture; the packet's size, 0 when nothing was made. Bmp, when given,
  // receives the picture of a drawn text event.
  virtual int RenderDVD(AVPacket* Pkt, bool Pal, TSub_Palette& P, Bitmap32* Bmp) = 0;
  virtual bool RenderAVRECT(TAVSubtitle& Avs) = 0;
  virtual bool RenderText(std::string& Texte) = 0;

  // The named style of the parent's styles, else its default; null without a parent.
  TTypeSettingEntry* TypeSetting() const;
  TAbstractSubtitleFile* Parent() const { return FParent; }
  // Frames that outlive their reader forget it.
  void DetachParent() { FParent = nullptr; }

  std::string FStyle;
  std::int64_t FromMs = 0;
  std::int64_t DurationMs = 0;
  bool ForceDisplay = false;
  std::uint8_t Source_Index = 0;

protected:
  TAbstractSubtitleFile* FParent;
};

class TTextSubtitleFrame : public TAbstractSubtitleFrame
{
public:
  using TAbstractSubtitleFrame::TAbstractSubtitleFrame;
  int RenderDVD(AVPacket* Pkt, bool Pal, TSub_Palette& P, Bitmap32* Bmp) override;
  bool RenderAVRECT(TAVSubtitle& Avs) override;
  bool RenderText(std::string& Texte) override
  {
    Texte = SB;
    return true;
  }
  const std::string& Style() const { return FStyle; }
  void SetStyle(const std::string& s) { FStyle = s; }

  std::string SB; // the event text (UTF-8, markup included)
  // Further events of the same style and start, drawn into the same picture.
  std::unique_ptr<TTextSubtitleFrame> stacked_frame;
};

class TSubIdxSubtitleFrame : public TAbstractSubtitleFrame
{
public:
  using TAbstractSubtitleFrame::TAbstractSubtitleFrame;
  ~TSubIdxSubtitleFrame() override;
  int RenderDVD(AVPacket* Pkt, bool Pal, TSub_Palette& P, Bitmap32* Bmp) override;
  bool RenderAVRECT(TAVSubtitle&) override { return false; }
  bool RenderText(std::string&) override { return false; }
  // Takes a buffer from av_malloc (with input padding) holding size bytes.
  void SetData(std::uint8_t* data, int size);
  const std::uint8_t* Data() const { return FData; }
  int DataSize() const { return FDatasize; }

  std::int64_t FFilePos = 0;

private:
  std::uint8_t* FData = nullptr;
  int FDatasize = 0;
};

class TSubtitleFrameList
{
public:
  int Count() const { return int(frames_.size()); }
  TAbstractSubtitleFrame* frame(int i) const { return frames_.at(std::size_t(i)).get(); }
  void Clear();

  // Bisection by (FromMs, Source_Index): Index is the first position whose key is not below
  // the one searched; true when an equal key is there.
  bool Find(std::int64_t FromMs, int source_index, int& Index) const;
  // Inserts in key order. An equal key is refused: the parent counts an invalid entry, the
  // caller keeps the frame (ownership is taken only on success) and the position is
  // returned. Null gives -1. Success is told by Owns().
  int SortAdd(std::unique_ptr<TAbstractSubtitleFrame>& aFrame);
  bool Owns(const TAbstractSubtitleFrame* f) const;
  // Removes and frees a frame of the list.
  void Remove(const TAbstractSubtitleFrame* f);
  // Orders by the parents' queue position, then start, then stream.
  void Sort();
  void Init();
  // The current frame's packet; the cursor moves on to the next frame.
  int build_avpacket(AVPacket* Pkt, bool Pal, TSub_Palette& P);

  TAbstractSubtitleFrame* current_frame() const { return Fcurrent_frame; }
  int current_frame_index() const { return FCurrent_Frame_Index; }
  void Setcurrent_frame_index(int v) { FCurrent_Frame_Index = std::min(v, Count() - 1); }
  bool have_remaining_frame() const { return Fcurrent_frame != nullptr; }
  // Microseconds; the largest 64-bit value when no frame is left.
  std::int64_t next_stt_pts() const
  {
    return Fcurrent_frame ? Fcurrent_frame->FromMs * 1000 : std::numeric_limits<std::int64_t>::max();
  }
  // Frames that must outlive their readers (packet parsers) forget them.
  void DetachParents();

private:
  std::vector<std::unique_ptr<TAbstractSubtitleFrame>> frames_;
  TAbstractSubtitleFrame* Fcurrent_frame = nullptr;
  int FCurrent_Frame_Index = 0;
};

} // namespace qv
