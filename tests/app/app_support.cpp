#include "app_support.h"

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

std::string AppMediaFolder()
{
  return std::string(QV_TEST_BUILD_DIR) + "/app_media";
}

std::string MakeMedia(const std::string& name, const std::string& args)
{
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const std::string path = AppMediaFolder() + "/" + name;
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return path;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Test programs run side by side: each makes its copy under a private name, then renames it.
  const std::string tmp =
      path + ".part" + std::to_string(::getpid()) + std::filesystem::path(path).extension().string();
  int status = 0;
  RunCommand("ffmpeg -nostdin -y -v error " + args + " '" + tmp + "' 2>&1", &status);
  if (status != 0 || !std::filesystem::exists(tmp)) return {};
  std::filesystem::rename(tmp, path);
  return path;
}

std::string PalSample()
{
  return MakeMedia("pal_h264_aac.mp4",
                   "-f lavfi -i testsrc2=size=1024x576:rate=25:duration=4 -f lavfi -i "
                   "sine=frequency=440:sample_rate=44100:duration=4 -c:v libx264 -preset ultrafast "
                   "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}

std::string NtscFilmSample()
{
  return MakeMedia("ntsc_film.mkv",
                   "-f lavfi -i testsrc2=size=640x480:rate=24000/1001:duration=4 -f lavfi -i "
                   "sine=frequency=660:sample_rate=48000:duration=4 -c:v mpeg4 -q:v 4 -c:a ac3 -ac 2 "
                   "-shortest");
}

namespace {
std::mutex g_lock;
std::vector<std::string> g_lines;
std::unique_ptr<TCustomLog> g_log;
} // namespace

LogLines::LogLines()
{
  if (!g_log) {
    g_log = std::make_unique<TCustomLog>();
    g_log->SetOnLogAdded([](TCustomLog&, const TLogRecord& r) {
      std::lock_guard<std::mutex> guard(g_lock);
      g_lines.push_back(r.Unlocalised.empty() ? r.localised : r.Unlocalised);
    });
    g_log->Start();
  }
  std::lock_guard<std::mutex> guard(g_lock);
  g_lines.clear();
}

LogLines::~LogLines()
{
  std::lock_guard<std::mutex> guard(g_lock);
  g_lines.clear();
}

std::vector<std::string> LogLines::lines() const
{
  if (g_log) g_log->ProcessNotifications();
  std::lock_guard<std::mutex> guard(g_lock);
  return g_lines;
}

int LogLines::count_containing(const std::string& text) const
{
  int n = 0;
  for (const auto& l : lines())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

} // namespace qv::test
