#include "app/burn_control.h"

#include "app/prompt.h"
#include "app/status_report.h"
#include "burn/burning_engine.h"
#include "foundation/folder_copier.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "platform/folder_handle.h"
#include "project/settings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace qv {

namespace {

constexpr const char* kProductName = "QuivandaDVD";

std::string Quoted(const std::string& s)
{
  return "\"" + s + "\"";
}

std::string WithoutTrailingSeparators(std::string path)
{
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::int64_t TreeBytes(const std::string& folder)
{
  TBrowseTree tree;
  tree.BrowseSync(folder, true);
  return tree.TotalFileSize();
}

std::int64_t FileBytes(const std::string& file)
{
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : std::int64_t(size);
}

// The file the image destination writes: beside a DVD folder, under the folder's name and
// ".iso"; an image burnt as it is goes into the working folder under its own name, never
// beside itself under a doubled extension.
std::string ImageDestinationPath(const std::string& folder, const std::string& iso_source,
                                 const std::string& working_folder)
{
  if (iso_source.empty()) return WithoutTrailingSeparators(folder) + ".iso";
  return (fs::path(working_folder) / fs::path(iso_source).filename()).string();
}

bool IsFatFamily(std::string name)
{
  name = AsciiUpper(name);
  return name.rfind("FAT", 0) == 0 || name == "VFAT" || name == "MSDOS";
}

} // namespace

TBurnResultRule BurnResultRule(std::uint32_t code)
{
  using R = TBurnResultRule;
  switch (code) {
  case BR_STARTED:
    return {"Initialization ok - Burning process has started", R::Failure, {}};
  case BR_NO_FILES:
    return {"Failed - No files in the folder", R::Failure, {}};
  case BR_IFO_MISSING:
    return {"Failed - IFO / BUP missing", R::Failure, {}};
  case BR_IFO_INVALID:
    return {"Failed - IFO contains invalid data", R::Failure, {}};
  case BR_FILE_ACCESS:
    return {"Failed - Cannot get access to files", R::Failure, {}};
  case BR_TOO_BIG:
    return {"Failed - Files are too big to fit on a DVD+/-R(W)", R::Failure, {}};
  case BR_DISC_NOT_READY:
    return {"Failed - Disc is not ready to be written", R::Failure, {}};
  case BR_ERASE_FAILED:
    return {"Failed - Erasure of RW disc failed", R::Failure, {}};
  case BR_NO_WORKING_SPACE:
    return {"Failed - Not enough space in working folder", R::Failure, {}};
  case BR_IMAGE_FAILED:
    return {"Failed - Image cannot be built (out of space?)", R::Failure, {}};
  case BR_FORMAT_FAILED:
    return {"Failed - Disc formatting failed", R::Failure, {}};
  case BR_BUSY:
    return {"Failed - Burner is busy", R::Failure, {}};
  case BR_INIT_FAILED:
    return {"Failed - initialization of burner failed", R::Failure, BET_INIT};
  case BR_BUFFERING_FAILED:
    return {"Failed - Failed to start data buffering (out of memory?)", R::Failure, {}};
  case BR_BAD_DISC:
    return {"Failed - Bad disc", R::Failure, {}};
  case BR_FINALIZE_FAILED:
    return {"Burning maybe good but finalization has failed", R::Failure, {}};
  case BR_WRITE_ERROR:
    return {"Failed - Write error", R::Failure, BET_MIDDLE};
  case BR_SUCCESS:
    return {"Successfully completed", R::Success, {}};
  case BR_UNSUITABLE_MEDIA:
    return {"Failed - Unsuitable media", R::FailureQuiet, {}};
  case BR_ABORTED:
    return {"User aborted disc write", R::Failure, {}};
  case BR_CALIBRATION_ERROR:
    return {"Failed - Write calibration error", R::Failure, BET_BEGINNING};
  case BR_WRITE_END_ERROR:
    return {"Failed - Write ending error", R::Failure, BET_END};
  default:
    return {"Unknown write completion status", R::Failure, {}};
  }
}

std::string BurnErrorExplanation(E_BURN_ERROR kind)
{
  static const std::vector<std::string> worn = {
      "The disc is faulty (scratch, dirt, low quality, ...)", "The burning speed is too fast",
      "There is fingerprints on the burning side", "The burner has a mechanical issue"};
  std::string lead;
  std::vector<std::string> causes;
  switch (kind) {
  case BET_INIT:
    lead = "A write initialization error has occurred. Your disc is not written. Some possible causes:";
    causes = {"The burner doesn't support this writing mode", "The inserted disc is incompatible with the burner"};
    break;
  case BET_BEGINNING:
    lead = "A write error has occurred when burning has just started. Some possible causes:";
    causes = {"The inserted disc is incompatible with the burner", "There is fingerprints on the burning side",
              "Another software is accessing the burner"};
    break;
  case BET_MIDDLE:
    lead = "A write error has occurred in the middle of burning. Some possible causes:";
    causes = worn;
    break;
  case BET_END:
    lead = "A write error has occurred near disc end. Some possible causes:";
    causes = worn;
    break;
  }
  std::string html = LocalisedText(lead) + "<BR><UL>";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    if (i) html += "<BR>";
    html += "<IND x=\"16\"><LI>" + LocalisedText(causes[i]);
  }
  html += "<BR></UL><BR>" + LocalisedText("Please follow ") +
          "<A href=\"https://www.quivanda.org/help/burning-issues\">" + LocalisedText("this link") + "</A>" +
          LocalisedText(" to have more details about burning issues");
  return html;
}

