#pragma once
// A fuzz target's folder for the files of one input: made empty in the temporary folder, and
// removed with everything in it when the input is done, so that a run of any length leaves
// nothing behind.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace qv::test {

class TFuzzScratch
{
public:
  explicit TFuzzScratch(const std::string& prefix)
  {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder_ = pattern;
  }
  ~TFuzzScratch()
  {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TFuzzScratch(const TFuzzScratch&) = delete;
  TFuzzScratch& operator=(const TFuzzScratch&) = delete;

  const std::string& Folder() const { return folder_; }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

private:
  std::string folder_;
};

} // namespace qv::test
