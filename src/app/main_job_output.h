#pragma once
// The main job's output step: what a run holds of the place it writes, from the start of a
// Convert to the end of its run, and the consents it took to replace what was there.
#include "app/output_lock.h"
#include "platform/folder_handle.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace qv {

struct TJobOutput
{
  // The last Convert was refused since another run was writing its DVD folder.
  bool busy = false;
  // The hold on the DVD folder from the start of a Convert to the end of its run, and the
  // folder as this run made it (none when it was there before).
  std::unique_ptr<TOutputLock> lock;
  std::optional<struct stat> folderMade;
  // Settled before the build when the run writes an image: the user was asked about the
  // image's name (or the run may overwrite), and agreedImage is the file there they agreed to
  // lose then, none when nothing was there.
  bool imageConsentTaken = false;
  std::optional<struct stat> agreedImage;
  // The file named as the drive ("stdio:<path>") that overwrite=true agreed to lose, as it was
  // when the run took its output; none when nothing was there.
  std::optional<struct stat> agreedDriveFile;
  // The DVD folder this run writes into, held open from the moment it took it: what is
  // removed of it later is judged against this, never against whatever has its name then.
  TFolderHandle folder;
  // The working folder, held from the start of a Convert: the DVD folder is made in it and the
  // image written and named there through it, never through what its path leads to later.
  TFolderHandle working;
  // The working folder, then the DVD folder, registered to the end of the run: a file named
  // by path in them goes through what the run holds (TFolderGuard). Once the working folder
  // is no longer at its path nothing more is written; the DVD folder's move stops the build
  // (which watches it itself), not the image made from the folder held.
  std::vector<std::unique_ptr<TFolderGuard>> held;

  // Why the run writes nothing more into a folder it holds: it is no longer at its path (the
  // working folder named first); empty while they all are.
  std::string HeldFolderMoved() const;
  // The run removed its DVD folder: only the working folder stays registered.
  void FolderRemoved()
  {
    if (held.size() > 1) held.pop_back();
  }

  // A new run holds nothing yet (the lock goes at the end of the run before).
  void Clear()
  {
    held.clear();
    working = TFolderHandle();
    busy = false;
    folderMade.reset();
    imageConsentTaken = false;
    agreedImage.reset();
    agreedDriveFile.reset();
    folder = TFolderHandle();
  }
};

} // namespace qv