std::string DefaultDiscName(bool from_project, const std::string& project_name, const std::string& folder)
{
  if (from_project && !project_name.empty()) return project_name;
  std::vector<std::string> parts;
  SplitToList(folder, parts, "/");
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (*it != "VIDEO_TS") return it->substr(0, 32);
  return {};
}

std::string VolumeNameOfFolder(const std::string& folder)
{
  fs::path p(WithoutTrailingSeparators(folder));
  while (p.has_filename() && p.filename() == "VIDEO_TS")
    p = p.parent_path();
  const std::string name = p.filename().string();
  return name.empty() ? kProductName : name;
}

namespace {
bool IsIsoName(const std::string& name)
{
  return name.size() > 4 && AsciiLower(name.substr(name.size() - 4)) == ".iso";
}
} // namespace

bool FindIsoInFolder(std::string& path)
{
  std::error_code ec;
  // An image chosen by itself is burnt as it is.
  if (fs::is_regular_file(path, ec)) return IsIsoName(fs::path(path).filename().string());
  std::vector<std::string> images;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && IsIsoName(name)) images.push_back(it->path().string());
  }
  if (images.empty()) return false;
  // Directory order is arbitrary: the first by name, so the choice repeats.
  std::sort(images.begin(), images.end());
  path = images.front();
  return true;
}

bool HoldsDvdVideo(const std::string& folder)
{
  std::error_code ec;
  return fs::is_regular_file(fs::path(folder) / "VIDEO_TS.IFO", ec) ||
         fs::is_regular_file(fs::path(folder) / "VIDEO_TS" / "VIDEO_TS.IFO", ec);
}

bool BurnableFolder(const std::string& folder)
{
  std::string image = folder;
  return HoldsDvdVideo(folder) || FindIsoInFolder(image);
}

int MaxSpeedFromSetting(const std::string& burn_speed)
{
  std::string number;
  for (char c : burn_speed) {
    if (c >= '0' && c <= '9')
      number += c;
    else if (c == ',' || c == '.')
      number += '.';
  }
  if (number.empty()) return -1;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (end == number.c_str()) return -1;
  return int(std::lround(value * 1395));
}

int PreferredSpeedIndex(const std::vector<int>& speeds, int max_spd)
{
  if (speeds.empty()) return -1;
  if (max_spd <= 0) return 0;
  for (std::size_t i = 0; i < speeds.size(); ++i)
    if (speeds[i] <= max_spd) return int(i);
  return int((speeds.size() - 1) / 2);
}

bool SpeedAboveAdvice(const std::vector<int>& speeds, int index)
{
  if (index < 0 || std::size_t(index) >= speeds.size() || speeds.size() <= 2) return false;
  return speeds[std::size_t(index)] > speeds[0] * 6 / 10;
}

std::string MediaParsingText(int counter)
{
  static const char* const suffix[] = {"      ", " .", " ..", " ...", " ..", " .", "      "};
  const int step = ((counter % 7) + 7) % 7;
  return LocalisedText("Your disc is being parsed. Please wait a few second") + suffix[step];
}

TMediaRefusal RefuseInsertedMedia(std::int64_t sectors_needed, std::int64_t empty_sectors, bool image_destination,
                                  const std::string& file_system_name)
{
  if (sectors_needed > 0 && empty_sectors < sectors_needed) return TMediaRefusal::Capacity;
  if (sectors_needed > 2097151 && image_destination && IsFatFamily(file_system_name))
    return TMediaRefusal::Partition;
  return TMediaRefusal::None;
}

