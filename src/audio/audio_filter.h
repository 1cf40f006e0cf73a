#pragma once
// Base of every audio filter and the registry that creates filters by class name.
#include "audio/audio_io.h"
#include "audio/filter_params.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TAudioProcessor;

class TAudioFilterBase : public TParamObject
{
public:
  TAudioFilterBase() = default;
  ~TAudioFilterBase() override = default;
  TAudioFilterBase(const TAudioFilterBase&) = delete;
  TAudioFilterBase& operator=(const TAudioFilterBase&) = delete;

  virtual std::string ClassName() const = 0;
  std::string ParamClassName() const override { return ClassName(); }
  std::vector<TParamProperty> ParamProperties() override { return {}; }

  virtual bool GetByPass() const { return FBypass; }
  virtual void SetByPass(bool value) { FBypass = value; }
  bool ByPass() const { return GetByPass(); }

  // Takes the stage's input and output; subclasses check and complete them.
  virtual bool Init(TAudioProcessor& processor);
  virtual void Filter(void* sender) = 0;
  // Pushes out whatever the filter still holds at the end of a stream.
  virtual void Flush(void* sender) { (void)sender; }
  virtual void UnInit() {}

  // The filter's settings as parameter text, and back.
  std::vector<std::string> Parameters();
  void SetParameters(const std::vector<std::string>& lines);

protected:
  TAudioIO* Fin_audio = nullptr;
  TAudioIO* Fout_audio = nullptr;
  bool FBypass = true;
};

using TAudioFilterCreate = std::unique_ptr<TAudioFilterBase> (*)();

struct TAudioFilterClass
{
  std::string name;
  TAudioFilterCreate create = nullptr;
};

template <class T> TAudioFilterClass AudioFilterClassOf(std::string name)
{
  return {std::move(name), []() -> std::unique_ptr<TAudioFilterBase> { return std::make_unique<T>(); }};
}

class TAudioFilterFactory
{
public:
  // False only for a class without a name or constructor; a second class of the same
  // name keeps the first.
  bool Register(const TAudioFilterClass& cls);
  bool have_filter(std::string_view name) const;
  std::optional<TAudioFilterClass> GetFilterclass(std::string_view name) const;
  std::unique_ptr<TAudioFilterBase> GetFilter(std::string_view name) const;
  std::vector<std::string> Names() const;

private:
  const TAudioFilterClass* Find(std::string_view name) const;

  mutable std::mutex lock_;
  std::vector<TAudioFilterClass> classes_;
};

// The program's registry, holding the built-in filters from its first use.
TAudioFilterFactory& AudioFilterFactory();
bool RegisterAudioFilter(const TAudioFilterClass& cls);

} // namespace qv
