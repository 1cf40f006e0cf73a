#pragma once
// Subtitle maps: the lines of one subtitle (or one menu text) laid out in a frame of the
// style's render resolution and drawn. TSubtitleMap8 draws colour indices (0 background,
// 1 text, 2 outline, 3 shadow) ready for a DVD sub-picture.
#include "picture/bitmap32.h"
#include "picture/plane_view.h"
#include "project/type_settings.h"
#include "subtitles/av_subtitle.h"
#include "subtitles/subtitle_markup.h"
#include "subtitles/subtitle_tags.h"
#include "subtitles/text_draw.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// The alignment codes of SubStation Alpha v4 (1-3 bottom, 5-7 top, 9-11 middle, left to right);
// any other code is bottom centre.
E_Subtitle_Align FromLegacySsaAlign(int code);

class TSubtitleMap
{
public:
  explicit TSubtitleMap(const TTypeSettingEntry* ATypeSetting = nullptr);
  virtual ~TSubtitleMap();
  TSubtitleMap(const TSubtitleMap&) = delete;
  TSubtitleMap& operator=(const TSubtitleMap&) = delete;

  // Characters after which a line may be broken by the character-count wrapping.
  TCharSet SplitCharset;

  const TTypeSettingEntry& TypeSettingEntry() const { return *style_; }
  // Copies the given style into the map's own.
  virtual void SetTypeSettingEntry(const TTypeSettingEntry& ATypeSetting);

  // The subtitle's lines with their markup. Writing marks the map changed.
  const std::vector<std::string>& TaggedText() const { return tagged_text_; }
  void SetTaggedText(std::vector<std::string> lines);
  void AddLine(std::string line);
  void ClearText();
  // The lines joined with line ends; writing splits the text at its line ends.
  std::string Text() const;
  void SetText(const std::string& text);

  bool Changed() const { return changed_; }
  int NumberOfColors() const { return number_of_colors_; }
  TSrtBloc& Root() { return *root_; }
  const TSrtBloc& Root() const { return *root_; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // The drawn area: text block plus outline and shadow, clipped to the frame.
  const TRect& FinalRect() const { return final_rect; }

  // Lays out and draws the text when it changed. Clear_bitmap false draws over what the
  // map holds, so several subtitles can be stacked in one map.
  void Render(bool Clear_bitmap);

  virtual bool TextExtent(const std::string& text, TSize& size) = 0;
  // Joins the lines, builds the block tree and wraps by character count.
  virtual void ParseTaggedText();
  void Measure();
  virtual void MeasureBlock(TSrtBloc& bloc) = 0;
  virtual void ParseColors();
  virtual void Draw(bool Clear_bitmap) = 0;
  // Wraps by pixel width.
  virtual void WrapLines() = 0;

protected:
  void MarkChanged() { changed_ = true; }
  void ClearChanged() { changed_ = false; }
  TTypeSettingEntry& Style() { return *style_; }

  std::unique_ptr<TTypeSettingEntry> style_;
  std::unique_ptr<TSrtBloc> root_;
  std::vector<std::string> tagged_text_;
  int number_of_colors_ = 1;
  bool changed_ = true;
  int FWidth = 0, FHeight = 0;
  TRect final_rect;
};

class TSubtitleMap8 : public TSubtitleMap
{
public:
  explicit TSubtitleMap8(const TTypeSettingEntry* ATypeSetting = nullptr);
  ~TSubtitleMap8() override;

  void SetTypeSettingEntry(const TTypeSettingEntry& ATypeSetting) override;

  // The frame buffer: after Render each pixel of the drawn area holds its index.
  Bitmap32& Bitmap() { return frame_; }
  const Bitmap32& Bitmap() const { return frame_; }

  // The index picture: one byte per pixel, FWidth bytes per row.
  const std::uint8_t* IndexBuffer() const { return read_buffer_.data(); }
  int IndexPitch() const { return FWidth; }

  bool MapBitmapToRect() const { return map_bitmap_to_rect_; }
  bool BitmapActive() const { return bitmap_active_; }
  // The index picture as a subtitle rectangle: the drawn area packed (MapBitmapToRect) or
  // the whole frame at y = 2; four palette entries (background, text, outline, shadow),
  // red and blue exchanged. Plane 0 points into the map and stays valid until the next
  // rendering or resize.
  const TAVSubtitleRect& SubtitleRect();

  bool TextExtent(const std::string& text, TSize& size) override;
  void MeasureBlock(TSrtBloc& bloc) override;
  void Draw(bool Clear_bitmap) override;
  void WrapLines() override;

  // Whether the text, laid out without clipping, fits inside the margins.
  bool Fit();

  std::uint8_t GetPixel(int X, int Y) const;
  void SetPixel(int X, int Y, std::uint8_t p);
  std::uint8_t GetPixelW(int X, int Y) const;
  void SetPixelW(int X, int Y, std::uint8_t p);

  // Drawing colours of the four layers.
  virtual TColor32 GetBackgroundColor();
  virtual TColor32 GetShadowColor();
  virtual TColor32 GetTextColor();
  virtual TColor32 GetOutlineColor();
  // Places lines and text block in the frame; false when there is nothing to lay out.
  virtual bool ComputeLayout(TDrawContext& context, TRect& rect, bool clip);
  virtual void RenderDone() {}

  // Font-tag colour to index: background 0, shadow 3, outline 2, anything else 1.
  TColor32 IndexOfColor(TColor32 c) const;

protected:
  // The colour a font tag's colour is drawn in (index maps: its index).
  virtual TColor32 FontTagColor(TColor32 c) { return IndexOfColor(c); }
  void SetMapBitmapToRect(bool v) { map_bitmap_to_rect_ = v; }
  // A context for measuring: the style font, spacing, scales 100, the colour mapping.
  TDrawContext MeasureContext();
  // Frame size from the style's render resolution.
  void UpdateFrameSize();
  // Frame, scratch and index buffers of the frame size.
  void EnsureBuffers();
  void CopyFrameToIndices();
  void CopyIndicesToFrame();
  void OutlinePasses();
  void ShadowPass();
  // The write buffer becomes the read buffer inside the drawn area.
  void CommitPass();

  Bitmap32 frame_;
  Bitmap32 offscreen_;
  std::vector<std::uint8_t> read_buffer_, write_buffer_;
  std::vector<int> distance_; // each drawn-area pixel's distance to a drawn one, for the outline
  bool map_bitmap_to_rect_ = false;
  bool bitmap_active_ = false;
  TAVSubtitleRect subtitle_rect_;
  std::vector<std::uint8_t> packed_; // plane 0 of the packed rectangle
  std::uint32_t palette_[4] = {0, 0, 0, 0};
};

} // namespace qv
