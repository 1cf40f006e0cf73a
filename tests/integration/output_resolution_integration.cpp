// The "DVD Resolution" setting through the built program without a display: every frame size
// the title set declares is the one its pictures have. For each resolution (and the automatic
// choice by the source's size), PAL and NTSC, a 4:3 and a 16:9 source, the disc must agree with
// itself: the title's VOB and the menu's VOB as ffprobe decodes them, the title set's IFO by
// its bytes, and the program's own log line. 16:9 exists only at full width; the
// menus stay at full size whatever the titles' resolution.
#include "common/shell.h"
#include "common/test_folder.h"
#include "convert_support.h"
#include "program_run.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

struct Source
{
  const char* name;
  int width, height;
};

constexpr Source kSmall{"small", 320, 240};
constexpr Source kNarrow{"narrow", 640, 480}; // 4:3
constexpr Source kWide{"wide", 1280, 720};    // 16:9

// One second of the source's size with sound, square pixels, made once.
std::string SourceFile(const Source& s)
{
  const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
  return MakeMedia("resolution_" + size + ".mp4", "-f lavfi -i testsrc2=size=" + size +
                                                      ":rate=25 -f lavfi -i sine=f=440:r=48000 -t 1 "
                                                      "-c:v libx264 -pix_fmt yuv420p -c:a aac");
}

// What a disc's parts say about its title set's pictures.
struct Frame
{
  int width = 0, height = 0;
  std::string aspect; // "4:3" or "16:9"
  bool operator==(const Frame&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Frame& f)
{
  return out << f.width << "x" << f.height << " " << f.aspect;
}

// The first video stream of a VOB as FFmpeg's decoder sees it.
Frame ProbeFrame(const fs::path& vob)
{
  const std::string out = ProbeVideo(vob.string());
  Frame f;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(width=(\d+))"))) f.width = std::stoi(m[1]);
  if (std::regex_search(out, m, std::regex(R"(height=(\d+))"))) f.height = std::stoi(m[1]);
  if (std::regex_search(out, m, std::regex(R"(display_aspect_ratio=(\S+))"))) f.aspect = m[1];
  return f;
}

// Two bytes of video attributes as dvdauthor writes them too: the standard in bits 5-4 and the
// shape in bits 3-2 of the first, the frame size in bits 4-3 of the second. (libdvdread 6.1
// reads the frame size two bits lower, which gives 352 for a 704-wide title set.)
Frame FromAttributes(unsigned char first, unsigned char second)
{
  static const int widths[4] = {720, 704, 352, 352};
  const int size = (second >> 3) & 3, full = ((first >> 4) & 3) == 1 ? 576 : 480;
  const int shape = (first >> 2) & 3;
  return {widths[size], size == 3 ? full / 2 : full, shape == 3 ? "16:9" : shape == 0 ? "4:3" : "?"};
}

// Title set 1's IFO: the video attributes of its titles (at 0x200) and of its menus (0x100).
std::pair<Frame, Frame> ReadIfoFrames(const fs::path& videoTs)
{
  const std::string ifo = ReadFile(videoTs / "VTS_01_0.IFO");
  if (ifo.size() < 0x202) return {};
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(ifo[at]); };
  return {FromAttributes(byte(0x200), byte(0x201)), FromAttributes(byte(0x100), byte(0x101))};
}

// The program's line about the title set's output.
Frame LoggedFrame(const std::string& out)
{
  std::smatch m;
  Frame f;
  if (std::regex_search(
          out, m, std::regex(R"(OUTPUT ==> Resolution: [A-Z0-9 ]+ \[(\d+)\*(\d+)\].*Aspect ratio: (\S+))"))) {
    f.width = std::stoi(m[1]);
    f.height = std::stoi(m[2]);
    f.aspect = m[3];
  }
  return f;
}

struct Row
{
  EOutputResolutionMode mode;
  bool pal;
  Source source;
  Frame want;
};

std::string Describe(const Row& r)
{
  static const char* modes[] = {"FullD1", "BroadcastD1", "HalfD1", "SIF", "Automatic"};
  return std::string(modes[r.mode]) + "_" + (r.pal ? "PAL" : "NTSC") + "_" + r.source.name;
}

void PrintTo(const Row& r, std::ostream* out)
{
  *out << Describe(r);
}

std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
  return Describe(info.param);
}

class OutputResolution : public ::testing::TestWithParam<Row>
{
};

TEST_P(OutputResolution, TheDiscAgreesWithItself)
{
  const Row& row = GetParam();
  const std::string file = SourceFile(row.source);
  ASSERT_FALSE(file.empty());
  const std::string name = Describe(row);
  const fs::path work = TestFolder("work");
  const ProgramRun run = RunProgramWithSettings(
      name, "file='" + file + "' burn=false auto=true overwrite=true close", [&](TLumveroSettings& s) {
        s.img_output_resolution = row.mode;
        s.TvFmt_Video_Standard = row.pal ? vs_forcepal : vs_forcentsc;
        s.TvFmt_TV_Screen = tvs_automatic;
        s.menu_template_name = "Plain Text";
        s.SetGen_Workingfolder(work.string());
      });
  ASSERT_EQ(run.status, 0) << run.out;
  const fs::path videoTs = run.dvd / "VIDEO_TS";

  EXPECT_EQ(LoggedFrame(run.out), row.want) << "the log";
  const auto [titles, menus] = ReadIfoFrames(videoTs);
  EXPECT_EQ(titles, row.want) << "the IFO's titles";
  EXPECT_EQ(ProbeFrame(videoTs / "VTS_01_1.VOB"), row.want) << "the title's pictures";
  // Menus are always drawn at full size, in the title set's shape.
  const Frame menu{720, row.pal ? 576 : 480, row.want.aspect};
  EXPECT_EQ(menus, menu) << "the IFO's menus";
  EXPECT_EQ(ProbeFrame(videoTs / "VTS_01_0.VOB"), menu) << "the menu's pictures";
}

// The frame each resolution gives; 16:9 only where the source is wide and the frame full width.
Frame Want(int width, bool pal, bool sif, bool wideSource)
{
  const int full = pal ? 576 : 480;
  return {width, sif ? full / 2 : full, wideSource && width >= 704 ? "16:9" : "4:3"};
}

std::vector<Row> Rows()
{
  std::vector<Row> rows;
  for (const bool pal : {true, false})
    for (const Source& s : {kNarrow, kWide}) {
      const bool wide = s.width * 9 == s.height * 16;
      rows.push_back({ORM_FULL_D1, pal, s, Want(720, pal, false, wide)});
      rows.push_back({ORM_BROADCAST_D1, pal, s, Want(704, pal, false, wide)});
      rows.push_back({ORM_HALF_D1, pal, s, Want(352, pal, false, wide)});
      rows.push_back({ORM_SIF, pal, s, Want(352, pal, true, wide)});
      // Wider than 704 gives full width, up to 704 broadcast width.
      rows.push_back({ORM_AUTOMATIC, pal, s, Want(s.width > 704 ? 720 : 704, pal, false, wide)});
    }
  // Up to 352 wide and no taller than the standard's half height: SIF.
  for (const bool pal : {true, false})
    rows.push_back({ORM_AUTOMATIC, pal, kSmall, Want(352, pal, true, false)});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Modes, OutputResolution, ::testing::ValuesIn(Rows()), RowName);

} // namespace
} // namespace qv::test
