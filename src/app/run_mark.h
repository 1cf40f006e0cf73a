#pragma once
// The run mark: the file a run writes inside the DVD folder it makes, holding the token its
// lock records, so that a later run proves the folder's leftovers its own.

#include <string>

#include <sys/stat.h>

namespace qv {

class TFolderHandle;

// Writes token into the folder's run mark whole or not at all: under a temporary name first,
// then renamed, so the mark a stopped run leaves always carries its token. False when it
// could not be written (nothing is left then but what the next run clears).
bool WriteRunMark(const TFolderHandle& folder, const std::string& token);

// Removes from folder (its name) the run marks that a run stopped before it named them left
// under their temporary names: those holding what that run wrote of its token, in the folder
// of made (born at birth_s, birth_ns where recorded), or the whole token where the folder is
// no longer known by its number and birth time. A log line names each one removed.
void ClearDeadRunMarkTemporaries(const std::string& folder, const struct stat& made, const std::string& token,
                                 long long birth_s = 0, long birth_ns = 0);

} // namespace qv
