#include "subtitles/subtitle_markup.h"

namespace qv {

TSrtBloc* TStrBlocList::Add(std::unique_ptr<TSrtBloc> bloc)
{
  items_.push_back(std::move(bloc));
  return items_.back().get();
}
std::unique_ptr<TSrtBloc> TStrBlocList::Extract(const TSrtBloc*)
{
  return nullptr;
}
void TStrBlocList::Parse() {}
int TSrtBloc::GetLineCount() const
{
  return 0;
}
int TSrtBloc::Propagate()
{
  return 0;
}
bool TSrtBloc::HasColoredText() const
{
  return false;
}
int TSrtBloc::ParseColors(TTypeSettingEntry&, int&)
{
  return 0;
}
void TSrtBloc::ComputeSize(TDrawContext) {}
void TSrtBloc::Transform(TDrawContext&) {}
void TSrtBloc::Draw(TDrawContext&) {}
void TSrtBloc::Draw32(TDrawContext&) {}
std::string TSrtBloc::parse()
{
  return {};
}
TSrtBloc* TSrtBloc::Prev(const TSrtBloc*)
{
  return nullptr;
}
TSrtBloc* TSrtBloc::Next(const TSrtBloc*)
{
  return nullptr;
}
TSrtBloc* TSrtBloc::Last()
{
  return this;
}
std::vector<TSrtBloc*> TSrtBloc::Flatten()
{
  return {this};
}
void TSrtBloc::CleanBlankCharacters(TSrtBloc&) {}
void TSrtBloc::MeasureOwnText(const TDrawContext&) {}
void TSrtBloc::DrawOwnText(TDrawContext&) {}
bool TSrtTag::Match(const std::string&, std::size_t)
{
  return false;
}
bool TSrtTag::parse(const std::string&, std::size_t)
{
  return false;
}
bool TSrtTag::SameClass(const TSrtTag&) const
{
  return false;
}
void TSrtTagFactory::Check(std::unique_ptr<TSrtTag> p)
{
  prototypes_.push_back(std::move(p));
}
TSrtTag* TSrtTagFactory::parse(const std::string&, std::size_t)
{
  return nullptr;
}
TSrtTagFactory& SrtTagFactory()
{
  thread_local TSrtTagFactory f;
  return f;
}
TFoundTag FindNextTag(const std::string&)
{
  return {};
}
std::unique_ptr<TSrtBloc> ParseMarkup(const std::string& text)
{
  return std::make_unique<TSrtBloc>(text);
}

} // namespace qv
