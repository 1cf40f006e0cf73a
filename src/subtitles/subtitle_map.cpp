#include "subtitles/subtitle_map.h"

namespace qv {

TSubtitleMap::TSubtitleMap(const TTypeSettingEntry* ATypeSetting)
    : style_(std::make_unique<TTypeSettingEntry>()), root_(std::make_unique<TSrtBloc>())
{
  (void)ATypeSetting;
}
TSubtitleMap::~TSubtitleMap() = default;
void TSubtitleMap::SetTypeSettingEntry(const TTypeSettingEntry& s)
{
  s.AssignTo(*style_);
}
void TSubtitleMap::SetTaggedText(std::vector<std::string> lines)
{
  tagged_text_ = std::move(lines);
  changed_ = true;
}
void TSubtitleMap::AddLine(std::string line)
{
  tagged_text_.push_back(std::move(line));
  changed_ = true;
}
void TSubtitleMap::ClearText()
{
  tagged_text_.clear();
  changed_ = true;
}
std::string TSubtitleMap::Text() const
{
  return {};
}
void TSubtitleMap::SetText(const std::string&)
{
  changed_ = true;
}
void TSubtitleMap::Render(bool) {}
void TSubtitleMap::ParseTaggedText() {}
void TSubtitleMap::Measure() {}
void TSubtitleMap::ParseColors() {}

TSubtitleMap8::TSubtitleMap8(const TTypeSettingEntry* s) : TSubtitleMap(s) {}
TSubtitleMap8::~TSubtitleMap8() = default;
void TSubtitleMap8::SetTypeSettingEntry(const TTypeSettingEntry& s)
{
  TSubtitleMap::SetTypeSettingEntry(s);
}
const TAVSubtitleRect& TSubtitleMap8::SubtitleRect()
{
  return subtitle_rect_;
}
bool TSubtitleMap8::TextExtent(const std::string&, TSize&)
{
  return false;
}
void TSubtitleMap8::MeasureBlock(TSrtBloc&) {}
void TSubtitleMap8::Draw(bool) {}
void TSubtitleMap8::WrapLines() {}
bool TSubtitleMap8::Fit()
{
  return true;
}
std::uint8_t TSubtitleMap8::GetPixel(int, int) const
{
  return 0;
}
void TSubtitleMap8::SetPixel(int, int, std::uint8_t) {}
std::uint8_t TSubtitleMap8::GetPixelW(int, int) const
{
  return 0;
}
void TSubtitleMap8::SetPixelW(int, int, std::uint8_t) {}
TColor32 TSubtitleMap8::GetBackgroundColor()
{
  return 0;
}
TColor32 TSubtitleMap8::GetShadowColor()
{
  return 3;
}
TColor32 TSubtitleMap8::GetTextColor()
{
  return 1;
}
TColor32 TSubtitleMap8::GetOutlineColor()
{
  return 2;
}
bool TSubtitleMap8::ComputeLayout(TDrawContext&, TRect&, bool)
{
  return false;
}
TColor32 TSubtitleMap8::IndexOfColor(TColor32) const
{
  return 1;
}
TDrawContext TSubtitleMap8::MeasureContext()
{
  return {};
}
void TSubtitleMap8::UpdateFrameSize() {}
void TSubtitleMap8::CopyFrameToIndices() {}
void TSubtitleMap8::CopyIndicesToFrame() {}
void TSubtitleMap8::OutlinePasses() {}
void TSubtitleMap8::ShadowPass() {}

} // namespace qv
