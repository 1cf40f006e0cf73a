/*
 * Passes calls on to a burning back end while one is usable, and turns its events into the state
 * and callbacks the owner sees. Without a usable back end, queries return a neutral value such as
 * -1, 0 or an empty string and settings are dropped. Events come back through FDeliver, which runs
 * HandleEvent directly or through the hook; HandleEvent updates the write, cancel and end-reason
 * state before it calls the notify handler. A start that cannot be passed on is refused along that
 * same path, so its caller still hears a log line and an end.
 */
#include "burn/burning_engine.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace qv {

namespace {

constexpr int MaxSpeeds = 50;
constexpr std::uint64_t SectorSize = 2048;

struct TProfileName
{
  int Profile;
  const char* Name;
};

constexpr TProfileName ProfileNames[] = {
    {0x01, "Hard Disc"},
    {0x02, "Removable Disc"},
    {0x03, "MO Erasable"},
    {0x04, "Optical WORM"},
    {0x05, "AS-MO"},
    {0x08, "CD-ROM"},
    {0x09, "CD-R"},
    {0x0a, "CD-RW"},
    {0x10, "DVD-ROM"},
    {0x11, "DVD-R"},
    {0x12, "DVD-RAM"},
    {0x13, "DVD-RW"},
    {0x14, "DVD-RW Sequential"},
    {0x15, "Dual Layer DVD-R Sequential"},
    {0x16, "Dual Layer DVD-R Jump recording"},
    {0x1a, "DVD+RW"},
    {0x1b, "DVD+R"},
    {0x20, "DD CD-ROM"},
    {0x21, "DD CD-R"},
    {0x22, "DD CD-RW"},
    {0x2a, "Dual Layer DVD+RW"},
    {0x2b, "Dual Layer DVD+R"},
    {0x40, "BD-ROM"},
    {0x41, "BD-R Sequential"},
    {0x42, "BD-R Random"},
    {0x43, "BD-RE"},
    {0x50, "HD DVD-ROM"},
    {0x51, "HD DVD-R"},
    {0x52, "HD DVD-RAM"},
    {0x80, "HD-BURN CD-ROM"},
    {0x81, "HD-BURN CD-R"},
    {0x82, "HD-BURN CD-RW"},
};

// libburn's pseudo-drive over a file or a block device: the only name of the list in words.
constexpr int kStdioProfile = 0xffff;

struct TLogPrefix
{
  std::string_view Prefix;
  TLog_Kind Kind;
};

// The order does not matter, as none of these prefixes begins another: "Critical error: " does not
// start with "Error: ".
constexpr std::array<TLogPrefix, 4> LogPrefixes{{
    {"Error: ", LK_ERROR},
    {"Warning: ", LK_WARNING},
    {"Info: ", LK_INFO},
    {"Critical error: ", LK_CRITICAL},
}};

} // namespace

std::string MediaTypeName(int profile)
{
  // Checked before the mask: -1 & 0xffff is 0xffff, so an unavailable engine's media type would
  // read as the pseudo-drive.
  if (profile < 0) return {};
  const int p = profile & 0xffff;
  if (p == kStdioProfile) return LocalisedText("stdio file");
  for (const auto& entry : ProfileNames)
    if (entry.Profile == p) return entry.Name;
  return {};
}

std::string SpeedFactorText(float factor)
{
  char buffer[64];
  // %f writes six decimals: 2.4 gives "2.400000" and then "x2.4". For 10 the zeros are stripped
  // only as far as the separator, so "10." becomes "x10" and not "x1". The separator may be a
  // comma, depending on the locale.
  std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(factor));
  std::string text = buffer;
  while (!text.empty() && text.back() == '0')
    text.pop_back();
  if (!text.empty() && (text.back() == '.' || text.back() == ',')) text.pop_back();
  return "x" + text;
}

