#include "input_support.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace qv::test {

std::string MediaPath(const std::string& name)
{
  return std::string(QV_TEST_BUILD_DIR) + "/input_media/" + name;
}

std::string MakeMedia(const std::string& name, const std::string& args)
{
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const std::string path = MediaPath(name);
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return path;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Test programs run side by side: each makes its copy under a private name, then renames it.
  const std::string tmp = path + ".part" + std::to_string(::getpid()) + "." +
                          std::filesystem::path(path).extension().string().substr(1);
  int status = 0;
  RunCommand("ffmpeg -nostdin -y -v error " + args + " '" + tmp + "' 2>&1", &status);
  if (status != 0 || !std::filesystem::exists(tmp)) return {};
  std::filesystem::rename(tmp, path);
  return path;
}

std::unique_ptr<TAv_input_file> SourceOf(const std::vector<std::string>& files)
{
  auto f = std::make_unique<TAv_input_file>(nullptr);
  for (const auto& name : files)
    f->File_Cluster.AddFile(name, std::int64_t(std::filesystem::file_size(name)));
  return f;
}

} // namespace qv::test
