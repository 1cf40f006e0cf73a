#pragma once
// A whole-file write goes through a temporary file beside its target,
// "<target>.tmp.<pid>.<random>" (platform/file_replace). A writer that is killed leaves that
// file behind; the next write of the same target clears those whose writer has ended.
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace qv {

// Whether the file open for reading as fd holds what the writer of a temporary puts in it.
using TTemporaryContent = std::function<bool(int fd)>;

// Removes the temporary files of target that a process which no longer runs left in target's
// folder. Only a regular file of owner's with one link is removed, through a descriptor of
// the folder (a link, a folder or a file with another name is never touched), and, when
// content is given, only one whose content it accepts, judged through a descriptor opened at
// its name and removed only while the name still leads to that file. The paths removed.
std::vector<std::string> ClearDeadTemporaries(const std::string& target, uid_t owner = ::geteuid(),
                                              const TTemporaryContent& content = {});

} // namespace qv
