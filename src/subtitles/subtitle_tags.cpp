#include "subtitles/subtitle_tags.h"

namespace qv {

bool TSrtBRTag::Match(const std::string&, std::size_t)
{
  return false;
}
std::unique_ptr<TSrtTag> TSrtBRTag::Clone() const
{
  return std::make_unique<TSrtBRTag>();
}
int TSrtBRTag::GetLineCount() const
{
  return 1;
}
int TSrtBRTag::Propagate()
{
  return 0;
}
void TSrtBRTag::Draw(TDrawContext&) {}
void TSrtBRTag::Draw32(TDrawContext&) {}
bool TSrtStyleTag::Match(const std::string&, std::size_t)
{
  return false;
}
std::unique_ptr<TSrtTag> TSrtStyleTag::Clone() const
{
  return std::make_unique<TSrtStyleTag>(name_, bit_, on_);
}
void TSrtStyleTag::Transform(TDrawContext&) {}
bool TSrtStyleTag::SameClass(const TSrtTag&) const
{
  return false;
}
bool TSrtFontTag::parse(const std::string&, std::size_t)
{
  return false;
}
std::unique_ptr<TSrtTag> TSrtFontTag::Clone() const
{
  return std::make_unique<TSrtFontTag>();
}
void TSrtFontTag::Transform(TDrawContext&) {}
int TSrtFontTag::ParseColors(TTypeSettingEntry&, int&)
{
  return 0;
}
bool TSrtFontTag::HasColoredText() const
{
  return false;
}
bool TSsaTag::Match(const std::string&, std::size_t)
{
  return false;
}
std::unique_ptr<TSrtTag> TSsaTag::Clone() const
{
  return std::make_unique<TSsaTag>();
}
void TSsaTag::Transform(TDrawContext&) {}
double SsaNumberToFloat(const std::string&, double fallback)
{
  return fallback;
}
void RegisterSubtitleTags(TSrtTagFactory&) {}

} // namespace qv
