#include "common/media_fixture.h"

#include "common/shell.h"

#include <filesystem>
#include <mutex>

#include <unistd.h>

namespace qv::test {

std::string MakeMediaFile(const std::string& folder, const std::string& name, const std::string& args)
{
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const std::string path = folder + "/" + name;
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return path;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string tmp =
      path + ".part" + std::to_string(::getpid()) + std::filesystem::path(path).extension().string();
  int status = 0;
  RunCommand("ffmpeg -nostdin -y -v error " + args + " '" + tmp + "' 2>&1", &status);
  if (status != 0 || !std::filesystem::exists(tmp)) return {};
  std::filesystem::rename(tmp, path);
  return path;
}

} // namespace qv::test
