#pragma once
#include <functional>
#include <string>

namespace qv::test {

// Fixtures shared by every test process under one name. Test programs run side by side: each
// makes the fixture under a private name, then renames it in place, so a reader sees either
// nothing or the whole of it, never a half-written one. Once there, a fixture is never changed.

// Makes <folder>/<name> once with "ffmpeg -y -v error <args> <file>"; empty when ffmpeg fails.
std::string MakeMediaFile(const std::string& folder, const std::string& name, const std::string& args);

// Writes <folder>/<name> with the text once.
std::string MakeTextFile(const std::string& folder, const std::string& name, const std::string& text);

// Makes the folder <parent>/<name> once: make fills a private folder it is given, which is then
// renamed in place whole (when another process got there first, its folder stays). The folder's
// path, or empty when make returns false.
std::string MakeFixtureFolder(const std::string& parent, const std::string& name,
                              const std::function<bool(const std::string& folder)>& make);

} // namespace qv::test
