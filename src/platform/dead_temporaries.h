#pragma once
// A whole-file write goes through a temporary file beside its target,
// "<target>.tmp.<pid>.<random>" (platform/file_replace). A writer that is killed leaves that
// file behind; the next write of the same target clears those whose writer has ended.
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace qv {

// Removes the temporary files of target that a process which no longer runs left in target's
// folder. Only a regular file of owner's with one link is removed, through a descriptor of
// the folder (a link, a folder or a file with another name is never touched). The paths
// removed.
std::vector<std::string> ClearDeadTemporaries(const std::string& target, uid_t owner = ::geteuid());

} // namespace qv
