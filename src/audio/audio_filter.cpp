#include "audio/audio_filter.h"

#include "audio/audio_chain.h"
#include "audio/audio_compressor.h"
#include "audio/format_converter.h"
#include "audio/matrix_mixer.h"
#include "audio/polyphase_resampler.h"

#include <algorithm>

namespace qv {

namespace {

bool SameName(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

} // namespace

bool TAudioFilterBase::Init(TAudioProcessor& processor)
{
  Fin_audio = &processor.Audio_In();
  Fout_audio = &processor.Audio_Out();
  return true;
}

std::vector<std::string> TAudioFilterBase::Parameters()
{
  std::vector<std::string> lines;
  RenderParams(*this, ClassName() + ".", lines);
  return lines;
}

void TAudioFilterBase::SetParameters(const std::vector<std::string>& lines)
{
  ApplyParams(*this, ClassName() + ".", lines);
}

const TAudioFilterClass* TAudioFilterFactory::Find(std::string_view name) const
{
  for (const auto& cls : classes_)
    if (SameName(cls.name, name)) return &cls;
  return nullptr;
}

bool TAudioFilterFactory::Register(const TAudioFilterClass& cls)
{
  if (cls.name.empty() || !cls.create) return false;
  std::lock_guard guard(lock_);
  if (!Find(cls.name)) classes_.push_back(cls);
  return true;
}

bool TAudioFilterFactory::have_filter(std::string_view name) const
{
  std::lock_guard guard(lock_);
  return Find(name) != nullptr;
}

std::optional<TAudioFilterClass> TAudioFilterFactory::GetFilterclass(std::string_view name) const
{
  std::lock_guard guard(lock_);
  if (const TAudioFilterClass* cls = Find(name)) return *cls;
  return std::nullopt;
}

std::unique_ptr<TAudioFilterBase> TAudioFilterFactory::GetFilter(std::string_view name) const
{
  TAudioFilterCreate create = nullptr;
  {
    std::lock_guard guard(lock_);
    if (const TAudioFilterClass* cls = Find(name)) create = cls->create;
  }
  return create ? create() : nullptr;
}

std::vector<std::string> TAudioFilterFactory::Names() const
{
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const auto& cls : classes_)
    names.push_back(cls.name);
  return names;
}

TAudioFilterFactory& AudioFilterFactory()
{
  // The built-in filters are registered here rather than by each file's static set-up,
  // which a static library would drop when nothing else refers to that file.
  static TAudioFilterFactory* factory = [] {
    static TAudioFilterFactory f;
    f.Register(AudioFilterClassOf<TAudioResampler>("TAudioResampler"));
    f.Register(AudioFilterClassOf<TAudioformatConverter>("TAudioformatConverter"));
    f.Register(AudioFilterClassOf<TInterleavedAudioReorder>("TInterleavedAudioReorder"));
    f.Register(AudioFilterClassOf<TFrameChopper>("TFrameChopper"));
    f.Register(AudioFilterClassOf<TAudioCompressor>("TAudioCompressor"));
    f.Register(AudioFilterClassOf<TMatrixMixer>("TMatrixMixer"));
    return &f;
  }();
  return *factory;
}

bool RegisterAudioFilter(const TAudioFilterClass& cls)
{
  return AudioFilterFactory().Register(cls);
}

} // namespace qv
