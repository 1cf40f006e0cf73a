#pragma once
// The steps every descriptor-relative walk through folders takes: which names are one step
// inside a folder, opening a folder inside another without following a link, and listing one.
#include <string>
#include <vector>

namespace qv {

// One step inside a folder: no separator, not the folder itself nor its parent.
bool PlainName(const std::string& name);

// Opens the folder at name relative to the descriptor at (AT_FDCWD: the current folder);
// a link at the last step is refused. The descriptor, or -1 with errno.
int OpenFolderAt(int at, const std::string& name);

// Appends the names in the folder open as fd, read through a descriptor of its own so that
// fd's position stays; false when it cannot be read.
bool ListEntries(int fd, std::vector<std::string>& names);

} // namespace qv
