#include "input_support.h"

#include "foundation/log_component.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace qv::test {

std::string RunCommand(const std::string& command, int* status)
{
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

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

namespace {
std::mutex g_lines_lock;
std::vector<std::string> g_lines;
std::unique_ptr<TCustomLog> g_log;
} // namespace

LogCapture::LogCapture()
{
  if (!g_log) {
    g_log = std::make_unique<TCustomLog>();
    g_log->SetOnLogAdded([](TCustomLog&, const TLogRecord& r) {
      std::lock_guard<std::mutex> guard(g_lines_lock);
      g_lines.push_back(r.Unlocalised.empty() ? r.localised : r.Unlocalised);
    });
    g_log->Start();
  }
  std::lock_guard<std::mutex> guard(g_lines_lock);
  g_lines.clear();
}

LogCapture::~LogCapture()
{
  std::lock_guard<std::mutex> guard(g_lines_lock);
  g_lines.clear();
}

std::vector<std::string> LogCapture::lines() const
{
  if (g_log) g_log->ProcessNotifications();
  std::lock_guard<std::mutex> guard(g_lines_lock);
  return g_lines;
}

int LogCapture::count_containing(const std::string& text) const
{
  int n = 0;
  for (const auto& l : lines())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

} // namespace qv::test
