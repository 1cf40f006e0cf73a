#pragma once
// A whole-file write goes through a temporary file beside its target,
// "<target>.tmp.<pid>.<random>" (platform/file_replace). A writer that is killed leaves that
// file behind; the next write of the same target clears those whose writer has ended, and only
// those whose content is what that writer puts there: a file of the user's that only looks
// like one by its name is never removed.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace qv {

// Whether the file open for reading as fd holds what the writer of a temporary puts in it, as
// far as the write went before it was stopped.
using TTemporaryContent = std::function<bool(int fd)>;

// Removes the temporary files of target that a process which no longer runs left in target's
// folder. Only a regular file of owner's with one link is removed, through a descriptor of
// the folder (a link, a folder or a file with another name is never touched), and only one
// whose content content accepts, judged through a descriptor opened at its name and removed
// only while the name still leads to that file. The paths removed; kept, when given, receives
// the paths named like a temporary of a process that ended that stay (what they hold is not
// what the writer writes, or they are no such file), for the caller to name them.
std::vector<std::string> ClearDeadTemporaries(const std::string& target, const TTemporaryContent& content,
                                              uid_t owner = ::geteuid(), std::vector<std::string>* kept = nullptr);

// Content tests. A write stopped at any byte leaves a beginning of what it meant to write.
// Whether the file open as fd begins as pattern does, as far as either goes ('#' in pattern
// stands for any digit): nothing, a part of pattern, or all of it and anything after.
bool BeginsLike(int fd, std::string_view pattern);
// Whether the file open as fd holds a beginning of text and nothing else (nothing included).
bool HoldsBeginningOf(int fd, std::string_view text);

// Whether line (without its end) is a line the writer writes (whole), or a beginning of one
// (whole false: where a stopped write ended).
using TLineRule = std::function<bool(std::string_view line, bool whole)>;
// Whether the file open as fd holds, from its first byte to its last, a beginning of what a
// writer of lines writes: head (or a beginning of it, when that is all there is), then lines
// each ended by eol that rule takes whole, then a beginning of one more that rule takes. A
// file larger than max_bytes is not: no writer of these writes that much.
bool HoldsBeginningOfLines(int fd, std::string_view head, std::string_view eol, const TLineRule& rule,
                           std::size_t max_bytes);

} // namespace qv
