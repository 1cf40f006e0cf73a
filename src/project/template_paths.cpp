/*
 * Converts template file paths between their stored and in-memory forms. Expansion turns the
 * stored text into an absolute path and then corrects its letter case against the disk; the
 * reverse makes a path relative and flips its slashes.
 */
#include "project/template_paths.h"

#include "foundation/path_utils.h"
#include "foundation/utils.h"

#include <algorithm>
#include <filesystem>

namespace qv {

namespace {

// Walks the path component by component, taking the entry that matches without regard to
// case when the exact name does not exist.
std::string ResolveCase(const std::string& path)
{
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path;
  std::filesystem::path in(path), out;
  for (const auto& part : in) {
    std::filesystem::path next = out / part;
    if (out.empty() || part == "/" || std::filesystem::exists(next, ec)) {
      out = next;
      continue;
    }
    bool found = false;
    // A folder that cannot be opened sets the error code and yields no entries, so the path comes
    // back as given.
    for (const auto& e : std::filesystem::directory_iterator(out, ec))
      if (SameTextAscii(e.path().filename().string(), part.string())) {
        out = e.path();
        found = true;
        break;
      }
    if (!found) return path;
  }
  return out.string();
}

} // namespace

std::string UniExpandTemplatePath(std::string_view folder, std::string_view stored)
{
  if (stored.empty()) return {};
  return ResolveCase(UniExpandPath(folder, PathFromStoredText(stored)));
}

std::string UniRelativeTemplatePath(std::string_view folder, std::string_view path)
{
  std::string base(folder);
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  std::string rel = UniRelativePath(base, path);
  // Equal text means the path was not made relative, so its slashes stay.
  if (rel == path) return rel;
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return rel;
}

} // namespace qv
