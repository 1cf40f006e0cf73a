#include "convert_support.h"

#include "common/media_fixture.h"
#include "common/shell.h"
#include "production/transcode.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

extern "C" {
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
}

namespace qv::test {

namespace fs = std::filesystem;

std::string Shell(const std::string& command, int* status)
{
  int rc = 0;
  std::string out = RunCommand(command, &rc);
  if (status) *status = rc;
  return rc == 0 ? out : std::string();
}

std::string MediaDir()
{
  std::string dir = std::string(QV_TEST_BUILD_DIR) + "/integration_media";
  fs::create_directories(dir);
  return dir;
}

std::string MakeMedia(const std::string& name, const std::string& args)
{
  return MakeMediaFile(MediaDir(), name, args);
}

Conversion Convert(const std::string& name, std::vector<TConversionTitleSet> titlesets,
                   const std::function<void(AvConverter&)>& setup)
{
  Conversion c;
  c.work = MediaDir() + "/out_" + name;
  fs::remove_all(c.work);
  AvConverter cnv;
  TTranscodeStages stages;
  cnv.titlesets = std::move(titlesets);
  cnv.stages = &stages;
  cnv.SetWorking_folder(c.work);
  cnv.OnConversionStart = [&](AvConverter&) { ++c.starts; };
  cnv.OnConversionEnd = [&](AvConverter&) { ++c.ends; };
  if (setup) setup(cnv);
  c.ok = cnv.Build_DVD_sync();
  c.state = cnv.Cancel_state();
  return c;
}

TConversionTitleSet TitleSetOf(const std::string& file, double seconds, bool pal, bool wide)
{
  TConversionTitleSet t;
  t.name = fs::path(file).filename().string();
  t.files = {file};
  t.duration = static_cast<std::int64_t>(seconds * 1e6);
  t.pal = pal;
  t.wide = wide;
  t.physical_size = fs::exists(file) ? static_cast<std::int64_t>(fs::file_size(file)) : 0;
  return t;
}

namespace {

void collect(void* priv, dvd_logger_level_t level, const char* fmt, va_list args)
{
  if (level > DVD_LOGGER_LEVEL_WARN) return;
  char line[1024];
  std::vsnprintf(line, sizeof line, fmt, args);
  static_cast<std::vector<std::string>*>(priv)->push_back(line);
}

} // namespace

std::vector<std::string> DvdreadWarnings(const std::string& videoTs, int titleSets)
{
  std::vector<std::string> messages;
  dvd_logger_cb cb{collect};
  dvd_reader_t* dvd = DVDOpen2(&messages, &cb, videoTs.c_str());
  if (!dvd) return {"open failed"};
  // Opening a folder looks for the drive it is mounted from; that is not about the files.
  messages.clear();
  for (int i = 0; i <= titleSets; ++i) {
    ifo_handle_t* ifo = ifoOpen(dvd, i);
    if (!ifo)
      messages.push_back("open failed: IFO " + std::to_string(i));
    else
      ifoClose(ifo);
  }
  DVDClose(dvd);
  return messages;
}

std::string ProbeVideo(const std::string& file)
{
  return Shell("ffprobe -v error -select_streams v:0 -show_entries "
               "stream=codec_name,width,height,sample_aspect_ratio,avg_frame_rate,has_b_frames -of "
               "default=noprint_wrappers=1 '" +
               file + "'");
}

} // namespace qv::test