// ---- the burn control ----------------------------------------------------------------------

TBurnControl::TBurnControl(TBurningEngine& engine, TLumveroSettings& settings, TBurnControlHooks hooks)
    : engine_(engine), settings_(settings), hooks_(std::move(hooks))
{
}

void TBurnControl::SetStatusText(const std::string& text)
{
  if (hooks_.status_text) hooks_.status_text(LocalisedText(text));
}

bool TBurnControl::StartBurn(bool from_existing, const std::string& folder, const std::string& disc_name,
                             IBurnMediaDialog& dialog)
{
  // Each burn reports its own outcome, whatever an earlier conversion or burn left.
  op_status_.reset();
  failure_reason_.clear();
  result_path_.clear();
  disc_name_.clear();
  folder_deleted_ = false;
  folder_ = WithoutTrailingSeparators(folder);
  iso_source_.clear();

  TBurnChoice choice;
  choice.delete_folder = !from_existing && settings_.Burn_delete_files;
  choice.folder_deletable = !from_existing;
  choice.dont_eject = settings_.Burn_Dont_Eject_At_Completion;

  std::int64_t bytes = 0;
  if (!ChooseBurnSource(disc_name, choice, bytes)) return false;
  const std::int64_t sectors = bytes / 2048;
  const std::string iso_path = ImageDestinationPath(
      folder_, iso_source_,
      hooks_.working_folder.empty() ? settings_.Gen_Workingfolder() : hooks_.working_folder);

  std::error_code same_ec;
  choice.image_in_place = !iso_source_.empty() && fs::equivalent(iso_source_, iso_path, same_ec);
  if (!dialog.Execute(settings_, engine_, iso_path, sectors, choice)) return false;
  if (choice.image_destination && hooks_.image_accepted) hooks_.image_accepted(engine_.GetIsoPath());
  // An image burnt as it is goes into the working folder, which only a conversion has made
  // so far; a DVD folder's image goes beside the folder.
  if (choice.image_destination && !iso_source_.empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(iso_path).parent_path(), ec);
  }

  const std::string name = iso_source_.empty() ? MakeValidFileName(choice.disc_name) : std::string();
  disc_name_ = name;
  delete_after_burn_ = choice.delete_folder;
  image_destination_ = choice.image_destination;
  SetStatusText("Burn started...");
  ConfigureEngine(choice);
  LaunchBurn(name);
  return true;
}

bool TBurnControl::ChooseBurnSource(const std::string& disc_name, TBurnChoice& choice, std::int64_t& bytes)
{
  std::string image = folder_;
  if (FindIsoInFolder(image)) {
    iso_source_ = image;
    choice.volume_editable = false;
    choice.folder_deletable = false; // an image is burnt, never deleted
    choice.disc_name = LocalisedText("ISO image: Volume name not editable");
    bytes = FileBytes(image);
    LogAddFmt(LK_INFO, "BURN ISO: File %s selected, Min. media size %s",
              {Quoted(image), ByteSizeToStr(bytes)});
  } else {
    if (!HoldsDvdVideo(folder_)) {
      LogAdd(LK_ERROR, LocalisedText("CANNOT BURN DVD: IFO or ISO files doesn't exist in folder ") + Quoted(folder_));
      return false;
    }
    choice.disc_name = MakeValidFileName(disc_name);
    bytes = TreeBytes(folder_);
    LogAddFmt(LK_INFO, "Burned folder: %s, Min. media size %s", {Quoted(folder_), ByteSizeToStr(bytes)});
  }
  return true;
}

void TBurnControl::ConfigureEngine(const TBurnChoice& choice)
{
  engine_.SetOnNotify([this](TAbstractHeadlessEngine&, std::uint32_t type, std::uint32_t value) { Notify(type, value); });
  engine_.SetOnLog([this](TAbstractHeadlessEngine&, TLog_Kind kind, std::string_view text, FormatArgs args) {
    Log(kind, SafeFormat(text, args));
  });
  engine_.SetOnQuestion([this](const std::string& question) { return Asked(question); });
  engine_.SetSendWebStats(settings_.Burn_Send_Stats);
  engine_.SetDontAutoEject(choice.dont_eject);
  engine_.SetDVDRWritingModeAffinity(settings_.Burn_SAO_Options);
}

