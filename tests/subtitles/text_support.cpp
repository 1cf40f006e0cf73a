/*
 * Builds the style used by the text rendering tests and reads results back from index maps and
 * subtitle trees.
 */
#include "subtitles/text_support.h"

#include <algorithm>

namespace qv::test {

std::unique_ptr<TTypeSettingEntry> DejaVuStyle(int size)
{
  auto style = std::make_unique<TTypeSettingEntry>();
  style->Font.Name = "DejaVu Sans";
  style->Font.Size = size;
  style->Font.Style = 0;
  return style;
}

TRect IndexBounds(const TSubtitleMap8& map, std::uint8_t index)
{
  // Starts inside out, so the first match sets all four edges. Right and Bottom are exclusive;
  // without a match the rectangle stays inverted and an empty one is returned.
  TRect r{map.Width(), map.Height(), 0, 0};
  for (int y = 0; y < map.Height(); ++y)
    for (int x = 0; x < map.Width(); ++x)
      if (map.GetPixel(x, y) == index) {
        r.Left = std::min(r.Left, x);
        r.Top = std::min(r.Top, y);
        r.Right = std::max(r.Right, x + 1);
        r.Bottom = std::max(r.Bottom, y + 1);
      }
  return r.IsEmpty() ? TRect{} : r;
}

int CountIndex(const TSubtitleMap8& map, std::uint8_t index)
{
  int n = 0;
  for (int y = 0; y < map.Height(); ++y)
    for (int x = 0; x < map.Width(); ++x)
      n += map.GetPixel(x, y) == index;
  return n;
}

std::vector<std::string> TreeLines(TSrtBloc& root)
{
  // One line exists from the start, so text before the first break has a place and an empty tree
  // gives one empty line.
  std::vector<std::string> lines(1);
  for (TSrtBloc* b : root.Flatten()) {
    if (b->IsLineBreak()) lines.emplace_back();
    lines.back() += b->Text;
  }
  return lines;
}

} // namespace qv::test
