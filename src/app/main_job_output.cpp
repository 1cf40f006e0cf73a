// The DVD folder a conversion writes into: the leftovers of a dead run cleared, an old folder
// or image replaced only with the user's consent, and the folder made and held by this run.
#include "app/main_job_state.h"

#include "app/convert_checks.h"
#include "app/prompt.h"
#include "app/run_mark.h"
#include "foundation/log.h"
#include "platform/file_replace.h"
#include "platform/folder_handle.h"
#include "platform/folder_steps.h"
#include "production/av_converter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace qv {

namespace {

// What the held folder holds at name, links not followed; none when nothing is there.
std::optional<struct stat> EntryOf(const TFolderHandle& folder, const std::string& name)
{
  struct stat st
  {
  };
  if (!folder.Valid() || ::fstatat(folder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  return st;
}

// Whether the held folder holds a folder at name with anything in it.
bool HoldsFilledFolder(const TFolderHandle& folder, const std::string& name)
{
  const std::optional<struct stat> st = EntryOf(folder, name);
  if (!st || !S_ISDIR(st->st_mode)) return false;
  const int fd = OpenFolderAt(folder.Fd(), name);
  if (fd < 0) return true; // what cannot be looked into is not taken for empty
  std::vector<std::string> names;
  const bool listed = ListEntries(fd, names);
  ::close(fd);
  return !listed || !names.empty();
}

} // namespace

bool TMainJob::WorkingFolderStillHeld()
{
  const std::string moved = d_->output.HeldFolderMoved();
  if (moved.empty()) return true;
  LogAdd(LK_ERROR, moved);
  return StopBeforeBuild(OPS_CONVERSION_FAILED);
}

bool TMainJob::OutputPlaceCleared(TOutputLock& lock, const std::string& burnFolder, const std::string& image,
                                  const std::string& wf, bool toImage)
{
  lock.ClearDeadRunLeftovers(burnFolder, image, wf);
  // What is asked and judged from here on is what the folder the run holds holds: a folder put
  // at its path meanwhile is the user's, and the run ends naming the one that moved.
  if (!WorkingFolderStillHeld()) return false;
  // Nothing is written through a link: it may lead anywhere outside the working folder.
  if (const std::string refusal = OutputPlaceRefusal(burnFolder, toImage ? image : std::string());
      !refusal.empty()) {
    LogAddFmt(LK_ERROR, "Folder \"%s\" is kept: %s. Choose another project name or remove it",
              {burnFolder, refusal});
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  const TFolderHandle& working = d_->output.working;
  if (HoldsFilledFolder(working, fs::path(burnFolder).filename().string()) &&
      !OldFolderEmptied(burnFolder, wf))
    return false;
  const std::string imageName = fs::path(image).filename().string();
  if (toImage && EntryOf(working, imageName) && !d_->noPromptOverwrite &&
      d_->services.prompt->Ask(OverwriteImageQuestion(image)) != PA_YES)
    return KeptByUser("The conversion was not started: the existing image \"%s\" is kept", image);
  // A question may stay open a long while: the folder the answer was about is still the one held.
  if (!WorkingFolderStillHeld()) return false;
  // What the user agreed to lose is the file there now: one put there later is kept.
  d_->output.imageConsentTaken = toImage;
  if (toImage)
    if (const std::optional<struct stat> agreed = EntryOf(working, imageName);
        agreed && S_ISREG(agreed->st_mode))
      d_->output.agreedImage = agreed;
  // So is the file named as the drive, with overwrite=true: the one there now.
  const std::string driveFile = PseudoDriveFile(d_->settings.Settings().Burn_Drive_Address);
  if (d_->noPromptOverwrite && !driveFile.empty()) d_->output.agreedDriveFile = AgreedFileAt(driveFile);
  return true;
}

bool TMainJob::KeptByUser(const char* text, const std::string& path)
{
  LogAddFmt(LK_INFO, text, {path});
  notStarted_ = SafeFormat(LocalisedText(text), {path});
  return StopBeforeBuild(OPS_CONVERSION_CANCELLED);
}

bool TMainJob::OldFolderEmptied(const std::string& burnFolder, const std::string& wf)
{
  // A disc made again from its own folder would lose its source before reading it.
  if (const std::string source = FileInsideFolder(mainjob::ProjectSourceFiles(d_->Converted()), burnFolder);
      !source.empty()) {
    LogAddFmt(LK_ERROR, "Folder \"%s\" is kept: %s. Choose another project name or empty the folder",
              {burnFolder, SafeFormat(LocalisedText("it holds the source \"%s\""), {source})});
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  if (!d_->noPromptOverwrite && d_->services.prompt->Ask(OverwriteFolderQuestion(burnFolder)) != PA_YES)
    return KeptByUser("The conversion was not started: the existing folder \"%s\" is kept", burnFolder);
  if (!WorkingFolderStillHeld()) return false;
  std::string why;
  TFolderProof asked; // the user said a DVD there may be replaced
  asked.whole_disc_too = true;
  if (!DeleteDvdFolder(burnFolder, wf, &why, asked)) {
    LogAddFmt(LK_ERROR, "Folder \"%s\" is kept: %s. Choose another project name or empty the folder",
              {burnFolder, why});
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  return true;
}

bool TMainJob::WorkingFolderHeld(const std::string& wf)
{
  // The user's choice, links and all, held from here on as what it led to now.
  int err = 0;
  d_->output.working = TFolderHandle::OpenFollowing(wf, err);
  if (!d_->output.working.Valid()) {
    LogAddFmt(LK_ERROR, "Folder \"%s\" cannot be made: %s", {wf, std::string(std::strerror(err))});
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  d_->output.held.push_back(std::make_unique<TFolderGuard>(d_->output.working.Dup()));
  return true;
}

bool TMainJob::OutputFolderTaken(TOutputLock& lock, const std::string& burnFolder)
{
  // Made in the working folder the run holds, and opened there, never through a link put at
  // its place since the check; not at all once that folder has moved.
  if (!WorkingFolderStillHeld()) return false;
  int err = 0;
  bool made = false;
  d_->output.folder = d_->output.working.MakeSub(fs::path(burnFolder).filename().string(), err, &made);
  if (const std::string refusal = OutputPlaceRefusal(burnFolder, {}); !refusal.empty()) {
    d_->output.folder = TFolderHandle();
    LogAddFmt(LK_ERROR, "Folder \"%s\" is kept: %s", {burnFolder, refusal});
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  if (!d_->output.folder.Valid()) {
    LogAddFmt(LK_ERROR, "Folder \"%s\" cannot be made: %s", {burnFolder, std::string(std::strerror(err))});
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  if (made) MarkFolderMade(lock);
  d_->output.held.push_back(std::make_unique<TFolderGuard>(d_->output.folder.Dup(), false));
  // From here on the build writes through the folders as they were checked.
  if (const std::string why = d_->avc->TakeOutputFolder(&d_->output.working, d_->output.folder);
      !why.empty()) {
    LogAdd(LK_ERROR, why);
    return StopBeforeBuild(OPS_CONVERSION_FAILED);
  }
  return true;
}

void TMainJob::MarkFolderMade(TOutputLock& lock)
{
  // The folder's own proof that this run made it: a later run removes what this one leaves
  // only when the mark inside carries the token its lock names.
  struct stat made
  {
  };
  if (::fstat(d_->output.folder.Fd(), &made) != 0) return;
  d_->output.folderMade = made;
  // Recorded before the mark is written: a run stopped in between leaves a mark its lock proves.
  const std::string token = RandomToken();
  lock.RecordFolderMade(d_->output.folder.Fd(), token);
  PauseAt("folder-recorded");
  if (WriteRunMark(d_->output.folder, token)) PauseAt("run-mark");
}

std::string TJobOutput::HeldFolderMoved() const
{
  for (const auto& guard : held)
    if (!guard->Folder().StillAtPath()) return MovedFolderText(guard->Folder().Path());
  return {};
}

} // namespace qv