void TBurnControl::LaunchBurn(const std::string& name)
{
  if (iso_source_.empty()) LogAdd(LK_INFO, LocalisedText("Disc name: ") + Quoted(name));
  if (hooks_.status) hooks_.status->SetIsoImagePath(engine_.GetIsoPath());
  running_ = true;
  if (iso_source_.empty())
    engine_.AsyncStart(folder_, name);
  else
    engine_.AsyncISOStart(iso_source_);
}

bool TBurnControl::Asked(const std::string& question)
{
  // A burn cancelled before its question came asks nothing more.
  if (!running_ || op_status_ == OPS_BURN_CANCELLED || !hooks_.prompt) return false;
  return hooks_.prompt->Ask(BurnQuestion(question)) == PA_YES;
}

void TBurnControl::Log(int kind, const std::string& text)
{
  LogAddFmt(TLog_Kind(kind), "BURN: %s", {text});
}

void TBurnControl::Notify(std::uint32_t type, std::uint32_t value)
{
  switch (type) {
  case BE_BROWSING:
    burning_ = true;
    SetStatusText("Browsing files...");
    if (hooks_.broadcast) hooks_.broadcast(RC_BURN_STARTED, 0);
    if (hooks_.status) hooks_.status->SetCompletion("burning");
    break;
  case BE_CACHING:
    burning_ = true;
    SetStatusText("Caching files...");
    break;
  case BE_ERASING:
    burning_ = true;
    SetStatusText("Erasing...");
    break;
  case BE_FORMATTING:
    burning_ = true;
    SetStatusText("Formatting...");
    break;
  case BE_WRITING: {
    burning_ = true;
    SetStatusText("Writing...");
    const double percent = double(value) * 100.0 / 65535.0;
    if (hooks_.progress) hooks_.progress(percent);
    if (hooks_.broadcast) hooks_.broadcast(RC_BURN_PROGRESS, value);
    break;
  }
  case BE_FINALIZING:
    burning_ = true;
    SetStatusText("Finalizing...");
    break;
  case BE_DONE:
    SetStatusText("Burn completed...");
    Result(value);
    burning_ = false;
    break;
  case BE_DEVICES_CHANGED:
    LogAddFmt(LK_INFO, "Number of CD/DVD devices changed. Now %d", {int(value)});
    break;
  default:
    break;
  }
}

void TBurnControl::FailureEnd(const TBurnResultRule& rule)
{
  if (!op_status_) op_status_ = OPS_BURN_FAILED;
  if (hooks_.broadcast) hooks_.broadcast(RC_BURN_ENDED, 0);
  if (hooks_.status) hooks_.status->SetCompletion("failed");
  if (rule.end == TBurnResultRule::FailureQuiet) return;
  // What may go wrong with a disc in a drive says nothing of an image file, nor of a folder moved.
  const bool discFault = rule.explanation && !image_destination_ && failure_reason_.empty();
  if (discFault && hooks_.write_error)
    hooks_.write_error(*rule.explanation);
  else if (discFault && !settings_.Burn_No_Failure_Warning() && hooks_.prompt)
    // A message box, and the log of a run without a window, show plain text.
    hooks_.prompt->Show(TPromptKind::Warning, LocalisedText("Writing Issue"),
                        PlainTextOf(BurnErrorExplanation(*rule.explanation)), "burn_error");
  // A failed burn never deletes anything: the folder stays as it is.
  if (hooks_.finish) hooks_.finish(*op_status_, {});
}

void TBurnControl::Result(std::uint32_t code)
{
  Settle(code);
  if (hooks_.ended) hooks_.ended();
}

// Why a burn failed when the write itself is not to blame: a folder the run holds that was
// moved (whatever the write met because of it), else a drive the back end refused, whose disc
// or disk may be as sound as any. Empty when the write's own result says it.
std::string TBurnControl::FailureReasonNow() const
{
  std::string reason = hooks_.folder_moved ? hooks_.folder_moved() : std::string();
  return reason.empty() ? engine_.EndReason() : reason;
}

