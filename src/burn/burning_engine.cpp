#include "burn/burning_engine.h"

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

constexpr std::array<TLogPrefix, 4> LogPrefixes{{
    {"Error: ", LK_ERROR},
    {"Warning: ", LK_WARNING},
    {"Info: ", LK_INFO},
    {"Critical error: ", LK_CRITICAL},
}};

} // namespace

std::string MediaTypeName(int profile)
{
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
  if (!FBackend) return;
  try {
    const int result = FBackend->Init(path);
    FHWe_Available = result == BurnInitOk || result == BurnInitOkNoDrive;
  } catch (const std::exception& e) {
    LogAdd(LK_ERROR, std::string("Burning back end failed to start: ") + e.what());
    FHWe_Available = false;
  }
  if (FHWe_Available) RegisterCallback();
}

TBurningEngine::~TBurningEngine()
{
  if (FBackend) {
    try {
      FBackend->RegisterCallback({});
      FBackend->Free();
    } catch (...) {
      // Nothing can be done about a back end that fails while going away.
    }
  }
  FGate->Engine = nullptr;
  FIsc.reset();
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
  FDeliver = [gate, hook](const TBurnEvent& event) {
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
  FBackend->RegisterCallback(FDeliver);
}

void TBurningEngine::Refuse(const std::string& line, TBurnResult result)
{
  if (!FDeliver) return;
  FDeliver({BE_LOG, 0, line});
  FDeliver({BE_DONE, result, {}});
}

void TBurningEngine::HandleEvent(const TBurnEvent& event)
{
  try {
    // A log line is no change of state: cancelling stays allowed while writing logs.
    if (event.Type != BE_LOG) FCancelAllowed = false;
    switch (event.Type) {
    case BE_MEDIA_PRESENT: {
      const int status = GetMediaStatus();
      FWriteAllowed = status == 0 || status == 1;
      break;
    }
    case BE_NO_MEDIA:
      FWriteAllowed = false;
      break;
    case BE_WRITING:
      FCancelAllowed = true;
      break;
    default:
      break;
    }
    if (event.Type == BE_LOG && FOnLog) {
      const TBurnLogLine line = ClassifyBurnLogLine(event.Text);
      FOnLog(*this, line.Kind, line.Text, {});
      return;
    }
    if (FOnNotify) FOnNotify(*this, event.Type, event.Type == BE_LOG ? 0 : event.Data);
  } catch (const std::exception& e) {
    LogAdd(LK_ERROR, std::string("Burn event handler failed: ") + e.what());
  } catch (...) {
    LogAdd(LK_ERROR, "Burn event handler failed");
  }
}

bool TBurningEngine::Option(TBurnOption option)
{
  return Available() && FBackend->Option(option);
}

void TBurningEngine::SetOption(TBurnOption option, bool value)
{
  if (Available()) FBackend->SetOption(option, value);
}

int TBurningEngine::GetUserLayerBreak()
{
  return Available() ? FBackend->LayerBreak() : -1;
}

void TBurningEngine::SetUserLayerBreak(int value)
{
  if (Available()) FBackend->SetLayerBreak(value);
}

int TBurningEngine::GetMediaStatus()
{
  return Available() ? MediaStatusOf(FBackend->MediaState()) : -1;
}

int TBurningEngine::GetWriterCount()
{
  return Available() ? FBackend->WriterCount() : -1;
}

int TBurningEngine::GetReaderCount()
{
  return Available() ? FBackend->ReaderCount() : -1;
}

int TBurningEngine::GetWriteStatus()
{
  return Available() ? FBackend->WriteStatus() : -1;
}

int TBurningEngine::GetLayerStatus()
{
  if (!Available()) return -1;
  return Available(TBurnCapability::LayerStatus) ? FBackend->LayerStatus() : 0;
}

int TBurningEngine::GetMediaType()
{
  return Available() ? FBackend->MediaType() : -1;
}

std::string TBurningEngine::GetWriterName(int index)
{
  return Available() ? FBackend->WriterName(index) : std::string();
}

int TBurningEngine::GetDVDRWritingModeAffinity()
{
  return Available() ? FBackend->DVDRWritingModeAffinity() : 0;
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

bool TBurningEngine::GetHookProgramActive()
{
  return Available(TBurnCapability::HookProgram) && FBackend->IsHookProgramActive();
}

bool TBurningEngine::GetLogDiscDetectionStatus()
{
  return Available() ? FBackend->Option(TBurnOption::LogDiscDetectionStatus) : true;
}

void TBurningEngine::SetLogfile(const std::string& path)
{
  if (Available()) FBackend->SetLogFile(path);
}

void TBurningEngine::GetWriterList(TEngineList* s)
{
  if (!s) return;
  s->clear();
  const int count = GetWriterCount();
  for (int i = 0; i < count; ++i)
    s->push_back({GetWriterName(i), GetWriterDosDevice(i)});
}

void TBurningEngine::GetDeviceList(TEngineList* s)
{
  if (!s) return;
  s->clear();
  for (int letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = DeviceName(letter);
    if (!name.empty()) s->push_back({std::move(name), letter});
  }
}

void TBurningEngine::GetWriteSpeeds(TEngineList* s)
{
  if (!s) return;
  s->clear();
  if (!Available()) return;
  const std::vector<int> speeds = FBackend->WriteSpeeds();
  for (std::size_t i = 0; i < speeds.size() && i < MaxSpeeds && speeds[i] > 0; ++i)
    s->push_back({std::to_string(speeds[i]), speeds[i]});
}

void TBurningEngine::GetMediaWriteSpeeds(TEngineList* s)
{
  if (!s) return;
  s->clear();
  if (!Available()) return;
  const std::vector<float> factors = FBackend->MediaWriteSpeeds();
  const std::vector<int> speeds = FBackend->WriteSpeeds();
  for (std::size_t i = 0; i < factors.size() && i < MaxSpeeds && factors[i] > 0; ++i)
    s->push_back({SpeedFactorText(factors[i]), i < speeds.size() ? speeds[i] : 0});
}

void TBurningEngine::SetWriteSpeed(const TEngineList* s, int index)
{
  if (!s || index < 0 || static_cast<std::size_t>(index) >= s->size() || !Available()) return;
  FBackend->SetWriteSpeed((*s)[static_cast<std::size_t>(index)].Object);
}

void TBurningEngine::AsyncStart(const std::string& folder, const std::string& volume_name)
{
  FBurnMode = BM_DVDVIDEO;
  if (Available()) FBackend->StartWriting(folder, volume_name);
}

void TBurningEngine::AsyncBdvStart(const std::string& folder, const std::string& volume_name)
{
  FBurnMode = BM_BLURAYVIDEO;
  if (Available(TBurnCapability::BluRayVideo)) FBackend->StartBdvWriting(folder, volume_name);
}

void TBurningEngine::AsyncDataStart(const std::string& folder, const std::string& volume_name)
{
  FBurnMode = BM_DATA;
  if (Available(TBurnCapability::DataDisc))
    FBackend->StartDataWriting(folder, volume_name);
  else if (Available())
    Refuse("Error: " + LocalisedText("data discs are not written by this program"), BR_IMAGE_FAILED);
}

void TBurningEngine::AsyncISOStart(const std::string& iso_path)
{
  FBurnMode = BM_ISOIMAGE;
  if (Available()) FBackend->StartIsoWriting(iso_path);
}

void TBurningEngine::AsyncBlank(bool eject_on_success, bool eject_on_fail)
{
  if (!Available()) return;
  FBurnMode = BM_ERASE;
  FBackend->Blank(eject_on_success, eject_on_fail);
}

TInputStreamContext* TBurningEngine::AsyncStreamStart(TBurnReadDataProc read_func, std::uint32_t size,
                                                      bool stats)
{
  if (!Available(TBurnCapability::Stream)) return nullptr;
  FBurnMode = BM_STREAM;
  FIsc.reset();
  FIsc = std::make_unique<TInputStreamContext>();
  FIsc->Opaque = this;
  FIsc->SectorsToWrite = size;
  FIsc->ReadFunc =
      read_func ? std::move(read_func) : [](void*, std::uint8_t*, std::uint32_t, std::uint32_t, bool) {};
  FIsc->LogWriteTiming = stats;
  FBackend->StartStreamWriting(*FIsc);
  return FIsc.get();
}

void TBurningEngine::SetWriter(int index)
{
  if (Available()) FBackend->SetWriter(index);
}

void TBurningEngine::AbortQuery()
{
  if (Available()) FBackend->AbortWrite();
}

void TBurningEngine::HoldWrite(bool hold)
{
  if (Available()) FBackend->HoldWrite(hold);
}

bool TBurningEngine::OpenTray()
{
  return Available() && (!Available(TBurnCapability::Tray) || FBackend->OpenTray());
}

bool TBurningEngine::CloseTray()
{
  return Available() && (!Available(TBurnCapability::Tray) || FBackend->CloseTray());
}

bool TBurningEngine::LockTray()
{
  return Available() && (!Available(TBurnCapability::Tray) || FBackend->LockTray());
}

bool TBurningEngine::UnlockTray()
{
  return Available() && (!Available(TBurnCapability::Tray) || FBackend->UnlockTray());
}

std::string TBurningEngine::MediaVolumeName()
{
  return Available(TBurnCapability::VolumeName) ? FBackend->MediaVolumeName() : std::string();
}

std::int64_t TBurningEngine::EmptyMediaSize()
{
  return Available() ? FBackend->EmptyMediaSize() : 0;
}

std::string TBurningEngine::SuitableMediaList(std::int64_t sectors_to_write)
{
  if (!Available()) return {};
  const std::uint64_t sectors = sectors_to_write > 0 ? static_cast<std::uint64_t>(sectors_to_write) : 0;
  return FBackend->SuitableMediaList(sectors * SectorSize);
}

int TBurningEngine::GetWriterMode(bool plus_rw)
{
  return Available(TBurnCapability::WriterMode) ? FBackend->GetWriterMode(plus_rw) : 0;
}

bool TBurningEngine::SetWriterMode(bool plus_rw, bool to_rom)
{
  return Available(TBurnCapability::WriterMode) && FBackend->SetWriterMode(plus_rw, to_rom);
}

bool TBurningEngine::SetMediaToRom(bool to_rom)
{
  return Available(TBurnCapability::WriterMode) && FBackend->SetMediaToRom(to_rom);
}

int TBurningEngine::GetDriveStatus(int letter)
{
  return Available() ? FBackend->DriveStatus(letter) : 10;
}

std::string TBurningEngine::DeviceName(int letter)
{
  return Available() ? FBackend->DeviceName(letter) : std::string();
}

bool TBurningEngine::SetWriterByDosDevice(int letter)
{
  return Available() && FBackend->SetWriterByDevice(letter);
}

int TBurningEngine::GetWriterDosDevice(int index)
{
  return Available() ? FBackend->WriterDevice(index) : 0;
}

int TBurningEngine::DmaEnabled(int letter)
{
  return Available(TBurnCapability::DmaInfo) ? FBackend->DmaEnabled(letter) : -1;
}

std::string TBurningEngine::DmaName(int letter)
{
  return Available(TBurnCapability::DmaInfo) ? FBackend->DmaName(letter) : std::string();
}

std::string TBurningEngine::GetSupportedMediaList()
{
  return Available() ? FBackend->SupportedMediaList() : std::string();
}

bool TBurningEngine::IsDvdWriter()
{
  return Available() && FBackend->IsDvdWriter();
}

bool TBurningEngine::SetAnyDVDActive(bool active)
{
  return Available(TBurnCapability::AnyDvd) && FBackend->SetAnyDVDActive(active);
}

} // namespace qv
