#pragma once
// Paths inside menu templates: kept relative with '\' in files, absolute with '/' in memory,
// and found without regard to letter case (templates were made on a case-blind system).
#include <string>
#include <string_view>

namespace qv {

// Absolute form of a stored path against the template folder; an existing file or folder
// is found whatever the case of its stored name.
std::string UniExpandTemplatePath(std::string_view folder, std::string_view stored);
// Stored form: relative to the folder (with '\') when inside it, else unchanged.
std::string UniRelativeTemplatePath(std::string_view folder, std::string_view path);

} // namespace qv