TBurnLogLine ClassifyBurnLogLine(std::string_view line)
{
  for (const auto& prefix : LogPrefixes)
    if (line.starts_with(prefix.Prefix)) return {prefix.Kind, std::string(line.substr(prefix.Prefix.size()))};
  return {LK_INFO, std::string(line)};
}

int MediaStatusOf(TMediaState state)
{
  switch (state) {
  case TMediaState::Blank:
    return 0;
  case TMediaState::ErasableData:
    return 1;
  case TMediaState::Closed:
    return 2;
  case TMediaState::Appendable:
    return 3;
  case TMediaState::NoMedium:
    return 4;
  case TMediaState::Unsuitable:
    return 5;
  case TMediaState::Unknown:
    break;
  }
  // The same -1 that GetMediaStatus gives without a back end; HandleEvent allows writing only for
  // 0 and 1.
  return -1;
}

struct TBurningEngine::TEventGate
{
  TBurningEngine* Engine;
};

TBurningEngine::TBurningEngine(std::unique_ptr<IBurnBackend> backend, const std::string& path, THook hook)
    : FBackend(std::move(backend)), FHook(std::move(hook)),
      FGate(std::make_shared<TEventGate>(TEventGate{this}))
{
  // FDeliver is built even with no back end: RefuseUnavailable reports through it, and calling an
  // empty std::function throws.
  if (!FBackend) {
    RegisterCallback();
    return;
  }
  try {
    const int result = FBackend->Init(path);
    FHWe_Available = result == BurnInitOk || result == BurnInitOkNoDrive;
  } catch (const std::exception& e) {
    LogAddFmt(LK_ERROR, "Burning back end failed to start: %s", {e.what()});
    FHWe_Available = false;
  }
  // Comes after Init because the callback is handed over only once Available() is true.
  RegisterCallback();
}

TBurningEngine::~TBurningEngine()
{
  if (FBackend) {
    try {
      // Silenced before Free, so that nothing sent while a running operation is being stopped
      // reaches the engine. The gate is closed last, for closures the hook still has queued.
      FBackend->RegisterCallback({});
      FBackend->Free();
    } catch (...) {
      // Nothing can be done about a back end that fails while going away.
    }
  }
  FGate->Engine = nullptr;
}

std::string TBurningEngine::Dll_Details() const
{
  if (!FBackend) return "(burning back end) not available";
  std::string version = FBackend->Version();
  if (version.empty()) version = "no version";
  std::string text = "\"" + LocalisedText(FBackend->Name()) + "\" [" + version + "]";
  return FHWe_Available ? text : "invalid DLL " + text;
}

void TBurningEngine::SetOnLog(TLogAddFormatedEvent event)
{
  FOnLog = std::move(event);
  if (Available()) RegisterCallback();
}

void TBurningEngine::RegisterCallback()
{
  std::weak_ptr<TEventGate> gate = FGate;
  THook hook = FHook;
  // Captures the gate and a copy of the hook, not this, so a late call does not touch a destroyed
  // engine.
  FDeliver = [gate, hook](const TBurnEvent& event) {
    // The event is captured by value: a queueing hook may run the closure after the back end's own
    // event is gone.
    auto run = [gate, event] {
      const auto open = gate.lock();
      if (open && open->Engine) open->Engine->HandleEvent(event);
    };
    try {
      if (hook)
        hook(std::move(run));
      else
        run();
    } catch (...) {
      // An event handler's failure never reaches the back end's thread.
    }
  };
  if (Available()) FBackend->RegisterCallback(FDeliver);
}

void TBurningEngine::RefuseUnavailable()
{
  // ClassifyBurnLogLine needs the "Error: " prefix to log this as LK_ERROR; without it the line
  // would count as information.
  Refuse("Error: the burning back end is not available", BR_INIT_FAILED);
}

void TBurningEngine::Refuse(const std::string& line, TBurnResult result)
{
  FDeliver({BE_LOG, 0, line});
  FDeliver({BE_DONE, result, {}});
}

