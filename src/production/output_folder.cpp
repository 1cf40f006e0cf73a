// The DVD folder a run writes into, held open from the moment the run takes it: the build's
// files are made through its descriptors, and a folder that is no longer at its path ends the
// run before anything more is written or removed.
#include "foundation/format.h"
#include "foundation/log.h"
#include "production/av_converter.h"

#include <cstring>
#include <filesystem>
#include <iterator>

namespace qv {

namespace {

constexpr const char* kSnapFolder = "MENU_SNAPS";
// Inside the DVD folder; the snapshot folder last, as it goes first.
constexpr const char* kSubFolders[] = {"VIDEO_TS", "AUDIO_TS", kSnapFolder};

} // namespace

std::string AvConverter::TakeOutputFolder()
{
  // A build that removed its snapshot folder takes it again in the DVD folder it holds.
  if (!FOutputFolders.empty()) return takeSubFolders();
  std::string folder = FWorking_folder;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  if (folder.empty()) return LocalisedText("No DVD folder is set");
  // The working folder above it is the user's choice, links and all.
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(folder).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  int err = 0;
  const TFolderHandle dvd = TFolderHandle::Make(folder, err);
  if (!dvd.Valid())
    return SafeFormat(LocalisedText("Folder \"%s\" cannot be made: %s"),
                      {folder, std::string(std::strerror(err))});
  return TakeOutputFolder(nullptr, dvd);
}

std::string AvConverter::TakeOutputFolder(const TFolderHandle* working, const TFolderHandle& dvd)
{
  FOutputFolders.clear();
  FWorkingFolder.reset();
  if (working) FWorkingFolder = std::make_unique<TFolderGuard>(working->Dup());
  FOutputFolders.push_back(std::make_unique<TFolderGuard>(dvd.Dup()));
  if (!FOutputFolders.front()->Folder().Valid() || (FWorkingFolder && !FWorkingFolder->Folder().Valid())) {
    const std::string error = std::strerror(errno);
    FOutputFolders.clear();
    FWorkingFolder.reset();
    return SafeFormat(LocalisedText("Folder \"%s\" cannot be made: %s"), {dvd.Path(), error});
  }
  return takeSubFolders();
}

std::string AvConverter::takeSubFolders()
{
  const TFolderHandle& dvd = FOutputFolders.front()->Folder();
  for (std::size_t i = FOutputFolders.size() - 1; i < std::size(kSubFolders); ++i) {
    int err = 0;
    TFolderHandle sub = dvd.MakeSub(kSubFolders[i], err);
    if (!sub.Valid()) {
      const std::string path = dvd.Path() + "/" + kSubFolders[i];
      FOutputFolders.clear();
      FWorkingFolder.reset();
      return SafeFormat(LocalisedText("Folder \"%s\" cannot be made: %s"),
                        {path, std::string(std::strerror(err))});
    }
    FOutputFolders.push_back(std::make_unique<TFolderGuard>(std::move(sub)));
  }
  return {};
}

std::string MovedFolderText(const std::string& folder)
{
  return SafeFormat(
      LocalisedText("Folder \"%s\" is no longer the folder this run made (it was moved, removed or "
                    "replaced by a link): nothing more is written into it"),
      {folder});
}

std::string AvConverter::OutputFolderMoved() const
{
  // The working folder first: when it moved, so did everything in it.
  if (FWorkingFolder && !FWorkingFolder->Folder().StillAtPath())
    return MovedFolderText(FWorkingFolder->Folder().Path());
  for (const auto& guard : FOutputFolders)
    if (!guard->Folder().StillAtPath()) return MovedFolderText(guard->Folder().Path());
  return {};
}

bool AvConverter::outputFolderHeld()
{
  const std::string moved = OutputFolderMoved();
  if (moved.empty()) return true;
  // Said once, whatever else failed because of it.
  if (FFailure_message != moved) {
    FFailure_message.clear();
    Fail(moved);
  }
  return false;
}

bool AvConverter::outputFolderTaken() const
{
  return FOutputFolders.size() == std::size(kSubFolders) + 1;
}

void AvConverter::removeSnapFolder()
{
  if (!outputFolderTaken() || !outputFolderHeld()) return;
  const TFolderHandle& snaps = FOutputFolders.back()->Folder();
  for (const std::string& name : snaps.Entries())
    snaps.RemoveFile(name);
  // Let go of it first: a folder that is gone would read as moved.
  FOutputFolders.pop_back();
  FOutputFolders.front()->Folder().RemoveFolder(kSnapFolder);
}

} // namespace qv
