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
  FOutputFolders.clear();
  std::string folder = FWorking_folder;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  if (folder.empty()) return "No DVD folder is set";
  // The working folder above it is the user's choice, links and all.
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(folder).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  int err = 0;
  auto cannot = [&](const std::string& path) {
    return SafeFormat("Folder \"%s\" cannot be made: %s", {path, std::string(std::strerror(err))});
  };
  TFolderHandle dvd = TFolderHandle::Make(folder, err);
  if (!dvd.Valid()) return cannot(folder);
  std::vector<TFolderHandle> subs;
  for (const char* name : kSubFolders) {
    subs.push_back(dvd.MakeSub(name, err));
    if (!subs.back().Valid()) return cannot(folder + "/" + name);
  }
  FOutputFolders.push_back(std::make_unique<TFolderGuard>(std::move(dvd)));
  for (auto& sub : subs)
    FOutputFolders.push_back(std::make_unique<TFolderGuard>(std::move(sub)));
  return {};
}

std::string AvConverter::OutputFolderMoved() const
{
  for (const auto& guard : FOutputFolders)
    if (!guard->Folder().StillAtPath())
      return SafeFormat(
          LocalisedText("Folder \"%s\" is no longer the folder this run made (it was moved, removed or "
                        "replaced by a link): nothing more is written into it"),
          {guard->Folder().Path()});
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