// Without a hook this runs inside the back end's own send. TDiscBackend allows that: it marks
// itself as asking before it sends, and does not hold its question lock meanwhile.
void TBurningEngine::AnswerQuestion(const std::string& question)
{
  bool yes = false;
  try {
    yes = FOnQuestion && FOnQuestion(question);
  } catch (...) {
    LogAdd(LK_ERROR, "Burn question failed: it is answered no");
  }
  // The back end waits for the answer, whatever became of the question.
  if (Available()) FBackend->Answer(yes);
}

void TBurningEngine::HandleEvent(const TBurnEvent& event)
{
  // Returns early, so a question neither clears FCancelAllowed nor reaches OnNotify.
  if (event.Type == BE_QUESTION) return AnswerQuestion(event.Text);
  try {
    // A log line is no change of state: cancelling stays allowed while writing logs.
    if (event.Type != BE_LOG) FCancelAllowed = false;
    switch (event.Type) {
    case BE_MEDIA_PRESENT: {
      // Asks the back end again from inside the event. During a write TDiscBackend answers
      // Unknown, which becomes -1, so the medium event a write sends for itself turns
      // FWriteAllowed off.
      const int status = GetMediaStatus();
      FWriteAllowed = status == 0 || status == 1;
      break;
    }
    case BE_NO_MEDIA:
      FWriteAllowed = false;
      break;
    case BE_DONE:
      // Replaced at each end, even by an empty text, so an earlier refusal does not outlast the
      // next result.
      FEndReason = event.Text;
      break;
    case BE_WRITING:
      // Each progress event opens cancelling again; the next event that is neither progress, log
      // nor question closes it, as BE_FINALIZING does.
      FCancelAllowed = true;
      break;
    default:
      break;
    }
    // With no log handler set, the line falls through to OnNotify as a bare BE_LOG with Data 0.
    if (event.Type == BE_LOG && FOnLog) {
      const TBurnLogLine line = ClassifyBurnLogLine(event.Text);
      FOnLog(*this, line.Kind, line.Text, {});
      return;
    }
    if (FOnNotify) FOnNotify(*this, event.Type, event.Type == BE_LOG ? 0 : event.Data);
  } catch (const std::exception& e) {
    LogAddFmt(LK_ERROR, "Burn event handler failed: %s", {e.what()});
  } catch (...) {
    LogAdd(LK_ERROR, "Burn event handler failed");
  }
}

void TBurningEngine::SetOption(TBurnOption option, bool value)
{
  if (Available()) FBackend->SetOption(option, value);
}

std::string TBurningEngine::WriterRefusal()
{
  return Available() ? FBackend->WriterRefusal() : std::string();
}

int TBurningEngine::GetMediaStatus()
{
  return Available() ? MediaStatusOf(FBackend->MediaState()) : -1;
}

int TBurningEngine::GetWriterCount()
{
  return Available() ? FBackend->WriterCount() : -1;
}

int TBurningEngine::GetWriteStatus()
{
  return Available() ? FBackend->WriteStatus() : -1;
}

int TBurningEngine::GetMediaType()
{
  return Available() ? FBackend->MediaType() : -1;
}

std::string TBurningEngine::GetWriterName(int index)
{
  return Available() ? FBackend->WriterName(index) : std::string();
}

void TBurningEngine::SetDVDRWritingModeAffinity(int value)
{
  if (Available()) FBackend->SetDVDRWritingModeAffinity(value);
}

std::string TBurningEngine::GetIsoPath()
{
  return Available() ? FBackend->IsoPath() : std::string();
}

void TBurningEngine::SetIsoPath(const std::string& path)
{
  if (Available()) FBackend->SetIsoPath(path);
}

void TBurningEngine::GetWriterList(TEngineList* s)
{
  if (!s) return;
  s->clear();
  // Asked before the names, because TDiscBackend refreshes its writers in WriterCount. Without a
  // back end the count is -1, so the loop never touches FBackend.
  const int count = GetWriterCount();
  for (int i = 0; i < count; ++i)
    s->push_back({FBackend->WriterName(i), FBackend->WriterDevice(i)});
}

