// The user's subtitle text styles through the built program: a subtitle file beside a video
// and a text track inside a Matroska file are drawn with the styles of the settings (the
// default style set to the top centre, or given a wide bottom margin) and with a style edited
// for the file in a saved project. The sub-pictures' display areas are read straight from the
// VOB's packs, each unit's control sequence walked to its display area command.
#include "common/media_fixture.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "convert_support.h"
#include "headless_job_support.h"
#include "program_run.h"
#include "project/dvd_project.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Two seconds of 16:9 pictures with sound (clip.mp4), one subtitle event beside it (clip.srt),
// and the same three in one Matroska file (track.mkv), whose name the subtitle file does not
// follow.
std::string Fixtures()
{
  static const std::string folder = MakeFixtureFolder(MediaDir(), "subtitle_style", [](const std::string& f) {
    std::ofstream(f + "/clip.srt") << "1\n00:00:00,500 --> 00:00:01,500\nA styled line\n";
    int status = -1;
    Shell("cd '" + f +
              "' && ffmpeg -y -v error -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
              "sine=f=440:r=48000 -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac clip.mp4 "
              "&& ffmpeg -y -v error -i clip.mp4 -i clip.srt -map 0 -map 1 -c:v copy -c:a copy -c:s srt "
              "track.mkv",
          &status);
    return status == 0;
  });
  return folder;
}

// A unit's display area, edges included, as its SET_DAREA command gives it.
struct Area
{
  int x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

std::ostream& operator<<(std::ostream& out, const Area& a)
{
  return out << "x " << a.x1 << "-" << a.x2 << ", y " << a.y1 << "-" << a.y2;
}

int Be16(const std::vector<std::uint8_t>& b, std::size_t i)
{
  return i + 1 < b.size() ? b[i] << 8 | b[i + 1] : -1;
}

// The display area of a whole unit; none when its control sequences give none.
std::optional<Area> AreaOf(const std::vector<std::uint8_t>& unit)
{
  const int size = Be16(unit, 0);
  for (int at = Be16(unit, 2), sequences = 0; at >= 4 && at + 4 <= size && sequences < 16; ++sequences) {
    for (std::size_t i = std::size_t(at) + 4; i < std::size_t(size) && unit[i] != 0xFF;) {
      const std::uint8_t cmd = unit[i++];
      if (cmd == 0x05 && i + 6 <= std::size_t(size))
        return Area{unit[i] << 4 | unit[i + 1] >> 4, (unit[i + 1] & 15) << 8 | unit[i + 2],
                    unit[i + 3] << 4 | unit[i + 4] >> 4, (unit[i + 4] & 15) << 8 | unit[i + 5]};
      if (cmd == 0x03 || cmd == 0x04)
        i += 2;
      else if (cmd == 0x06)
        i += 4;
      else if (cmd == 0x07)
        i += std::size_t(std::max(Be16(unit, i), 2));
      else if (cmd > 0x02)
        return std::nullopt;
    }
    const int next = Be16(unit, std::size_t(at) + 2);
    if (next <= at) break;
    at = next;
  }
  return std::nullopt;
}

// The display areas of the units of sub-picture stream 0 (private stream 1, sub-stream 0x20),
// gathered from the PES packets of the VOB's packs.
std::vector<Area> DisplayAreas(const fs::path& vob)
{
  const std::string bytes = ReadFile(vob);
  std::vector<Area> areas;
  std::vector<std::uint8_t> unit;
  for (std::size_t at = 0; at + 2048 <= bytes.size(); at += 2048) {
    const auto* pack = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    if (pack[0] != 0 || pack[1] != 0 || pack[2] != 1 || pack[3] != 0xBA) continue;
    std::size_t pos = 14 + (pack[13] & 7);
    while (pos + 6 <= 2048 && pack[pos] == 0 && pack[pos + 1] == 0 && pack[pos + 2] == 1) {
      const std::size_t body = pos + 6,
                        end = std::min<std::size_t>(2048, body + (pack[pos + 4] << 8 | pack[pos + 5]));
      if (pack[pos + 3] == 0xBD && body + 3 < end) {
        const std::size_t payload = body + 3 + pack[body + 2];
        if (payload < end && pack[payload] == 0x20) {
          unit.insert(unit.end(), pack + payload + 1, pack + end);
          const int size = Be16(unit, 0);
          if (size >= 4 && unit.size() >= std::size_t(size)) {
            unit.resize(std::size_t(size));
            if (const auto a = AreaOf(unit)) areas.push_back(*a);
            unit.clear();
          }
        }
      }
      pos = end;
    }
  }
  return areas;
}

enum class Source
{
  FileBeside,    // clip.mp4, clip.srt beside it
  MatroskaTrack, // track.mkv's own text track
};

enum class Style
{
  TopCentre,       // the settings' default style aligned to the top centre
  BottomMargin200, // the settings' default style with a 200-pixel margin
  EditedInProject, // default settings; the file's style set to the top centre in a saved project
};

struct Row
{
  Source source;
  Style style;
};

std::string Describe(const Row& r)
{
  static const char* sources[] = {"FileBeside", "MatroskaTrack"};
  static const char* styles[] = {"TopCentre", "BottomMargin200", "EditedInProject"};
  return std::string(sources[int(r.source)]) + "_" + styles[int(r.style)];
}

std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
  return Describe(info.param);
}

