/*
 * Prepares what the program's tests need before a run: stored settings and sample videos. Both
 * setting overloads wrap their value in a typed StoredValue and hand it to one writer. The samples
 * go through MakeMedia into one shared folder, so a test that needs a file beside its video works
 * on a copy.
 */
#include "app_support.h"

#include "common/media_fixture.h"
#include "platform/settings_store.h"
#include "project/settings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace qv::test {

namespace {
void PutProgramSetting(const std::string& configHome, const std::string& name, const StoredValue& v)
{
  // The store sits in the "qel" folder under configHome, so a run finds the setting only if its
  // XDG_CONFIG_HOME is that same configHome.
  FileSettingsStore store((std::filesystem::path(configHome) / "qel").string(), "/etc/xdg/qel");
  PlatformKeyValueStore keys(store);
  keys.Put(std::string(kProductKey) + "\\settings", name, v);
}
} // namespace

void StoreProgramSetting(const std::string& configHome, const std::string& name, const std::string& value)
{
  StoredValue v;
  v.type = StoredValue::Type::String;
  v.text = value;
  PutProgramSetting(configHome, name, v);
}

void StoreProgramSetting(const std::string& configHome, const std::string& name, std::uint32_t value)
{
  StoredValue v;
  v.type = StoredValue::Type::Dword;
  v.dword = value;
  PutProgramSetting(configHome, name, v);
}

std::string AppMediaFolder()
{
  return std::string(QV_TEST_BUILD_DIR) + "/app_media";
}

std::string MakeMedia(const std::string& name, const std::string& args)
{
  return MakeMediaFile(AppMediaFolder(), name, args);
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

std::string PalSampleWithSubtitle()
{
  const std::string pal = PalSample();
  // A failed sample is passed on as an empty path; copy_file would throw on it.
  if (pal.empty()) return {};
  const std::filesystem::path copy = TestFolder("pal") / "pal_h264_aac.mp4";
  std::filesystem::copy_file(pal, copy, std::filesystem::copy_options::overwrite_existing);
  // The extension is replaced on a temporary path, so copy still names the video. The unnamed
  // stream closes at the end of the statement, which puts the subtitle on disk before the path is
  // returned.
  std::ofstream(std::filesystem::path(copy).replace_extension(".srt"))
      << "1\n00:00:00,000 --> 00:00:01,000\nHello\n";
  return copy.string();
}

} // namespace qv::test