void TBurningEngine::GetMediaWriteSpeeds(TEngineList* s)
{
  if (!s) return;
  s->clear();
  if (!Available()) return;
  const std::vector<float> factors = FBackend->MediaWriteSpeeds();
  const std::vector<int> speeds = FBackend->WriteSpeeds();
  // Stops at the first factor that is not positive, and at 50 entries in the back end's order,
  // before sorting. Factors 4 and 8 with speeds 5540 and 11080 end as "x8" with 11080, then "x4"
  // with 5540. A factor without a matching speed gets 0 and sorts last.
  for (std::size_t i = 0; i < factors.size() && i < MaxSpeeds && factors[i] > 0; ++i)
    s->push_back({SpeedFactorText(factors[i]), i < speeds.size() ? speeds[i] : 0});
  // Whoever reads the list takes its first entry as the fastest, whatever order the back end
  // gave: this is the one place that orders them.
  std::stable_sort(s->begin(), s->end(),
                   [](const TEngineListItem& a, const TEngineListItem& b) { return a.Object > b.Object; });
}

void TBurningEngine::SetWriteSpeed(const TEngineList* s, int index)
{
  // The index belongs to the list as GetMediaWriteSpeeds sorted it, not to the back end's order.
  // One out of range leaves the speed chosen before.
  if (!s || index < 0 || static_cast<std::size_t>(index) >= s->size() || !Available()) return;
  FBackend->SetWriteSpeed((*s)[static_cast<std::size_t>(index)].Object);
}

void TBurningEngine::AsyncStart(const std::string& folder, const std::string& volume_name)
{
  // Set before the start call, since events may arrive before that call returns and their handlers
  // may read the mode.
  FBurnMode = BM_DVDVIDEO;
  if (Available())
    FBackend->StartWriting(folder, volume_name);
  else
    RefuseUnavailable();
}

void TBurningEngine::AsyncISOStart(const std::string& iso_path)
{
  FBurnMode = BM_ISOIMAGE;
  if (Available())
    FBackend->StartIsoWriting(iso_path);
  else
    RefuseUnavailable();
}

// Do not wait for BE_DONE after every call: for a file or disk standing in for the drive,
// TDiscBackend only notes the consent to overwrite and reports the medium again.
void TBurningEngine::AsyncBlank(bool eject_on_success, bool eject_on_fail)
{
  if (!Available()) return RefuseUnavailable();
  FBurnMode = BM_ERASE;
  FBackend->Blank(eject_on_success, eject_on_fail);
}

void TBurningEngine::Cancel()
{
  // FCancelAllowed is not consulted here; respecting it is up to the caller.
  if (Available()) FBackend->Cancel();
}

void TBurningEngine::HoldWrite(bool hold)
{
  if (Available()) FBackend->HoldWrite(hold);
}

bool TBurningEngine::OpenTray()
{
  return Available() && FBackend->OpenTray();
}

std::int64_t TBurningEngine::EmptyMediaSize()
{
  return Available() ? FBackend->EmptyMediaSize() : 0;
}

std::string TBurningEngine::SuitableMediaList(std::int64_t sectors_to_write)
{
  if (!Available()) return {};
  // A negative count becomes 0, as the cast alone would make it a huge unsigned number. 1000
  // sectors are passed on as 2048000 bytes.
  const std::uint64_t sectors = sectors_to_write > 0 ? static_cast<std::uint64_t>(sectors_to_write) : 0;
  return FBackend->SuitableMediaList(sectors * SectorSize);
}

std::string TBurningEngine::DeviceName(int letter)
{
  return Available() ? FBackend->DeviceName(letter) : std::string();
}

bool TBurningEngine::SetWriterByDosDevice(int letter)
{
  return Available() && FBackend->SetWriterByDevice(letter);
}

} // namespace qv