void TBurnControl::Settle(std::uint32_t code)
{
  burning_ = false;
  running_ = false;
  TBurnResultRule rule = BurnResultRule(code);
  // The image named in a folder the run holds that was moved meanwhile is where that folder
  // went: only a path that leads to it is reported, and none when where it went cannot be told.
  const std::string named =
      image_destination_ && rule.end == TBurnResultRule::Success ? engine_.GetIsoPath() : std::string();
  const std::string image = named.empty() ? named : OutputPathNow(named);
  if (!named.empty() && image.empty()) rule = BurnResultRule(BR_WRITE_ERROR);
  failure_reason_ =
      rule.end == TBurnResultRule::Success || code == BR_ABORTED ? std::string() : FailureReasonNow();
  const std::string text = failure_reason_.empty()
                               ? LocalisedText(rule.text)
                               : SafeFormat(LocalisedText("Failed - %s"), {failure_reason_});
  if (hooks_.status_text) hooks_.status_text(text);
  // The user's own stop (a cancel, or No to the data a disk holds) is no fault of the burn.
  const TLog_Kind kind = rule.end == TBurnResultRule::Success ? LK_INFO : code == BR_ABORTED ? LK_WARNING : LK_ERROR;
  LogAddFmt(kind, "BURN: %s", {text});
  if (rule.end != TBurnResultRule::Success) {
    if (code == BR_ABORTED && !op_status_) op_status_ = OPS_BURN_CANCELLED;
    FailureEnd(rule);
    return;
  }
  SuccessEnd(named, image);
}

// A burn that succeeded: where its image is, and the DVD folder kept or removed as asked.
void TBurnControl::SuccessEnd(const std::string& named, const std::string& image)
{
  op_status_ = OPS_SUCCESS;
  if (hooks_.broadcast) hooks_.broadcast(RC_BURN_ENDED, 1);
  if (hooks_.status) hooks_.status->SetCompletion("ok");
  // Only the image destination names its file; a disc leaves the path empty.
  result_path_ = image;
  if (image != named)
    LogAddFmt(LK_WARNING, "The image is \"%s\": the folder it was named in was moved there", {image});
  // The DVD folder of a working folder that was moved stays with it: no path would say where
  // it went from once it is gone.
  const std::string moved = hooks_.folder_moved ? hooks_.folder_moved() : std::string();
  if (delete_after_burn_ && folder_.size() > 3 && iso_source_.empty() && !moved.empty()) {
    if (const std::string now = OutputPathNow(folder_); !now.empty())
      LogAddFmt(LK_WARNING, "The DVD folder is kept: it is \"%s\"", {now});
  } else if (delete_after_burn_ && folder_.size() > 3 && iso_source_.empty()) {
    if (hooks_.delete_folder ? hooks_.delete_folder(folder_) : false) {
      folder_deleted_ = true;
      LogAddFmt(LK_INFO, "Folder %s has been removed", {folder_});
    }
  }
  if (hooks_.finish) hooks_.finish(OPS_SUCCESS, result_path_);
}

void TBurnControl::Cancel()
{
  if (!running_) return;
  op_status_ = OPS_BURN_CANCELLED;
  engine_.Cancel();
}

// ---- the burn dialog of a run without a window --------------------------------------------

