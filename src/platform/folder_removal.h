#pragma once
// Emptying a folder held open by its descriptor before the folder itself goes. What may go is
// told by a rule over each entry's path inside the folder, asked again as each entry goes: an
// entry put there after the folder was judged is never taken for one of the program's own.
// Whether the whole removal can finish is proven first, with nothing changed: every entry is
// one the rule takes, and one this process may remove from the folder it is in.
#include "platform/reason.h"

#include <functional>
#include <string>

#include <sys/stat.h>

namespace qv {

// Whether an entry of a folder being emptied may go: rel is its path inside that folder
// ("VIDEO_TS/VTS_01_1.VOB"), st its status (a link not followed).
using TEntryRule = std::function<bool(const std::string& rel, const struct stat& st)>;

// Why this process may not remove the entry of status entry from the folder open as parent:
// the folder's permissions or a read-only disk, its sticky bit (then only the entry's owner,
// the folder's owner or a process that may act for any owner removes it), or the folder's
// immutable or append-only attribute. Empty when it may.
TReason RemovalRefusal(int parent, const struct stat& entry);

// Why the folder open as fd cannot be emptied whole by RemoveFolderEntriesAt with own: an
// entry own does not take (it would stay), one this process may not remove, or a folder it
// cannot read. Nothing is changed. Empty when it can.
TReason EmptyingRefusal(int fd, const TEntryRule& own = {});

// Removes the entries of the folder open as fd through descriptors alone (a sub-folder opened
// relative to its parent without following a link, a link removed as a link, nothing looked up
// by path again), each only when own takes it as it goes (every entry when own is empty). It
// stops at the first entry that stays, and last, when present, goes after every other entry
// went: a mark proving whose the folder is outlives everything it proves. False when anything
// stays.
bool RemoveFolderEntriesAt(int fd, const std::string& last = {}, const TEntryRule& own = {});

} // namespace qv