fs::path Scratch()
{
  static const fs::path p = ProcessScratch("subtitle_style_");
  return p;
}

class SubtitleStyle : public ::testing::TestWithParam<Row>, protected HeadlessJob
{
protected:
  static void SetUpTestSuite() { StartProcess(Scratch()); }

  // A project of the source saved by the program's own job, its file's default text style set
  // to the top centre as the tree's style editor does.
  std::string SavedProject(const std::string& source)
  {
    Reset(TestFolder("job"));
    TMainJob job(settings, services);
    if (job.AddFiles({source}) != 1 || job.Project().Count() != 1) return {};
    Tinput_titleset& ts = *job.Project().Segment(0);
    Tinput_file* styled = nullptr;
    for (int i = 0; i < ts.FileSet.Count(); ++i)
      if (Tinput_file* f = ts.FileSet.Files(i); f && f->TypeSettings.Count() > 0) styled = f;
    if (!styled) return {};
    TTypeSettingEntry* style = styled->TypeSettings.GetDefaultSetting();
    style->SetField(style->Align, STTA_TOPCENTER);
    const std::string file = (TestFolder() / "styled.Quivproj").string();
    return job.SaveProject(file) ? file : std::string();
  }
};

TEST_P(SubtitleStyle, SubPicturesStandWhereTheStyleSays)
{
  const Row row = GetParam();
  const std::string folder = Fixtures();
  ASSERT_FALSE(folder.empty());
  std::string input = folder + (row.source == Source::FileBeside ? "/clip.mp4" : "/track.mkv");
  if (row.style == Style::EditedInProject) {
    input = SavedProject(input);
    ASSERT_FALSE(input.empty());
  }
  const fs::path work = TestFolder("work");
  const ProgramRun run =
      RunProgramWithSettings(Describe(row), "file='" + input + "' burn=false auto=true overwrite=true close",
                             [&](TLumveroSettings& s) {
                               s.TvFmt_Video_Standard = vs_forcepal;
                               s.menu_template_name.clear();
                               s.SetGen_Workingfolder(work.string());
                               TTypeSettingEntry* style = s.Stt_TypeSettings.GetDefaultSetting();
                               if (row.style == Style::TopCentre) style->Align = STTA_TOPCENTER;
                               if (row.style == Style::BottomMargin200) style->VertMargin = 200;
                             });
  ASSERT_EQ(run.status, 0) << run.out;

  const std::vector<Area> areas = DisplayAreas(run.dvd / "VIDEO_TS" / "VTS_01_1.VOB");
  ASSERT_FALSE(areas.empty()) << "no sub-picture on the disc";
  for (const Area& a : areas) {
    if (row.style == Style::BottomMargin200) {
      // The text's lowest line ends 200 lines above the 576-line frame's bottom (its outline
      // and shadow a few lines lower).
      EXPECT_NEAR(a.y2, 576 - 200, 12) << a;
    } else {
      EXPECT_LT(a.y1, 576 / 4) << a << ": not at the top";
      EXPECT_NEAR(a.x1 + a.x2, 720, 40) << a << ": not centred";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, SubtitleStyle,
                         ::testing::Values(Row{Source::FileBeside, Style::TopCentre},
                                           Row{Source::FileBeside, Style::BottomMargin200},
                                           Row{Source::FileBeside, Style::EditedInProject},
                                           Row{Source::MatroskaTrack, Style::TopCentre},
                                           Row{Source::MatroskaTrack, Style::BottomMargin200},
                                           Row{Source::MatroskaTrack, Style::EditedInProject}),
                         RowName);

} // namespace
} // namespace qv::test
