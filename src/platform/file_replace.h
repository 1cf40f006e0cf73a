#pragma once
// Whole-file writes that other processes may read at any moment: the content goes to a
// temporary file beside the target, which then replaces the target in one rename. A crash or
// a full disk leaves the previous file whole.
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace qv {

// Writes all of data to fd, resuming after interrupted or short writes.
bool WriteAll(int fd, std::string_view data);

// Replaces path with content (created with mode when new). written, when given, receives the
// new file's status before it takes the target's name.
bool ReplaceFileContent(const std::string& path, std::string_view content, mode_t mode,
                        struct stat* written = nullptr);

} // namespace qv
