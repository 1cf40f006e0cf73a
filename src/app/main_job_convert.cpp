// The main job's conversion up to its build: the checks of the project, the settings logged,
// the encoder set up, and the DVD folder the conversion writes into.
#include "app/main_job_state.h"

#include "app/convert_checks.h"
#include "app/menu_setup.h"
#include "app/prompt.h"
#include "burn/burning_engine.h"
#include "burn/disc_backend.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "production/av_converter.h"
#include "project/dvd_project.h"
#include "project/settings.h"

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace qv {

bool TMainJob::StartConvert(std::function<void()> ended)
{
  // The run converts its own copy of the project: what it fits for the disc (smaller text
  // styles, cut texts) stays on the disc, and nothing the user sees, edits or saves meanwhile
  // ever holds it.
  d_->run = std::make_unique<Tinput_titlesets>();
  d_->run->Assign(d_->project);
  d_->runEnded = std::move(ended);
  if (ConvertOnce()) return true; // the build's end goes on in BuildEnded
  d_->runEnded = nullptr;
  EndRun();
  return false;
}

bool TMainJob::Convert()
{
  bool over = false;
  if (!StartConvert([&over] { over = true; })) return false;
  WaitForRunEnd(over);
  return true;
}

void TMainJob::EndRun()
{
  d_->output.lock.reset();
  // What the run holds is no longer the only way to its folders' files.
  d_->output.held.clear();
  d_->run.reset();
  // A window's event loop ends with the run's status; a run without one ends on its own.
  if (d_->halted && QCoreApplication::instance()) QCoreApplication::exit(int(ExitStatusFor(op_status_)));
  if (auto ended = std::exchange(d_->runEnded, nullptr)) ended();
}

std::vector<std::string> mainjob::ProjectSourceFiles(Tinput_titlesets& p)
{
  std::vector<std::string> files;
  for (int i = 0; i < p.Count(); ++i)
    for (int j = 0; j < p.Segment(i)->FileSet.Count(); ++j)
      for (int k = 0; k < p.Segment(i)->FileSet.Files(j)->File_Cluster.Count(); ++k)
        files.push_back(p.Segment(i)->FileSet.Files(j)->File_Cluster.Files(k)->GetFileName());
  return files;
}

namespace {

// The item of to that stands where item stands in from (same titleset, same list, same
// place); null when to has none there.
TMenu_customizer* SameCustomizerIn(Tinput_titlesets& to, Tinput_titlesets& from, const TMenu_customizer* item)
{
  const auto inList = [item](TMenu_Customizers& a, TMenu_Customizers& b) -> TMenu_customizer* {
    for (int k = 0; k < b.Count() && k < a.Count(); ++k)
      if (b.customizers(k) == item) return a.customizers(k);
    return nullptr;
  };
  if (!item) return nullptr;
  for (int i = 0; i < from.Count() && i < to.Count(); ++i) {
    Tinput_titleset& a = *to.Segment(i);
    Tinput_titleset& b = *from.Segment(i);
    if (b.title_menu.get() == item) return a.title_menu.get();
    if (TMenu_customizer* c = inList(a.snaps, b.snaps)) return c;
    for (int k = 0; k < b.Chapters.Count() && k < a.Chapters.Count(); ++k)
      if (b.Chapters.Chapter(k) == item) return a.Chapters.Chapter(k);
  }
  return inList(to.snaps, from.snaps);
}

// A title whose only sound is kept DTS plays silent on players that keep to the DVD-Video
// rules. The user chose it, so the conversion goes on; the log says so, and a window says it
// where the user started the conversion.
void WarnOfDtsOnlyTitles(const Tinput_titlesets& p, IPrompt* window_prompt)
{
  static constexpr const char* kText =
      "Titleset %d has no sound but DTS: players that keep to the DVD-Video standard play it "
      "without sound. An AC-3 or PCM track beside it (or MPEG audio on PAL) plays on every player.";
  for (int n : TitlesetsWithOnlyDtsSound(p)) {
    LogAddFmt(LK_WARNING, kText, {n});
    if (window_prompt)
      window_prompt->Show(TPromptKind::Warning, "QuivandaDVD", SafeFormat(LocalisedText(kText), {n}),
                          "dts_only");
  }
}

} // namespace

bool TMainJob::ConvertOnce()
{
  if (!media_available_) {
    LogAdd(LK_ERROR, "Nothing converted: the media libraries are not loaded");
    op_status_ = OPS_CONVERSION_FAILED;
    return false;
  }
  TLumveroSettings& s = d_->settings.Settings();
  op_status_ = OPS_SUCCESS;
  notStarted_.clear();
  burnFailure_.clear();
  d_->userCancelled = false;
  d_->output.Clear();
  if (!TitlesetsConvertible()) return false;
  // A drive named where none can be is refused now, not once the conversion is over; so is,
  // without a window, a file named as the drive that holds data, unless overwrite=true.
  if (const std::string& address = s.Burn_Drive_Address; s.Burn_On_Dvd && !address.empty()) {
    std::string why = TDiscBackend::DriveAddressRefusal(address);
    if (why.empty() && !d_->window && !d_->noPromptOverwrite)
      why = TDiscBackend::FileWithDataRefusal(address);
    if (!why.empty()) {
      burnFailure_ = SafeFormat(LocalisedText("The drive \"%s\" cannot be opened: %s"), {address, why});
      LogAdd(LK_ERROR, burnFailure_);
      op_status_ = OPS_BURN_FAILED;
      return false;
    }
  }
  // Without a window the log is where the user looks; a prompt there would only log it again.
  WarnOfDtsOnlyTitles(d_->Converted(), d_->window ? d_->services.prompt : nullptr);
  d_->avc->Clear();

  // Without a window no writer chosen means the image file too; the image needs the
  // folder's room again.
  const bool toImage =
      s.Burn_On_Dvd && s.Burn_Drive_Address.empty() && (s.Burn_Writer == '@' || s.Burn_Writer == 0);
  const bool iso = s.Burn_Writer == '@' || toImage;
  const std::string wf = d_->settings.WorkingFolder();
  if (!WorkingFolderHasRoom(wf, iso)) return false;
  LogBurnSettings(iso);
  if (!MenuSettingsAccepted()) return false;
  ApplyEncoderSettings();
  return ConvertIntoOutput(wf, toImage);
}

// The conversion into the project's DVD folder in the working folder wf: the folder held
// against other runs, its place cleared, the project's size checked, the folder taken, then
// the build.
bool TMainJob::ConvertIntoOutput(const std::string& wf, bool toImage)
{
  const std::string burnFolder = (fs::path(wf) / ProjectVolumeName()).string();
  const std::string image = burnFolder + ".iso";
  if (!WorkingFolderHeld(wf)) return false;
  // One run owns a DVD folder and its image from here until its result is final: another
  // run writing the same folder would mix its files with ours.
  std::string lockWhy;
  bool busy = false;
  d_->output.lock = TOutputLock::TryAcquire(burnFolder, lockWhy, busy);
  if (!d_->output.lock) {
    // A working folder moved meanwhile is why, whatever the lock's step met because of it.
    if (const std::string moved = d_->output.HeldFolderMoved(); !moved.empty())
      LogAdd(LK_ERROR, moved);
    else
      LogAddFmt(LK_ERROR, "Folder \"%s\" is left alone: %s. Nothing is converted", {burnFolder, lockWhy});
    d_->avc->Clear();
    op_status_ = OPS_CONVERSION_FAILED;
    d_->output.busy = busy;
    return false;
  }
  // Held until the run ends (EndRun).
  TOutputLock& outputLock = *d_->output.lock;
  if (!OutputPlaceCleared(outputLock, burnFolder, image, wf, toImage)) return false;
  if (!ProjectFitsTarget(burnFolder)) return false;
  dvd_folder_ = burnFolder;
  d_->sourceStates = SourceStates(mainjob::ProjectSourceFiles(d_->Converted()));
  if (!OutputFolderTaken(outputLock, burnFolder)) return false;
  StartConversion();
  return true;
}

bool TMainJob::StopBeforeBuild(TOperation_Status status)
{
  d_->avc->Clear();
  op_status_ = status;
  return false;
}

bool TMainJob::TitlesetsConvertible()
{
  IPrompt& prompt = *d_->services.prompt;
  // The user's project: a titleset's missing file is not copied into the run's.
  Tinput_titlesets& p = d_->project;
  for (int i = 0; i < p.Count(); ++i) {
    Tinput_titleset& ts = *p.Segment(i);
    if (!ts.missing_file.empty()) {
      // Kept by the load so that no save loses it, but there is nothing to read.
      prompt.Show(TPromptKind::Error, "QuivandaDVD",
                  SafeFormat(LocalisedText("The titleset %d uses the file \"%s\", which is missing or "
                                           "changed. Remove the titleset or bring the file back."),
                             {i + 1, ts.missing_file}),
                  "missing_file");
      op_status_ = OPS_CONVERSION_FAILED;
      return false;
    }
    if (ts.output.video.Count() == 0) {
      prompt.Show(
          TPromptKind::Error, "QuivandaDVD",
          SafeFormat(LocalisedText("The titleset %d doesn't have an enabled video stream."), {i + 1}) +
              "\r\n" + LocalisedText("Each titleset must contain at least one enabled video stream."),
          "no_video");
      op_status_ = OPS_CONVERSION_FAILED;
      return false;
    }
    if (!ts.output.Is_GapLess()) {
      prompt.Show(
          TPromptKind::Error, "QuivandaDVD",
          SafeFormat(LocalisedText("The titleset %d is incomplete. At least one merged file is missing."),
                     {i + 1}) +
              "\r\n" +
              LocalisedText("Complete the titleset with the file merger before attempting to convert."),
          "incomplete");
      op_status_ = OPS_CONVERSION_FAILED;
      return false;
    }
  }
  return true;
}

bool TMainJob::WorkingFolderHasRoom(const std::string& wf, bool iso)
{
  const std::int64_t needed = SpaceNeeded(d_->Converted().target_size_mb, iso);
  std::error_code ec;
  fs::create_directories(wf, ec);
  if (EnoughFreeSpace(d_->services.free_space, wf, needed)) return true;
  d_->services.prompt->Show(
      TPromptKind::Error, "QuivandaDVD",
      LocalisedText("There is not enough free space left in folder ") + "\"" + wf + "\"\r\n" +
          SafeFormat(LocalisedText("Make sure this drive has at least %s free."), {ByteSizeToMBStr(needed)}),
      "free_space");
  op_status_ = OPS_CONVERSION_FAILED;
  return false;
}

void TMainJob::LogBurnSettings(bool iso)
{
  TLumveroSettings& s = d_->settings.Settings();
  LogAdd(LK_DECORATION, "**************** Burn settings begin ****************");
  LogAddBoolean(LK_INFO, "Burn result to DVD / as ISO file in working folder", s.Burn_On_Dvd);
  LogAddFmt(LK_INFO, "SAO setting: %s", {LocalisedText(s.Burn_SAO_Options_name())});
  LogAddBoolean(LK_INFO, "Don't eject disc or open DVD folder in explorer, after burn complete",
                s.Burn_Dont_Eject_At_Completion);
  LogAddBoolean(LK_INFO, "Delete DVD folder after burn complete", s.Burn_delete_files);
  if (iso || s.Burn_Writer == 0) {
    LogAdd(LK_INFO, "No default writer set");
  } else {
    // The default writer is selected now: one that has gone is said before the encoding,
    // not when the burn should start. A run that does not burn leaves the drives alone.
    if (s.Burn_On_Dvd && s.Burn_Drive_Address.empty()) {
      TBurningEngine* engine = d_->Engine(true);
      if (!engine || !engine->SetWriterByDosDevice(s.Burn_Writer))
        LogAddFmt(LK_WARNING, "The default writer %s is not available",
                  {std::string(1, char(s.Burn_Writer))});
    }
    LogAddFmt(LK_INFO, "Default speed selected: %s", {s.Burn_Speed});
  }
  LogAdd(LK_DECORATION, "**************** Burn settings end ******************");
}

bool TMainJob::MenuSettingsAccepted()
{
  Tinput_titlesets& p = d_->Converted();
  LogAdd(LK_DECORATION, "*************** Menu settings begin *****************");
  if (p.menu_template.pages.Count() == 0) {
    LogAdd(LK_INFO, "No menu generated");
    // A project that names a template whose pages could not be read says which one.
    if (!p.menu_template_file.empty())
      LogAddFmt(LK_WARNING, "The menu template \"%s\" cannot be loaded. No menu will be generated",
                {p.menu_template_file});
    LogAddBoolean(LK_INFO, "Auto-start playback", true);
    LogAddBoolean(LK_INFO, "Loop playback", p.loop_playback);
    LogAddBoolean(LK_INFO, "Play titles one after the other", true);
    LogAddBoolean(LK_INFO, "Skip root menu initially", true);
    LogAddBoolean(LK_INFO, "Return to title menu after titleset playback", false);
    LogAddBoolean(LK_INFO, "Don't create title menu for single video", p.title_menu_if_need);
  } else {
    const int customizable = (p.Count() > 0 ? p.Segment(0)->snaps.Count() : 0) + p.snaps.Count();
    LogAddFmt(LK_INFO, "Template: %s, contains %d page(s), %d customizable element(s)",
              {p.menu_template.friendly_name(), p.menu_template.pages.Count(), customizable});
    TMenu_customizer* overflow = nullptr;
    if (!FitMenuTexts(p, d_->settings.Settings().menu_text_reduction(), d_->askTextFit, &overflow)) {
      // The user edits the text in their own project, not in the run's copy.
      if (d_->textFitRefused) d_->textFitRefused(SameCustomizerIn(d_->project, p, overflow));
      LogAdd(LK_DECORATION, "**************** Menu settings end ******************");
      op_status_ = OPS_CONVERSION_FAILED;
      return false;
    }
    LogAddBoolean(LK_INFO, "Auto-start playback", p.auto_play);
    LogAddBoolean(LK_INFO, "Loop playback", p.loop_playback);
    LogAddBoolean(LK_INFO, "Play titles one after the other", p.sequential_play);
    LogAddBoolean(LK_INFO, "Skip root menu initially", p.direct_tt_play);
    LogAddBoolean(LK_INFO, "Return to title menu after titleset playback", p.title_menu_return);
    LogAddBoolean(LK_INFO, "Don't create title menu for single video", p.title_menu_if_need);
  }
  LogAdd(LK_DECORATION, "**************** Menu settings end ******************");
  return true;
}

void TMainJob::ApplyEncoderSettings()
{
  TLumveroSettings& s = d_->settings.Settings();
  Tinput_titlesets& p = d_->Converted();
  AvConverter& avc = *d_->avc;
  LogAdd(LK_DECORATION, "****************** Encoding begin *******************");
  TVideoEncoderPreset preset = p.video_encoder_preset;
  if (preset == VEP_AUTOMATIC) preset = p.Recommended_encoder_preset(p.target_size_mb);
  int qmin = preset == VEP_MEDIUM_PROJECT                                     ? 2
             : (preset == VEP_LONG_PROJECT || preset == VEP_VERYLONG_PROJECT) ? 3
                                                                              : 1;
  avc.Setvideo_qmin(qmin);
  avc.SetLog_Engine_Messages(s.enc_Log_Engine_Messages);
  avc.allow_mt_mpeg2dec = s.mt_mpeg2dec;
  avc.min_dec_slice = s.mt_min_dec_slice;
  avc.do_psnr = false;
  static const char* presetText[] = {"", "Encoding preset: SP (Short Projects)",
                                     "Encoding preset: MP (Medium Projects)",
                                     "Encoding preset: LP (Long Projects)"};
  LogAdd(LK_INFO, presetText[qmin]);
  LogAddBoolean(LK_INFO, "2-pass encoding", s.enc_twopass);
  LogAddBoolean(LK_INFO, "Engine Log", s.enc_Log_Engine_Messages);
  LogAddBoolean(LK_INFO, "Don't fix audio gaps", s.Aud_no_fix_gaps);
  avc.no_audio_gap_fix = s.Aud_no_fix_gaps;
}

std::string TMainJob::ProjectVolumeName()
{
  Tinput_titlesets& p = d_->Converted();
  std::string firstFile;
  if (p.Count() && p.Segment(0)->FileSet.Count() && p.Segment(0)->FileSet.Files(0)->File_Cluster.Count())
    firstFile = p.Segment(0)->FileSet.Files(0)->File_Cluster.Files(0)->GetFileName();
  return VolumeNameFor(firstFile, p.Project_Name, p.project_name_changed, d_->services.mounts);
}

bool TMainJob::ProjectFitsTarget(const std::string& burnFolder)
{
  Tinput_titlesets& p = d_->Converted();
  AvConverter& avc = *d_->avc;
  avc.SetInput_TitleSets(p);
  avc.SetWorking_folder(burnFolder);
  d_->status.SetDvdFolder(burnFolder);

  avc.project_size = ProjectSizeFor(p.target_size_mb);
  avc.Include_original_in_project = false;
  const std::int64_t left = std::max<std::int64_t>(avc.size_left_for_video(), 0);
  LogAddFmt(LK_INFO, "Project size %s (%s audio - %s video)",
            {ByteSizeToMBStr(avc.project_size), ByteSizeToMBStr(avc.estimated_audio_size()),
             ByteSizeToMBStr(left)});
  if (left == 0) {
    LogAdd(
        LK_ERROR,
        "Project too big to fit on the target size. Remove some video titles or increase the target size.");
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  if (!QualityAcceptable(left, avc.Total_Duration(true))) {
    if (d_->services.prompt->Ask(QualityWarningQuestion()) != PA_YES) {
      LogAdd(LK_WARNING, "User cancelled conversion after quality warning.");
      return StopBeforeBuild(OPS_CONVERSION_CANCELLED);
    }
    LogAdd(LK_WARNING, "QUALITY WARNING: User has accepted heavy compression.");
  }
  avc.ConversionPriority = mainjob::NiceFor(d_->settings.Settings().Enc_Conversion_priority);
  LogAddBoolean(LK_INFO, "Multicore support in resize", std::thread::hardware_concurrency() > 1);
  return true;
}

} // namespace qv
