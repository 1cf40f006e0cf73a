#include "common/media_fixture.h"

#include "common/shell.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <unistd.h>

namespace qv::test {

namespace fs = std::filesystem;

namespace {

std::recursive_mutex g_lock; // one maker at a time in a process; a maker may use another

// <path>.part<pid>_<n><extension>: the extension stays last, for ffmpeg to see the format.
std::string PrivateName(const std::string& path)
{
  static std::atomic<int> count{0};
  return path + ".part" + std::to_string(::getpid()) + "_" + std::to_string(count++) +
         fs::path(path).extension().string();
}

bool Ready(const std::string& path)
{
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0;
}

// Makes path by make(private name) and publishes it under path; path when it is there. The
// first maker's file stays: another process may already be reading it, and a maker's output
// need not be the same twice (random noise, encoder threads), so it is never replaced.
std::string MakeFile(const std::string& path, const std::function<bool(const std::string&)>& make)
{
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  if (Ready(path)) return path;
  fs::create_directories(fs::path(path).parent_path());
  const std::string tmp = PrivateName(path);
  std::error_code ec;
  if (!make(tmp) || !Ready(tmp)) {
    fs::remove(tmp, ec);
    return {};
  }
  // A hard link publishes the whole file at once and, unlike a rename, fails where a file is
  // already there.
  const bool published = ::link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST;
  fs::remove(tmp, ec);
  return published ? path : std::string{};
}

} // namespace

std::string MakeMediaFile(const std::string& folder, const std::string& name, const std::string& args)
{
  return MakeFile(folder + "/" + name, [&](const std::string& tmp) {
    int status = 0;
    RunCommand("ffmpeg -nostdin -y -v error " + args + " '" + tmp + "' 2>&1", &status);
    return status == 0;
  });
}

std::string MakeTextFile(const std::string& folder, const std::string& name, const std::string& text)
{
  return MakeFile(folder + "/" + name, [&](const std::string& tmp) {
    std::ofstream out(tmp, std::ios::binary);
    out << text;
    out.close();
    return bool(out);
  });
}

std::string MakeFixtureFolder(const std::string& parent, const std::string& name,
                              const std::function<bool(const std::string& folder)>& make)
{
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  const std::string path = parent + "/" + name;
  std::error_code ec;
  if (fs::is_directory(path, ec) && !fs::is_empty(path, ec)) return path;
  const std::string tmp = PrivateName(path);
  fs::remove_all(tmp, ec);
  fs::create_directories(tmp);
  if (!make(tmp)) {
    fs::remove_all(tmp, ec);
    return {};
  }
  fs::rename(tmp, path, ec); // fails when a whole folder is already there: that one is kept
  if (ec) fs::remove_all(tmp, ec);
  return fs::is_directory(path, ec) ? path : std::string();
}

std::string CLibraryLocaleFolder(const std::string& language)
{
  return MakeFixtureFolder(
      std::string(QV_TEST_BUILD_DIR) + "/c_locales", language, [&](const std::string& dir) {
        const std::string compiled = dir + "/" + language + ".UTF-8";
        int status = 0;
        RunCommand("localedef -i '" + language + "' -f UTF-8 '" + compiled + "' >/dev/null 2>&1", &status);
        return status == 0 && fs::exists(compiled);
      });
}

ScopedCLibraryLocale::ScopedCLibraryLocale(const std::string& language)
{
  const std::string folder = CLibraryLocaleFolder(language);
  if (folder.empty()) return;
  const std::string name = language + ".UTF-8";
  ::setenv("LOCPATH", folder.c_str(), 1);
  ::setenv("LC_ALL", name.c_str(), 1);
  active_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
  if (!active_) {
    ::unsetenv("LOCPATH");
    ::unsetenv("LC_ALL");
  }
}

ScopedCLibraryLocale::~ScopedCLibraryLocale()
{
  if (!active_) return;
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LC_ALL");
  ::unsetenv("LOCPATH");
}

std::string MakeSmallDvdFolder(const std::string& parent)
{
  return MakeFixtureFolder(parent, "burn_window_dvd", [](const std::string& dir) {
    int status = 0;
    RunCommand("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -f lavfi -i "
               "sine=duration=2:sample_rate=48000 -target pal-dvd -aspect 16:9 '" +
                   dir + "/t.mpg' && VIDEO_FORMAT=PAL dvdauthor -o '" + dir + "/Trip' -t '" + dir +
                   "/t.mpg' 2>/dev/null && VIDEO_FORMAT=PAL dvdauthor -o '" + dir + "/Trip' -T 2>/dev/null",
               &status);
    std::error_code ec;
    fs::remove(dir + "/t.mpg", ec);
    return status == 0 && fs::exists(dir + "/Trip/VIDEO_TS/VIDEO_TS.IFO");
  });
}

std::string PalClip2s()
{
  return MakeMediaFile((fs::path(QV_TEST_BUILD_DIR) / "ui_media").string(), "pal_2s.mp4",
                       "-f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -f lavfi -i "
                       "sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -preset ultrafast "
                       "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}

std::string Clip44k()
{
  return MakeMediaFile((fs::path(QV_TEST_BUILD_DIR) / "ui_media").string(), "pal_3s_44k.mp4",
                       "-f lavfi -i testsrc2=size=720x576:rate=25:duration=3 -f lavfi -i "
                       "sine=frequency=440:sample_rate=44100:duration=3 -c:v libx264 -preset ultrafast "
                       "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}

} // namespace qv::test
