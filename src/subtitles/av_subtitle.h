#pragma once
// The decoded-subtitle record that travels between the subtitle readers, the decoders and
// the preview: FFmpeg's subtitle fields plus the stamp and the forced-display flags. Planes,
// palettes and texts are allocated with FFmpeg's allocator so either side may free them.
#include <cstdint>

namespace qv {

enum TSubtitleType : int
{
  SUBTITLE_NONE,
  SUBTITLE_BITMAP,
  SUBTITLE_TEXT,
  SUBTITLE_ASS
};

struct TAVSubtitleRect
{
  int x = 0, y = 0, w = 0, h = 0, nb_colors = 0;
  // Bitmap: plane 0 holds h lines of palette indices, plane 1 nb_colors 32-bit colours.
  std::uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int linesize[4] = {0, 0, 0, 0};
  TSubtitleType subt_type = SUBTITLE_NONE;
  char* text = nullptr;
  char* ass = nullptr;

  bool empty() const { return !(w && h && linesize[0] && data[0]); }
};

class TAVSubtitle
{
public:
  TAVSubtitle() = default;
  ~TAVSubtitle() { free_rect(); }
  TAVSubtitle(const TAVSubtitle&) = delete;
  TAVSubtitle& operator=(const TAVSubtitle&) = delete;

  // Releases the rectangles and clears every field.
  void init();
  // n below 1: no rectangles. Otherwise n zeroed rectangles; false when memory runs out
  // (num_rects then counts those obtained).
  bool Alloc_rect(int n);
  void free_rect();
  // Deep copy of positions, bitmaps and palettes (texts and planes 2-3 are not copied) into
  // dst; the bytes held, 0 on failure.
  int duplicate(TAVSubtitle& dst) const;
  bool empty() const;

  std::uint16_t format = 0;
  std::uint32_t start_display_time = 0, end_display_time = 0; // milliseconds
  std::uint32_t num_rects = 0;
  TAVSubtitleRect** rects = nullptr;
  std::int64_t pts = 0;
  bool ForceDisplay = false;
  bool Pal = false;
};

} // namespace qv