namespace {

// Follows the engine's disc events while the check runs; the engine gets its own handler
// back afterwards.
class TDiscWatch
{
public:
  explicit TDiscWatch(TBurningEngine& engine) : engine_(engine), saved_(engine.GetOnNotify())
  {
    engine.SetOnNotify([this](TAbstractHeadlessEngine&, std::uint32_t type, std::uint32_t) {
      if (type == BE_MEDIA_PRESENT) disc_ = TDisc::Present;
      if (type == BE_NO_MEDIA) disc_ = TDisc::Absent;
    });
  }
  ~TDiscWatch() { engine_.SetOnNotify(saved_); }
  TDiscWatch(const TDiscWatch&) = delete;
  TDiscWatch& operator=(const TDiscWatch&) = delete;
  bool Present() const { return disc_ == TDisc::Present; }

private:
  enum class TDisc
  {
    Waiting,
    Present,
    Absent
  };
  TBurningEngine& engine_;
  THWENotifyEvent saved_;
  TDisc disc_ = TDisc::Waiting;
};

// The image file, or the drive of letter; false when there is no such drive.
bool WriterChosen(TBurningEngine& engine, int letter, bool image, const std::string& iso_path)
{
  if (image) {
    LogAddFmt(LK_INFO, "The image file %s is written", {Quoted(iso_path)});
    engine.SetIsoPath(iso_path);
  } else if (!engine.SetWriterByDosDevice(letter)) {
    LogAddFmt(LK_ERROR, "No writer %s: the DVD folder is not burnt", {std::string(1, char(letter))});
    return false;
  }
  return true;
}

// A present disc settles it; an empty drive may still get one until the wait ends.
bool DiscArrived(TBurningEngine& engine, const TDiscWatch& watch, const std::function<void()>& pump,
                 int wait_ms)
{
  engine.SetEnablePolling(true);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (std::chrono::steady_clock::now() < until) {
    if (pump) pump();
    if (watch.Present()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  engine.SetEnablePolling(false);
  return watch.Present();
}

// Whether the medium of type_name takes sectors; says why not, and opens the tray for a
// disc too small.
bool MediaFits(TBurningEngine& engine, std::int64_t sectors, bool image, const std::string& iso_path,
               const std::string& type_name)
{
  const std::int64_t empty = engine.EmptyMediaSize();
  const std::string fs_name = image ? DriveFileSystemName(fs::path(iso_path).parent_path().string()) : std::string();
  switch (RefuseInsertedMedia(sectors, empty, image, fs_name)) {
  case TMediaRefusal::Capacity:
    LogAddFmt(LK_ERROR, "Inserted %s Doesn't have enough capacity. Available: %s, required: %s",
              {type_name, ByteSizeToStr(empty * 2048), ByteSizeToStr(sectors * 2048)});
    LogAdd(LK_INFO, LocalisedText("Wrong disc. Use one of these:") + " " + engine.SuitableMediaList(sectors));
    engine.OpenTray();
    return false;
  case TMediaRefusal::Partition:
    LogAddFmt(LK_ERROR, "Destination has a filesystem %s incompatible with file > 4GB.", {fs_name});
    return false;
  case TMediaRefusal::None:
    break;
  }
  return true;
}

// Asks before a rewritable disc that holds data is erased; a refusal opens the tray.
bool EraseAccepted(IPrompt& prompt, TBurningEngine& engine)
{
  TPromptQuestion q;
  q.id = "erase_rewritable";
  q.kind = TPromptKind::Question;
  q.title = LocalisedText("Rewritable disc inserted");
  q.text = LocalisedText("This disc is not empty. Do you want to erase it (All data will be lost)?");
  q.buttons = {PA_OK, PA_CANCEL};
  q.default_answer = PA_OK;
  if (prompt.Ask(q) != PA_OK) {
    engine.OpenTray();
    return false;
  }
  return true;
}

// The fastest speed of the medium the settings allow.
void ChooseWriteSpeed(TLumveroSettings& settings, TBurningEngine& engine)
{
  TEngineList speeds;
  engine.GetMediaWriteSpeeds(&speeds);
  std::vector<int> values;
  for (const auto& s : speeds)
    values.push_back(s.Object);
  const int index = PreferredSpeedIndex(values, MaxSpeedFromSetting(settings.Burn_Speed));
  if (index >= 0) {
    engine.SetWriteSpeed(&speeds, index);
    LogAddFmt(LK_INFO, "Writing speed %s", {speeds[std::size_t(index)].Text});
  }
}

} // namespace

bool THeadlessMediaCheck::Execute(TLumveroSettings& settings, TBurningEngine& engine,
                                  const std::string& iso_path, std::int64_t sectors, TBurnChoice& choice)
{
  TDiscWatch watch(engine);
  const int letter = writer_;
  const bool image = letter == '@' || letter == 0;
  choice.image_destination = image;
  if (!WriterChosen(engine, letter, image, iso_path)) return false;
  if (!DiscArrived(engine, watch, pump_, wait_ms_)) {
    LogAdd(LK_ERROR, LocalisedText("No disc in burner"));
    return false;
  }
  if (!engine.WriteAllowed()) {
    LogAdd(LK_ERROR, "The disc in the burner cannot be written");
    return false;
  }
  const std::string type_name = MediaTypeName(engine.GetMediaType());
  if (!MediaFits(engine, sectors, image, iso_path, type_name)) return false;
  // A file standing in for the drive is not a disc to erase: without overwrite=true its
  // write refuses it and says why.
  const bool file = (engine.GetMediaType() & 0xffff) == 0xffff;
  if (engine.GetMediaStatus() == 1 && !file && !settings.Burn_Always_Erase_RW() &&
      !EraseAccepted(prompt_, engine))
    return false;
  if (!image) ChooseWriteSpeed(settings, engine);
  // A write-protected disk is never called ready: its burn refuses it, saying why.
  if (file && engine.WriterRefusal().empty())
    LogAddFmt(LK_INFO, "%s is ready to be written", {image ? Quoted(iso_path) : engine.DeviceName(letter)});
  else
    LogAddFmt(LK_INFO, "%s disc inserted", {type_name});
  return true;
}

} // namespace qv
