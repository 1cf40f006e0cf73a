#pragma once
// The sub-pictures of a title set's tracks: each track's state (SubtitleOut), and the loop's
// feed that takes the source's subtitle packets (copied, decoded and coded again, or drawn
// from text) and the subtitle files beside it to DVD sub-picture units for the multiplexer.
#include "input/av_input_file.h"
#include "production/transcode.h"
#include "production/transcode_source.h"
#include "subtitles/av_subtitle.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct AVSubtitle;

namespace qv {

class IPreviewPostBox;

// One DVD sub-picture stream of the title set.
struct SubtitleOut
{
  TConversionSubtitle track;
  int number = 0;         // DVD sub-picture stream number
  int mux_index = 0;      // stream index handed to the multiplexer
  int source_stream = -1; // a subtitle stream of the video source
  int encoded_frames = 0;
  std::int64_t current_duration = 0; // microseconds, of the stream's last subtitle
  // The reader's stream the pictures come from; it carries the user's delay of that stream.
  TAV_Input_Stream* in = nullptr;
  // The stream's output: the reader's stream points to it while the track takes it.
  TAV_output_stream output{nullptr};
  // A subtitle file (the reader's) and the packets it gave that wait for the pictures (times
  // in 90 kHz ticks from the start of its source).
  TAv_input_file* file = nullptr;
  TSubtitleFilePart part; // the file being read
  std::deque<AvPacketPtr> held;
  // Packets a delay moves past the pictures of their source, stamped on the title's line (90
  // kHz): they show over the files after it, oldest first; with the file they come from.
  struct Carried
  {
    AvPacketPtr packet;
    std::string from;
  };
  std::deque<Carried> carried;
  // Units that show past the pictures placed so far while the title's last file plays, or
  // that a delay moves past their own file's pictures: the title may end before they do. They
  // go out once the pictures pass their end, or at the title's end cut to end with its last
  // picture, or left out when they start after it.
  struct Unit
  {
    std::vector<std::uint8_t> data;
    std::int64_t ticks = 0, duration = 0; // 90 kHz, on the title's line
    std::string from;                     // the file it comes from
  };
  std::deque<Unit> tail;
  int dropped = 0; // events of the file past the end of its source
  // A DVB or HDMV subtitle whose end is not known yet: it ends with the next one.
  TAVSubtitle pending;
  bool has_pending = false;
  std::int64_t pending_start_us = 0;
  int pending_w = 0, pending_h = 0;

  std::uint8_t dvd_id() const { return static_cast<std::uint8_t>(0x20 + number); }
  // Takes the reader's stream s for its pictures.
  void Take(TAV_Input_Stream* s)
  {
    in = s;
    if (!s) return;
    s->output_stream = &output; // each forgets the other when it goes first
    output.input_sources.push_back(s);
  }
};

// Opens a subtitle file of the reader (f, its parts not yet given) as a source of its own, its
// events drawn with the part's styles and coded as DVD sub-pictures for the title set's
// picture height; false when it cannot be read. Its events are shown in the preview box, when one is given,
// as they are coded.
bool OpenSubtitleFile(TAv_input_file& file, const TSubtitleFilePart& part, std::int64_t earliest,
                      const std::string& language, IPreviewPostBox* preview);

// The loop's sub-pictures: the source's subtitle packets go to the tracks made from their
// stream as they come; the subtitle files beside the source follow the pictures.
struct TTranscodeStages::SubtitleFeed
{
  using Shifts = TTranscodeSource::SectionShifts;

  // offsetUs: where the current file starts on the title's time line (the loop's); the sound
  // says how much earlier the file's sound plays, and its sub-pictures with it.
  SubtitleFeed(TitleRun& titleRun, const std::int64_t& fileOffsetUs, const AudioFeed& soundFeed);

  // A subtitle packet of the source to the tracks of its stream; false when it cannot be used.
  bool subtitle(AVPacket* p, int streamIndex, const Shifts* shifts);
  // The pending DVB or HDMV subtitle of a track ends at endUs.
  void closePending(SubtitleOut& o, std::int64_t endUs);
  // The subtitle files' units up to untilUs; at the source's end (last) what a delay moves past
  // its pictures waits for the files after it, and at the title's end the rest is left out.
  void feedSubtitleFiles(std::int64_t untilUs, bool last);

private:
  TitleRun& r;
  const std::int64_t& offsetUs;
  const AudioFeed& sound;
  // The sub-picture frame of the title set.
  const int sttWidth, sttHeight;
  const bool palTs;

  void feedSubtitleFile(SubtitleOut& o, std::int64_t untilUs, bool last);
  bool titleEnded = false; // units no longer wait for pictures (see releaseTail)

  // A subtitle packet of the source on its way to the tracks made from its stream.
  struct SourceSubtitle
  {
    std::vector<SubtitleOut*> outs;
    TAV_Input_Stream* in = nullptr;
    const AVCodecParameters* par = nullptr;
    int frameW = 0, frameH = 0;      // the frame the stream's pictures are placed on
    std::int64_t t = 0;              // on the title's line, before a track's delay
    std::int64_t packetDuration = 0; // microseconds
    std::vector<std::uint8_t> inflated;
    const std::uint8_t* bytes = nullptr; // the packet's data, inflated
    int size = 0;
    // Once decoded: a DVB or HDMV subtitle (it ends with the next one), of a text codec, drawn
    // here.
    bool pendingKind = false, textCodec = false, text = false;
  };

  void writeSub(SubtitleOut& o, std::vector<std::uint8_t>&& data, std::int64_t ticks, std::int64_t duration,
                std::string from = {});
  void putSub(SubtitleOut& o, std::vector<std::uint8_t>&& data, std::int64_t ticks, std::int64_t duration);
  bool mayOutlastTitle(std::int64_t endTicks) const;
  void releaseTail(SubtitleOut& o, bool titleEnds);
  void endTailUnit(SubtitleOut& o, SubtitleOut::Unit& u, std::int64_t endTicks);
  void tailDone();
  void encodeSubtitle(SubtitleOut& o, TAVSubtitle& avs, int sourceW, int sourceH, std::int64_t duration,
                      std::int64_t position);
  bool placeSubtitle(SourceSubtitle& s, const AVPacket& p, int streamIndex, const Shifts* shifts) const;
  static bool inflateSubtitle(SourceSubtitle& s, const AVPacket& p);
  bool copySubtitleUnits(const SourceSubtitle& s, bool& decodeNeeded);
  bool decodeSubtitle(SourceSubtitle& s, const AVPacket* p, int streamIndex);
  void showSubtitle(SourceSubtitle& s, const AVSubtitle& decoded);
  void showSubtitleOn(SubtitleOut& o, const SourceSubtitle& s, const AVSubtitle& decoded);
  bool subtitlePicture(const SourceSubtitle& s, const AVSubtitle& decoded, TAVSubtitle& avs, int& sourceW,
                       int& sourceH);
  void holdPending(SubtitleOut& o, const TAVSubtitle& avs, std::int64_t atUs, int sourceW, int sourceH);
};

} // namespace qv
