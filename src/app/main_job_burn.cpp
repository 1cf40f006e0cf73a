// The main job's burn: the engine and the run's writer, the burn window or the check without
// one, the consent to replace the image, and following the burn to its end.
#include "app/main_job_state.h"

#include "app/burn_control.h"
#include "app/conversion_status.h"
#include "burn/burning_engine.h"
#include "burn/disc_backend.h"
#include "foundation/log.h"
#include "foundation/log_component.h"
#include "platform/file_replace.h"
#include "platform/folder_handle.h"
#include "production/av_converter.h"

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sys/stat.h>

namespace qv {

TBurningEngine* TMainJob::Impl::Engine(bool scan)
{
  if (!burner.engine) {
    const TLumveroSettings& s = settings.Settings();
    auto backend = std::make_unique<TDiscBackend>(scan);
    TDiscBackend*& disc = burner.disc;
    disc = backend.get();
    // The engine's events reach this thread as posted calls: the window's own loop, or the
    // wait of a run without one, delivers them.
    auto& engine = burner.engine;
    engine = std::make_unique<TBurningEngine>(std::move(backend), std::string(), [this](std::function<void()> f) {
      PostToJob([this, f = std::move(f)]() mutable { DeliverBurnEvent(std::move(f)); });
    });
    if (!engine->Zav_Available()) {
      LogAddFmt(LK_WARNING, "DLL issue %s", {engine->Dll_Details()});
      return nullptr;
    }
    LogAddFmt(LK_INFO, "BURN: Loaded DLL %s", {engine->Dll_Details()});
    if (!s.Burn_Drive_Address.empty()) {
      // A disk named without "stdio:" never reaches libburn, which would hold it to the end.
      const std::string why = TDiscBackend::DriveAddressRefusal(s.Burn_Drive_Address);
      burner.addressWriter = why.empty() ? disc->AddDrive(s.Burn_Drive_Address) : 0;
      burner.addressRefusal.clear();
      if (burner.addressWriter == 0)
        burner.addressRefusal =
            why.empty()
                ? SafeFormat(LocalisedText("The drive \"%s\" cannot be opened"), {s.Burn_Drive_Address})
                : SafeFormat(LocalisedText("The drive \"%s\" cannot be opened: %s"),
                             {s.Burn_Drive_Address, why});
      if (burner.addressWriter == 0) LogAdd(LK_ERROR, burner.addressRefusal);
    }
    if (engine->GetWriterCount() > 1)
      LogAddFmt(LK_INFO, "%d writer(s) found.", {engine->GetWriterCount() - 1});
    else
      LogAdd(LK_WARNING, "No writer found. Only ISO image destination is available");
  }
  return burner.engine->Zav_Available() ? burner.engine.get() : nullptr;
}

bool TMainJob::Impl::PrepareBurnEngine()
{
  const TLumveroSettings& s = settings.Settings();
  // A window lists the drives for the user to choose; a run without one looks only for
  // the writer its settings name.
  const bool scan =
      s.Burn_Drive_Address.empty() && (burner.window.dialog || (s.Burn_Writer != '@' && s.Burn_Writer != 0));
  if (!Engine(scan)) return false;
  // A file named as the drive is not written over unless the user agreed to that very file,
  // and never when it is one of the sources; a disk, unless the run may overwrite.
  TDiscBackend& disc = *burner.disc;
  disc.OverwriteFiles = noPromptOverwrite;
  // A window's user is asked about data only the full read of a disk finds.
  disc.AskAboutDiskData = burner.window.dialog != nullptr;
  disc.AgreeToOverwriteFile(noPromptOverwrite ? output.agreedDriveFile : std::nullopt);
  disc.ProtectedFiles.clear();
  for (const TSourceState& source : sourceStates)
    disc.ProtectedFiles.push_back(source.path);
  burner.writer = !s.Burn_Drive_Address.empty() ? burner.addressWriter : s.Burn_Writer == 0 ? '@' : s.Burn_Writer;
  return burner.writer != 0;
}

namespace {

// Whether the window's burn window was closed without burning.
struct TWindowAnswer : IBurnMediaDialog
{
  std::unique_ptr<IBurnMediaDialog> inner;
  bool refused = false;
  bool Execute(TLumveroSettings& settings, TBurningEngine& engine, const std::string& iso_path,
               std::int64_t sectors, TBurnChoice& choice) override
  {
    refused = !inner->Execute(settings, engine, iso_path, sectors, choice);
    return !refused;
  }
};

// Once the burn is over, nothing points at its control or its output lock any more.
void ReleaseBurnHooks(TBurningEngine& engine, TDiscBackend& disc)
{
  engine.SetOnNotify(nullptr);
  engine.SetOnLog(nullptr);
  engine.SetOnQuestion(nullptr);
  disc.Image().OnPartialImage = nullptr;
  disc.Image().OnNaming = nullptr;
  disc.OnDriveFile = nullptr;
}

// What the burn makes beside the output is recorded, so that the next run of this output
// clears it when this one is ended before it could.
void RecordBesideOutput(TOutputLock* lock, TDiscBackend* disc)
{
  if (!lock) return;
  disc->Image().OnPartialImage = [lock](const std::string& path, int fd) {
    lock->RecordPartialImage(path, fd);
    if (fd >= 0) PauseAt("image-recorded");
  };
  disc->Image().OnNaming = [lock](const std::string& name, const std::string& token) {
    lock->RecordNaming(name, token);
  };
  disc->OnDriveFile = [lock](const std::string& path, int fd) {
    lock->RecordDriveFile(path, fd);
    if (fd >= 0) PauseAt("drive-recorded");
  };
}

} // namespace

// cancelled: the user closed the window's burn window without burning.
bool TMainJob::BurnDidNotStart(const std::string& folder, bool cancelled)
{
  op_status_ = cancelled ? OPS_BURN_CANCELLED : OPS_BURN_FAILED;
  d_->Broadcast(RC_BURN_ENDED, 0);
  d_->status.SetCompletion(cancelled ? "cancelled" : "failed");
  // What was to be burnt stays: an image, or a DVD folder.
  std::string image = folder;
  const bool isImage = FindIsoInFolder(image);
  if (cancelled && isImage)
    LogAdd(LK_INFO, "The burn was cancelled: the image is kept as it is");
  else if (cancelled)
    LogAdd(LK_INFO, "The burn was cancelled: the DVD folder is kept as it is");
  else if (isImage)
    LogAdd(LK_ERROR, "The burn did not start: the image is kept as it is");
  else
    LogAdd(LK_ERROR, "The burn did not start: the DVD folder is kept as it is");
  FinishActions({});
  return false;
}

// lastShown is the last whole percent printed; it outlives the burn's control. Every burn
// event, progress and end alike, comes to the program's thread as a posted call (see Engine),
// so the two never print at once.
TBurnControlHooks TMainJob::BurnHooks(std::atomic<int>& lastShown)
{
  TBurnControlHooks hooks;
  hooks.prompt = d_->services.prompt;
  hooks.status = &d_->status;
  hooks.broadcast = [this](TRemoteCode code, std::int64_t value) { d_->Broadcast(code, value); };
  // Printed as a bar would follow it: every whole percent, and the end however fast it came.
  hooks.progress = [this, &lastShown](double percent) {
    if (d_->burner.window.progress) d_->burner.window.progress(percent);
    const double shown = std::clamp(percent, 0.0, 100.0);
    const int whole = int(shown);
    if (lastShown.exchange(whole) == whole) return;
    // The tenth is cut, never rounded up: 99.96 would otherwise read as the end before it came.
    const std::string line = SafeFormat(LocalisedText("Burning: %.1f%%"), {std::floor(shown * 10) / 10});
    std::fprintf(stderr, "%s\n", line.c_str());
  };
  hooks.finish = [this](TOperation_Status status, const std::string& path) {
    op_status_ = status;
    burnFailure_ = d_->burner.Control() ? d_->burner.Control()->FailureReason() : std::string();
    FinishActions(path);
  };
  // Only the working folder's move stops the burn's writes: the DVD folder is read as it is held.
  hooks.folder_moved = [] {
    const std::string folder = MovedOutputFolder();
    return folder.empty() ? std::string() : MovedFolderText(folder);
  };
  const std::string wf = d_->settings.WorkingFolder();
  // Only the folder this run wrote into goes once burnt, whatever was put at its name since.
  hooks.delete_folder = [this](const std::string& f) { return d_->RemoveRunFolder(f, true); };
  hooks.working_folder = wf;
  hooks.write_error = d_->burner.window.write_error;
  hooks.status_text = d_->burner.window.status_text;
  return hooks;
}

// The window's burn window when there is one, else the check without a window; refused
// then tells whether the window was closed without burning (null without a window).
std::unique_ptr<IBurnMediaDialog> TMainJob::BurnMediaCheck(const bool*& refused)
{
  refused = nullptr;
  if (d_->burner.window.dialog)
    if (auto dialog = d_->burner.window.dialog(d_->burner.writer, [this] { d_->Pump(); })) {
      auto answer = std::make_unique<TWindowAnswer>();
      answer->inner = std::move(dialog);
      refused = &answer->refused;
      return answer;
    }
  return std::make_unique<THeadlessMediaCheck>(*d_->services.prompt, d_->burner.writer,
                                               [this] { d_->DeliverEvents(); });
}

bool TMainJob::StartBurn(bool from_existing, const std::string& folder, const std::string& disc_name,
                         std::function<void()> ended)
{
  result_path_.clear();
  burnFailure_.clear();
  if (d_->burner.run) return false; // one burn at a time
  // The run's working folder moved since the build: its path leads elsewhere, and nothing more
  // is written there.
  if (const std::string moved = MovedOutputFolder(); !from_existing && !moved.empty()) {
    burnFailure_ = MovedFolderText(moved);
    LogAdd(LK_ERROR, burnFailure_);
    return BurnDidNotStart(folder, false);
  }
  if (!d_->PrepareBurnEngine()) {
    // The drive named is refused whatever the burn: the run says why at its end as well.
    if (d_->burner.writer == 0) burnFailure_ = d_->burner.addressRefusal;
    return BurnDidNotStart(folder, false);
  }
  auto run = std::make_unique<TJobBurn::TRun>();
  run->fromExisting = from_existing;
  TBurnControlHooks hooks = BurnHooks(run->lastShown);
  // The file at the image's name this burn may replace: the one agreed to before the build,
  // else the one there when the burn window is accepted or a run allowed to overwrite burns.
  hooks.image_accepted = [this, from_existing](const std::string& image) {
    std::optional<struct stat> agreed;
    if (!from_existing && d_->output.imageConsentTaken)
      agreed = d_->output.agreedImage;
    else if (d_->burner.window.dialog || d_->noPromptOverwrite)
      agreed = AgreedFileAt(image);
    d_->burner.disc->Image().AgreeToReplace(agreed);
  };
  // The control is still on its way out of its last call: its end is taken afterwards.
  hooks.ended = [this] { d_->PostToJob([this] { BurnEnded(); }); };
  if (from_existing) d_->status.SetDvdFolder(folder);
  run->control = std::make_unique<TBurnControl>(*d_->burner.engine, d_->settings.Settings(), std::move(hooks));
  TBurnControl& control = *run->control;
  d_->burner.run = std::move(run);
  const bool* refused = nullptr;
  std::unique_ptr<IBurnMediaDialog> check = BurnMediaCheck(refused);
  RecordBesideOutput(d_->output.lock.get(), d_->burner.disc);
  if (!control.StartBurn(from_existing, folder, disc_name, *check)) {
    ReleaseBurnHooks(*d_->burner.engine, *d_->burner.disc);
    d_->burner.run.reset();
    return BurnDidNotStart(folder, refused && *refused);
  }
  d_->burner.run->ended = std::move(ended);
  d_->power->SetBurning(true);
  return true;
}

void TMainJob::BurnEnded()
{
  if (d_->endHeld) {
    d_->heldEnd = [this] { BurnEnded(); };
    return;
  }
  std::unique_ptr<TJobBurn::TRun> run = std::move(d_->burner.run);
  if (!run) return;
  ReleaseBurnHooks(*d_->burner.engine, *d_->burner.disc);
  d_->power->SetBurning(false);
  const TBurnControl& control = *run->control;
  result_path_ = control.ResultPath();
  op_status_ = control.Status().value_or(OPS_BURN_FAILED);
  // A folder the run holds that is no longer at its path: what was written there stopped (the
  // working folder's image), or it is kept where it went (the DVD folder the image was made of).
  // A failure it caused has said so already, first.
  if (const std::string moved = d_->output.HeldFolderMoved();
      !moved.empty() && moved != control.FailureReason())
    LogAdd(op_status_ == OPS_SUCCESS ? LK_WARNING : LK_ERROR, moved);
  // A disc is named by its drive and its name, as an image is by its path.
  if (op_status_ == OPS_SUCCESS && result_path_.empty() && !d_->burner.disc->ChosenAddress().empty())
    result_path_ =
        d_->burner.disc->ChosenAddress() + (control.DiscName().empty() ? "" : "\t" + control.DiscName());
  // A burn of an existing folder is an operation of its own: a halt ends the program after it.
  if (run->fromExisting && d_->halted && QCoreApplication::instance())
    QCoreApplication::exit(int(ExitStatusFor(op_status_)));
  if (run->ended) run->ended();
}

bool TMainJob::Burn(bool from_existing, const std::string& folder, const std::string& disc_name)
{
  bool over = false;
  if (!StartBurn(from_existing, folder, disc_name, [&over] { over = true; })) return false;
  WaitForRunEnd(over);
  return op_status_ == OPS_SUCCESS;
}

void TMainJob::SetBurnWindow(TBurnWindow window)
{
  d_->burner.window = std::move(window);
}

TBurningEngine* TMainJob::WriterEngine()
{
  return d_->Engine(d_->settings.Settings().Burn_Drive_Address.empty());
}

void TMainJob::HoldBurn(bool hold)
{
  // Let go whatever the state: a hold never outlives the question.
  if (d_->burner.engine && (!hold || d_->burner.Running())) d_->burner.engine->HoldWrite(hold);
}

} // namespace qv
