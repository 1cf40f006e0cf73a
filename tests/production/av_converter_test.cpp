// The conversion driver: its rate and size rules, and whole builds run over stand-in stages
// that record what the multiplexer would, so the driver's decisions show in the IFO files.
#include "production/av_converter.h"

#include "common/file_size_limit.h"
#include "common/log_capture.h"
#include "common/media_fixture.h"
#include "dvdvideo/support/ifo_fixture_support.h"
#include "foundation/log_component.h"
#include "input/ffmpeg_binding.h"
#include "platform/file_replace.h"
#include "production/dvd_build.h"
#include "production/encoder_feed.h"
#include "production/menu_builder.h"
#include "production/menu_snapshot.h"
#include "production/mux_title_set_support.h"
#include "production/video_frame_encoder.h"
#include "project/dvd_project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace qv {
namespace {

namespace fs = std::filesystem;

// Audio is always taken off the room for video, while the size of the originals counts only when
// they go on the disc too. The last step shows the lower bound: 100000000 - 14680064 is less than
// the 500000000 bytes of audio, and the answer is 0, not a negative size.
TEST(AvConverter, SizeLeftForVideo)
{
  AvConverter c;
  EXPECT_EQ(c.size_left_for_video(), 4508876800 - 14680064);
  TConversionTitleSet t;
  t.logical_size = 1000000;
  t.output_audio_size = 500000000;
  c.titlesets.push_back(t);
  EXPECT_EQ(c.size_left_for_video(), 4508876800 - 14680064 - 500000000);
  c.Include_original_in_project = true;
  EXPECT_EQ(c.size_left_for_video(), 4508876800 - 14680064 - 500000000 - 1000000);
  c.project_size = 100000000;
  EXPECT_EQ(c.size_left_for_video(), 0);
}

TEST(AvConverter, RateSetters)
{
  struct Case
  {
    // Bit rates of the title set's sound and sub-pictures, and the video rate asked for; the next
    // line holds the ceiling and the rate expected from them.
    std::int64_t audio, stt, request;
    std::int32_t max, rate;
  };
  // The ceiling is 9200000 less audio and sub-pictures, and the rate may reach 96 percent of it.
  // With 192000 of audio the ceiling is 9008000, so a request of 9500000 becomes 8647680 while
  // 8000000 passes unchanged. Without audio the limit is 8832000: 8674797 stays, but 9018101 is
  // cut although it lies under the ceiling itself.
  const Case cases[] = {
      {192000, 0, 8000000, 9008000, 8000000},
      {192000, 0, 9500000, 9008000, 8647680},
      {0, 0, 8674797, 9200000, 8674797},
      {0, 0, 9018101, 9200000, 8832000},
      // Sub-pictures take their share of the multiplex like audio does.
      {192000, 16000, 9500000, 8992000, 8632320},
  };
  for (const auto& k : cases) {
    AvConverter c;
    TConversionTitleSet t;
    t.output_audio_bitrate = k.audio;
    t.output_stt_bitrate = k.stt;
    c.titlesets.push_back(t);
    // The ceiling needs the current title set, which only a build sets; reach it the way
    // the build does, through a one-title-set run that never encodes.
    struct NoStages : IConversionStages
    {
      std::int64_t request;
      bool ReopenInputs(AvConverter&, int, std::string&) override { return true; }
      bool OpenOutput(AvConverter& cnv, int, int, tmux_titleset&) override
      {
        // The setter is called here because the driver has made the title set current by the time
        // it opens the output. Answering false then ends the run before any transcoding.
        cnv.Setvideo_bit_rate(request);
        return false;
      }
      int TranscodeTitle(AvConverter&, int, int) override { return 0; }
      std::int64_t GeneratedDuration(AvConverter&, int) override { return 0; }
      void CloseInputs(AvConverter&) override {}
    } stages;
    stages.request = k.request;
    c.stages = &stages;
    // The name is never opened, since ReopenInputs above accepts it unseen.
    c.titlesets[0].files = {"x"};
    c.SetWorking_folder(test::TestFolder("cnv_rates").string());
    // The result is not checked: the run is cut short on purpose, and only the rates it leaves
    // behind matter.
    c.Build_DVD_sync();
    EXPECT_EQ(c.video_rc_max_rate(), k.max) << k.request;
    EXPECT_EQ(c.video_bit_rate(), k.rate) << k.request;
    EXPECT_EQ(c.video_bit_rate_tolerance(), k.max);
    EXPECT_EQ(c.video_rc_min_rate(), 0);
  }

  // Outside a build no title set is current, so the plain limit of 9200000 applies.
  AvConverter c;
  c.Setvideo_rc_max_rate(10000000);
  EXPECT_EQ(c.video_rc_max_rate(), 9200000);
  c.Setvideo_rc_min_rate(-5);
  EXPECT_EQ(c.video_rc_min_rate(), 0);
  c.Setvideo_rc_max_rate(3000000);
  // A minimum above the maximum pulls the maximum up with it, from 3000000 to 4000000, so the pair
  // never stands in the wrong order.
  c.Setvideo_rc_min_rate(4000000);
  EXPECT_EQ(c.video_rc_max_rate(), 4000000);
  c.Setvideo_qmin(3);
  // The quantiser limit is kept in FFmpeg's lambda units as well: 3 x 118 (FF_QP2LAMBDA) = 354.
  EXPECT_EQ(c.video_lmin(), 354);
}

TEST(AvConverter, TheEncoderReachesTheRateTheRuleAsksFor)
{
  // Two seconds of a detailed, moving, but not noisy picture at the DVD size: a short title on
  // an empty disc, where the rule asks for as much as the DVD allows.
  const std::string raw = test::MakeMediaFile(test::DvdMediaDir(), "rate_testsrc2_720x576.yuv",
                                              "-f lavfi -i testsrc2=size=720x576:rate=25 -t 2 "
                                              "-pix_fmt yuv420p -f rawvideo");
  ASSERT_FALSE(raw.empty());
  AvConverter cnv;
  // The request is worked out from the title's length in microseconds and the space left; the
  // setter then limits it, so the test below compares with the rate as set, not as asked.
  cnv.Setvideo_bit_rate(TitlesetBitRateRequest(2'000'000, cnv.size_left_for_video()));
  TVideoEncoderOptions o = cnv.video_options();
  o.b_frames = 2;
  TVideoOutputRequest request;
  request.wide = true;
  const TVideoOutputPlan plan = PlanVideoOutput(request);
  TVideoFrameEncoder enc;
  std::string error;
  ASSERT_TRUE(enc.Open(o, plan, TVideoStreamSetup{}, error)) << error;
  std::int64_t bytes = 0;
  // Set before the first picture is fed, because packets come out during feeding as well as from
  // Flush.
  enc.OnPacket = [&](TEncodedPacket&& p) { bytes += std::int64_t(p.data.size()); };
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = 720;
  f->height = 576;
  // The buffer's rows may be longer than the picture's, so the file is read row by row to each
  // line's start and not in one block.
  ASSERT_EQ(av_frame_get_buffer(f, 32), 0);
  std::ifstream in(raw, std::ios::binary);
  int frames = 0;
  for (;; ++frames) {
    // Plane 0 has 576 rows of 720 bytes, planes 1 and 2 have 288 rows of 360.
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < (p ? 288 : 576); ++y)
        in.read(reinterpret_cast<char*>(f->data[p] + std::ptrdiff_t(y) * f->linesize[p]), p ? 360 : 720);
    // The file's end shows as a failed read, so the 51st round stops here before feeding and the
    // count stays at 50.
    if (!in) break;
    // 25 pictures a second are 40000 microseconds apart.
    test::FeedPicture(enc, frames * 40'000LL, *f);
  }
  // The encoder holds pictures back to reorder B frames; without the flush their bytes would be
  // missing from the sum.
  enc.Flush();
  av_frame_free(&f);
  ASSERT_EQ(frames, 50);
  // 50 frames at 25 a second make 2 seconds, so this is the mean rate in bits per second.
  const double reached = double(bytes) * 8.0 / (frames / 25.0);
  EXPECT_GT(reached, 0.85 * cnv.video_bit_rate()) << "asked " << cnv.video_bit_rate();
}

TEST(DvdBuild, FrameDivisor)
{
  struct Case
  {
    double rate;
    bool pal;
    int divisor;
    bool denied;
  };
  // Rates of about twice the target are halved: 50 to 25 for PAL, 59.94 to 29.97 for NTSC. Slower
  // ones such as 15 and 19 are left undivided. Among these cases pulldown stays allowed just for
  // the film rates, 24 with PAL and 23.976 with NTSC.
  const Case cases[] = {{24, true, 1, false},
                        {50, true, 2, true},
                        {25, true, 1, true},
                        {15, true, 1, true},
                        {24000.0 / 1001, false, 1, false},
                        {60000.0 / 1001, false, 2, true},
                        {30000.0 / 1001, false, 1, true},
                        {19, false, 1, true}};
  for (const auto& k : cases) {
    auto c = ChooseFrameDivisor(k.rate, k.pal);
    EXPECT_EQ(c.divisor, k.divisor) << k.rate;
    EXPECT_EQ(c.pulldown_denied, k.denied) << k.rate;
  }
}

TEST(AvConverter, StageTimersAndEngineLog)
{
  AvConverter c;
  // With nothing timed there is no total to share out, and the report is empty instead of a row of
  // zeros.
  EXPECT_EQ(c.chrono_report(), "");
  c.chrono_start(AOP_ENCODE_VIDEO);
  // Makes sure the timed span is not zero; as the one stage measured it must then hold all of the
  // time, whatever its real length.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  c.chrono_stop(AOP_ENCODE_VIDEO);
  EXPECT_EQ(c.chrono_report(), "Demux:0.0%, decode 0.0% (V:0.0% A:0.0% S:0.0%), process 0.0% (V:0.0% A:0.0% "
                               "S:0.0%), encode 100.0% (V:100.0% A:0.0% S:0.0%), mux:0.0%");

  std::string file = (test::TestFolder() / "engine_test.log").string();
  AvConverter::ResetEngineLog();
  // An empty message does not count as content: saving succeeds but creates no file.
  AvConverter::EngineLogAppend("");
  EXPECT_TRUE(AvConverter::SaveEngineLog(file));
  EXPECT_FALSE(fs::exists(file));
  // One message is cut at 4096 bytes. The next is still added whole, so the limit is per message
  // and not for the log: 4096 + 4.
  std::string big(5000, 'x');
  AvConverter::EngineLogAppend(big.c_str());
  AvConverter::EngineLogAppend("end\n");
  ASSERT_TRUE(AvConverter::SaveEngineLog(file));
  EXPECT_EQ(fs::file_size(file), 4096u + 4u);
  // A log that cannot be written (a full disk) leaves the one before it whole.
  AvConverter::EngineLogAppend("more\n");
  {
    // Lives in a block of its own, so the limit holds for this one save and not for the checks
    // after it.
    test::TinyFileSizeLimit full;
    EXPECT_FALSE(AvConverter::SaveEngineLog(file));
  }
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 4096u + 4u);
  // The engine log belongs to the class, not to a converter, so text left in it would show up in
  // later tests.
  AvConverter::ResetEngineLog();
}

TEST(AvConverter, LibraryMessagesKeepReachingTheProgramLog)
{
  ASSERT_TRUE(InitFFmpegLibraries(true, true));
  test::LogCapture log;
  {
    // The inner block destroys the converter before the third message is sent, so that message
    // shows whether the library's log still has a valid receiver.
    AvConverter c;
    // Every conversion start sets the engine log, on or off.
    c.SetLog_Engine_Messages(false);
    av_log(nullptr, AV_LOG_WARNING, "decoder warning %d\n", 1);
    c.SetLog_Engine_Messages(true);
    av_log(nullptr, AV_LOG_WARNING, "decoder warning %d\n", 2);
  }
  // And after the converter is gone.
  av_log(nullptr, AV_LOG_ERROR, "decoder warning %d\n", 3);
  // Exactly one each: none is lost while the engine log is off, and none is doubled while it is
  // on.
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(log.count_containing("decoder warning " + std::to_string(n)), 1) << n;
  AvConverter::ResetEngineLog();
}

// Stages that "encode" a title set of 2 s as the multiplexer would record it, one packet at a
// time through the driver's check point.
class FakeStages : public IConversionStages
{
public:
  std::string dir;
  std::vector<std::string> present; // inputs that exist
  // How many times each pass asks the driver's check point, and so how many chances it has to
  // pause or cancel.
  int packets = 20;
  // Runs just before the check point of the same packet, so a pause or cancel made in it takes
  // effect at that packet.
  std::function<void(int packet)> onPacket;
  int passes = 0;
  std::vector<std::string>* trace = nullptr; // what happened, in order
  bool menus_ok = true;
  // The video rate the last menu build was given; 0 means no menu was built.
  int menu_rate = 0;
  std::function<void(AvConverter&, TAdvanced_menu_encoder&)> onMenus;

  bool ReopenInputs(AvConverter& cnv, int ts, std::string& failed) override
  {
    // Inputs are looked up by name only, and the first one not listed is handed back as the reason
    // for the failure.
    for (auto& f : cnv.titlesets[std::size_t(ts)].files)
      if (std::find(present.begin(), present.end(), f) == present.end()) {
        failed = f;
        return false;
      }
    return true;
  }
  bool OpenOutput(AvConverter&, int, int, tmux_titleset& mux) override
  {
    // Kept for TranscodeTitle, which fills it in through this pointer; the driver owns it and must
    // open the output first.
    current = &mux;
    return true;
  }
  int TranscodeTitle(AvConverter& cnv, int ts, int pass) override
  {
    // Counted on entry, so a pass that is cancelled halfway still counts.
    ++passes;
    for (int p = 0; p < packets; ++p) {
      if (onPacket) onPacket(p);
      // A cancel answers 0 like a finished pass: the driver knows of it from its own state, and a
      // negative answer is kept for real failures.
      if (cnv.CheckPoint()) return 0;
    }
    // The first of two passes only gathers statistics, so it records no sectors and writes no VOB.
    // A single pass has to arrive under another number than 1, or its title set would stay empty.
    if (pass == 1) return 0;
    test::FillTitleSet(*current, {current->Pal(), {{2, 2}}, 4000});
    // 16000 sectors of 2048 bytes are 32768000 bytes; the full-disc tests set their project size
    // by this number.
    current->ending_lba = current->video_sector_count = 4 * 4000;
    char name[32];
    std::snprintf(name, sizeof name, "/VTS_%.2d_1.VOB", ts + 1);
    // The file's length must agree with the sectors just recorded; its content is zeros, as these
    // tests read the IFO files and not the video.
    test::WriteBytes(dir + name, std::vector<std::uint8_t>(std::size_t(current->ending_lba) * 2048, 0));
    return 0;
  }
  std::int64_t GeneratedDuration(AvConverter& cnv, int ts) override
  {
    return cnv.titlesets[std::size_t(ts)].duration;
  }
  void CloseInputs(AvConverter&) override {}
  bool BuildMenuVobs(AvConverter& cnv, TAdvanced_menu_encoder& menus) override
  {
    if (onMenus) onMenus(cnv, menus);
    // Domain 0 is the title menu and 1 upwards are the title sets' own menus; -1 would show a
    // builder that was given no multiplexer.
    if (trace)
      trace->push_back("menu VOB of domain " + std::to_string(menus.mux ? menus.mux->titleset_number : -1) +
                       " from PGC " + std::to_string(menus.Starting_PGC()));
    menu_rate = menus.video_bit_rate();
    menus.generated_duration = 1000000;
    // One report per menu VOB, already complete, so a test can match the number of reports with
    // the number of VOBs.
    if (menus.OnConversionProgress) menus.OnConversionProgress(menus, nullptr, 65536, 65536);
    return menus_ok;
  }

private:
  tmux_titleset* current = nullptr;
};

struct BuildRun
{
  AvConverter cnv;
  FakeStages stages;
  std::string work;
  // Atomic because the build may run on the converter's worker thread while the test reads the
  // counts.
  std::atomic<int> starts{0}, ends{0};

  explicit BuildRun(const std::string& name, int titleSets = 1)
  {
    work = test::TestFolder("cnv_" + name).string();
    // What an earlier run left in the folder could pass for output of this one.
    fs::remove_all(work);
    cnv.SetWorking_folder(work);
    stages.dir = work + "/VIDEO_TS";
    // Three names, so a run may have up to three title sets before an input counts as missing.
    stages.present = {"a.mkv", "b.mkv", "c.mkv"};
    cnv.stages = &stages;
    for (int i = 0; i < titleSets; ++i) {
      TConversionTitleSet t;
      t.duration = 2000000;
      // Title set 0 reads a.mkv, 1 reads b.mkv and so on, matching the names listed as present.
      t.files = {std::string(1, char('a' + i)) + ".mkv"};
      cnv.titlesets.push_back(t);
    }
    cnv.OnConversionStart = [this](AvConverter&) { ++starts; };
    cnv.OnConversionEnd = [this](AvConverter&) { ++ends; };
  }
  // The disc's main IFO file serves as the sign that a build got through to writing its
  // navigation.
  bool ifo() const { return fs::exists(work + "/VIDEO_TS/VIDEO_TS.IFO"); }
};

TEST(AvConverter, BuildWritesAPlayableFolder)
{
  BuildRun r("ok", 2);
  // One pass for the first title set and two for the second give the 3 passes counted below; the
  // second is also NTSC, so both standards meet on one disc.
  r.cnv.titlesets[1].pass_count = 2;
  r.cnv.titlesets[1].pal = false;
  ASSERT_TRUE(r.cnv.Build_DVD_sync());
  EXPECT_EQ(r.cnv.Cancel_state(), CANCEL_NONE);
  EXPECT_EQ(r.starts, 1);
  EXPECT_EQ(r.ends, 1);
  EXPECT_EQ(r.stages.passes, 3);
  EXPECT_FALSE(fs::exists(r.work + "/MENU_SNAPS"));
  // The folder is read back through a DVD reader, and each complaint the reader makes fails the
  // test, even if the title count is right.
  test::DvdRead dvd(r.work + "/VIDEO_TS");
  test::IfoHandle vmg(dvd.reader(), 0);
  ASSERT_NE(vmg.ifo, nullptr);
  EXPECT_EQ(vmg.ifo->tt_srpt->nr_of_srpts, 2);
  for (auto& m : dvd.messages)
    ADD_FAILURE() << m;
}

TEST(AvConverter, CancelAndFailureOutcomes)
{
  {
    SCOPED_TRACE("a missing input");
    BuildRun r("missing");
    r.stages.present = {};
    EXPECT_FALSE(r.cnv.Build_DVD_sync());
    EXPECT_EQ(r.cnv.Cancel_state(), CANCEL_FAILURE);
    // The end notice comes for a failed build too, so whoever waits for it is not left hanging.
    EXPECT_EQ(r.ends, 1);
    EXPECT_EQ(r.stages.passes, 0);
  }
  {
    SCOPED_TRACE("cancel while paused, mid-pass, on the worker");
    BuildRun r("cancel");
    // Set on the worker and polled by the test thread.
    std::atomic<bool> reached{false};
    r.stages.onPacket = [&](int p) {
      if (p == 5) {
        // Packet 5 of 20 is in the middle of the pass; the check point right after this handler is
        // where the worker stops.
        r.cnv.SetPaused(true);
        reached = true;
      }
    };
    r.cnv.Async_create_dvd();
    while (!reached)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A second start while the first runs does nothing.
    r.cnv.Async_create_dvd();
    // Gives a worker that ignored the pause time to finish its remaining packets, which would show
    // as an end notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(r.ends, 0) << "the worker must wait while paused";
    // The cancel has to wake the paused worker, or Wait below would never return.
    r.cnv.Cancel();
    r.cnv.Wait();
    EXPECT_EQ(r.cnv.Cancel_state(), CANCEL_USER);
    // Still one start: the second Async_create_dvd was ignored and did not queue another build.
    EXPECT_EQ(r.starts, 1);
    EXPECT_EQ(r.ends, 1);
    EXPECT_FALSE(r.ifo());
    EXPECT_FALSE(r.cnv.Converting());
  }
  {
    SCOPED_TRACE("a transcode failure");
    BuildRun r("fails");
    struct Failing : FakeStages
    {
      // A negative answer with no reason given is enough to fail the build.
      int TranscodeTitle(AvConverter&, int, int) override { return -1; }
    } failing;
    // BuildRun has set up its own stages; the replacement needs the same folder and inputs before
    // it takes their place.
    failing.dir = r.stages.dir;
    failing.present = r.stages.present;
    r.cnv.stages = &failing;
    EXPECT_FALSE(r.cnv.Build_DVD_sync());
    EXPECT_EQ(r.cnv.Cancel_state(), CANCEL_FAILURE);
    EXPECT_FALSE(r.ifo());
  }
}

// Error lines of the process log written while it exists.
class ErrorLines
{
public:
  ErrorLines()
  {
    log_.SetOnLogAdded([this](TCustomLog&, const TLogRecord& r) {
      // The unlocalised text is preferred, so comparisons do not depend on the language of the
      // messages; the other is used when there is none.
      if (r.Kind == LK_ERROR) lines_.push_back(r.Unlocalised.empty() ? r.localised : r.Unlocalised);
    });
    log_.Start();
  }
  std::vector<std::string> lines()
  {
    // Records reach the handler only when notifications are processed, so this must come before
    // the lines are read.
    log_.ProcessNotifications();
    return lines_;
  }

private:
  TCustomLog log_;
  std::vector<std::string> lines_;
};

TEST(AvConverter, AnEncoderErrorIsTheBuildsFailureMessage)
{
  // The loop stops on the encoder's error, or hands its reason to the driver itself.
  struct Throwing : FakeStages
  {
    int TranscodeTitle(AvConverter&, int, int) override
    {
      // Thrown through the driver, which has to catch it and take the text as the failure message.
      throw EVideoEncodeError("The second pass submitted 12 pictures, the first 13");
    }
  };
  struct Reporting : FakeStages
  {
    int TranscodeTitle(AvConverter& cnv, int, int) override
    {
      // The reason is given first and the failing answer follows; the driver must keep this text
      // and not put a general one over it.
      cnv.Fail("Video encoding failed");
      return -1;
    }
  };
  Throwing throwing;
  Reporting reporting;
  const std::pair<FakeStages*, std::string> cases[] = {
      {&throwing, "The second pass submitted 12 pictures, the first 13"},
      {&reporting, "Video encoding failed"}};
  for (const auto& [stages, message] : cases) {
    SCOPED_TRACE(message);
    // Created before the build starts, since it sees just the errors logged while it exists.
    ErrorLines errors;
    BuildRun r("encoder_error", 2);
    stages->dir = r.stages.dir;
    stages->present = r.stages.present;
    r.cnv.stages = stages;
    EXPECT_FALSE(r.cnv.Build_DVD_sync());
    EXPECT_EQ(r.cnv.Cancel_state(), CANCEL_FAILURE);
    EXPECT_EQ(r.cnv.Failure_message(), message);
    EXPECT_EQ(r.ends, 1);
    EXPECT_FALSE(r.ifo());
    const auto lines = errors.lines();
    // Once and no more, although the error passes through both the stage's report and the driver's
    // own handling.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), message), 1);
    // The next build starts without the last one's reason.
    r.cnv.stages = &r.stages;
    // The same converter is used again with working stages, so a failure state or message carried
    // over would show here.
    EXPECT_TRUE(r.cnv.Build_DVD_sync());
    EXPECT_EQ(r.cnv.Failure_message(), "");
  }
}

TEST(AvConverter, FullDiscBuildsNavigationOnlyOverEncodedTitleSets)
{
  BuildRun r("full", 3);
  // The first title set's 16000 sectors already exceed what is left.
  r.cnv.project_size = 14680064 + 16000LL * 2048 - 1;
  ASSERT_TRUE(r.cnv.Build_DVD_sync());
  // The space left is 16000 x 2048 - 1 bytes, one less than the first title set takes. After it
  // nothing is left, so title sets 2 and 3 are skipped, yet the build succeeds with what it has.
  EXPECT_EQ(r.stages.passes, 1);
  test::DvdRead dvd(r.work + "/VIDEO_TS");
  test::IfoHandle vmg(dvd.reader(), 0);
  ASSERT_NE(vmg.ifo, nullptr);
  EXPECT_EQ(vmg.ifo->tt_srpt->nr_of_srpts, 1);
  // The navigation must count the encoded title sets and not the three in the project, or a player
  // would be sent to files that do not exist.
  EXPECT_EQ(vmg.ifo->vmgi_mat->vmg_nr_of_title_sets, 1);
  EXPECT_FALSE(fs::exists(r.work + "/VIDEO_TS/VTS_02_0.IFO"));
}

// The run files go to the log folder, and only once something is written to them: the DVD
// folder holds nothing a disc would not.
TEST(AvConverter, RunFilesStayOutOfTheDiscFolder)
{
  // The process number keeps test runs side by side from sharing, and deleting, each other's state
  // folder.
  const std::string state = test::DvdMediaDir() + "/run_files_state_" + std::to_string(::getpid());
  fs::remove_all(state);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  const std::string engineLog = state + "/qel/engine.log";
  // Both paths must follow XDG_STATE_HOME as it stands now, not a value remembered from before the
  // test set it.
  EXPECT_EQ(EngineLogPath(), engineLog);
  EXPECT_EQ(fs::path(MultipassStatsPath()).parent_path().string(), state + "/qel");

  for (const bool logging : {false, true}) {
    SCOPED_TRACE(logging ? "engine messages logged" : "engine messages not logged");
    BuildRun r("run_files_" + std::to_string(::getpid()), 2);
    // A two-pass title set is included because that is where a statistics file would come in.
    r.cnv.titlesets[1].pass_count = 2;
    AvConverter::ResetEngineLog();
    r.cnv.SetLog_Engine_Messages(logging);
    // Without this line the log would have no content and no file would appear even with logging
    // on.
    if (logging) AvConverter::EngineLogAppend("[mpeg2video] a codec message\n");
    ASSERT_TRUE(r.cnv.Build_DVD_sync());
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(r.work))
      top.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"AUDIO_TS", "VIDEO_TS"}));
    EXPECT_FALSE(fs::exists(MultipassStatsPath())) << "the statistics go with their title set";
    // The log file exists exactly when messages were logged, so its mere presence means there is
    // something to read.
    EXPECT_EQ(fs::exists(engineLog), logging);
    if (logging) {
      EXPECT_GT(fs::file_size(engineLog), 0u);
    }
    fs::remove_all(r.work);
  }
  AvConverter::ResetEngineLog();
  ::unsetenv("XDG_STATE_HOME");
  fs::remove_all(state);
}

// The two-pass statistics go with their title set, but only the file the first pass made: a
// file of the user's at that name is kept, whether it came during the passes or before.
TEST(AvConverter, OnlyTheStatisticsTheFirstPassMadeAreRemoved)
{
  const std::string state = test::DvdMediaDir() + "/stats_state_" + std::to_string(::getpid());
  fs::remove_all(state);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  struct Case
  {
    const char* what;
    bool made;    // the first pass writes its statistics
    bool swapped; // a file of the user's takes the name during the second pass
    // Whether a file should still stand at the statistics path after the build.
    bool kept;
  };
  const Case cases[] = {
      {"as the first pass left it", true, false, false},
      {"a user's file put at its name meanwhile", true, true, true},
      {"a user's file there, no statistics made", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct StatsStages : FakeStages
    {
      bool made = false, swapped = false;
      int TranscodeTitle(AvConverter& cnv, int ts, int pass) override
      {
        if (pass == 1 && made) {
          // Committed the way a real first pass does it, which is how the driver can tell this
          // file from another one at the same name.
          ReplacingFile stats(MultipassStatsPath(), 0644);
          EXPECT_TRUE(stats.Open() && stats.Write("first pass") && CommitMultipassStats(stats));
        }
        if (pass == 2 && swapped) {
          // Written beside the path and then renamed over it, so the name stays the same but the
          // file behind it is a different one. A check by name alone would delete it.
          const std::string mine = MultipassStatsPath() + ".mine";
          std::ofstream(mine) << "user's";
          fs::rename(mine, MultipassStatsPath());
        }
        // The base class still counts the pass and writes the title set, so the build can succeed.
        return FakeStages::TranscodeTitle(cnv, ts, pass);
      }
    } stages;
    BuildRun r("stats_" + std::to_string(::getpid()));
    stages.dir = r.stages.dir;
    stages.present = r.stages.present;
    stages.made = c.made;
    stages.swapped = c.swapped;
    r.cnv.stages = &stages;
    r.cnv.titlesets[0].pass_count = 2;
    ASSERT_TRUE(r.cnv.Build_DVD_sync());
    EXPECT_EQ(stages.passes, 2);
    EXPECT_EQ(fs::exists(MultipassStatsPath()), c.kept);
    if (c.kept) {
      // Being there is not enough: the content must be untouched too.
      EXPECT_EQ(test::ReadFile(MultipassStatsPath()), "user's");
    }
    // The kept file would otherwise stand in the way of the next case, which expects its own
    // starting state.
    fs::remove(MultipassStatsPath());
    fs::remove_all(r.work);
  }
  ::unsetenv("XDG_STATE_HOME");
  fs::remove_all(state);
}

// A title set that fails (a full disk, say) leaves none of its VOB files: the space comes back
// and nothing half-written looks like a title. Title sets done before it keep theirs.
TEST(AvConverter, AFailedTitleSetLeavesNoPartialOutput)
{
  struct FailsSecond : FakeStages
  {
    int TranscodeTitle(AvConverter& cnv, int ts, int pass) override
    {
      // The first title set is encoded normally, so the failure meets a disc that already holds
      // finished output.
      if (ts == 0) return FakeStages::TranscodeTitle(cnv, ts, pass);
      // Ten sectors stand for the part that was written before the disk filled up.
      test::WriteBytes(dir + "/VTS_02_1.VOB", std::vector<std::uint8_t>(2048 * 10, 0));
      cnv.Fail("File \"" + dir + "/VTS_02_1.VOB\" cannot be written: No space left on device");
      return -1;
    }
  } failing;
  BuildRun r("partial_" + std::to_string(::getpid()), 2);
  failing.dir = r.stages.dir;
  failing.present = r.stages.present;
  r.cnv.stages = &failing;
  EXPECT_FALSE(r.cnv.Build_DVD_sync());
  EXPECT_EQ(r.cnv.Cancel_state(), CANCEL_FAILURE);
  EXPECT_NE(r.cnv.Failure_message().find("No space left on device"), std::string::npos);
  // The clean-up is limited to the failed title set: VTS_01 stays, VTS_02 goes.
  EXPECT_TRUE(fs::exists(r.work + "/VIDEO_TS/VTS_01_1.VOB"));
  EXPECT_FALSE(fs::exists(r.work + "/VIDEO_TS/VTS_02_1.VOB"));
  fs::remove_all(r.work);
}

// A project of title sets with chapter thumbnails at 0 s and 95.5 s, over a template with
// a root page and a title page.
void MenuProject(Tinput_titlesets& p, int titleSets)
{
  static_cast<TLocalized_name*>(p.menu_template.localized_names.Add())->template_name = "Plain";
  for (EMenuStyle style : {MNUS_ROOT, MNUS_TITLE}) {
    auto* page = static_cast<TMenu_Scene*>(p.menu_template.pages.Add());
    page->style = style;
    page->Width = 720, page->Height = 576;
  }
  for (int i = 0; i < titleSets; ++i) {
    auto* ts = static_cast<Tinput_titleset*>(p.Add());
    // Times are in microseconds, so the second chapter at 95500000 lies 95.5 seconds in.
    for (std::int64_t at : {std::int64_t(0), std::int64_t(95500000)}) {
      Tchapter* c = ts->Chapters.Add_New_Chapter(at);
      c->gfx_type = GT_VIDEO;
      c->Location = ML_PLAY_CHAPTER;
      // Each thumbnail points at its own chapter, 0 or 1, and that number returns in the names of
      // the snapshot files.
      c->param = c->Index();
      c->Width = 160, c->Height = 120;
      c->Setsrc_start_pts(at);
    }
  }
}

// The run's title sets take the project, keeping their stand-in files and durations.
void UseProject(BuildRun& r, const Tinput_titlesets& p)
{
  const auto plain = r.cnv.titlesets;
  r.cnv.SetInput_TitleSets(p);
  // A fatal assertion leaves only this helper, not the test that called it, but it keeps the loop
  // below from indexing past the end.
  ASSERT_EQ(r.cnv.titlesets.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    r.cnv.titlesets[i].files = plain[i].files;
    r.cnv.titlesets[i].duration = plain[i].duration;
  }
}

TEST(AvConverter, MenusFollowEachTitleSetAndTheTitleMenuComesLast)
{
  struct Case
  {
    const char* what;
    int titleSets;
    bool titleMenuIfNeeded;
    std::vector<std::string> expected;
  };
  // A lone title set needs no title menu, so in the first case the last menu phase begins and ends
  // without a VOB between. Asking for the menu always, or having two title sets, adds the domain 0
  // VOB there. In all cases a title set's menu follows its own encoding, before the next title set
  // starts.
  const Case cases[] = {
      {"one title set, title menu only when needed",
       1,
       true,
       {"start", "title set 1", "menus begin", "menu VOB of domain 1 from PGC 3", "menus end", "menus begin",
        "menus end", "end"}},
      {"one title set, title menu always",
       1,
       false,
       {"start", "title set 1", "menus begin", "menu VOB of domain 1 from PGC 3", "menus end", "menus begin",
        "menu VOB of domain 0 from PGC 4", "menus end", "end"}},
      {"two title sets",
       2,
       true,
       {"start", "title set 1", "menus begin", "menu VOB of domain 1 from PGC 3", "menus end", "title set 2",
        "menus begin", "menu VOB of domain 2 from PGC 3", "menus end", "menus begin",
        "menu VOB of domain 0 from PGC 4", "menus end", "end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BuildRun r("menus_" + std::to_string(c.titleSets) + (c.titleMenuIfNeeded ? "_if" : "_always"),
               c.titleSets);
    Tinput_titlesets project;
    MenuProject(project, c.titleSets);
    project.title_menu_if_need = c.titleMenuIfNeeded;
    UseProject(r, project);
    std::vector<std::string> trace;
    r.stages.trace = &trace;
    // This and the end handler below replace the counting ones from BuildRun, so starts and ends
    // stay 0 in this test.
    r.cnv.OnConversionStart = [&](AvConverter&) { trace.push_back("start"); };
    r.cnv.OnInputFileChange = [&](AvConverter& cnv) {
      trace.push_back("title set " + std::to_string(cnv.Current_Ts_Index() + 1));
    };
    r.cnv.OnMenuConversionStart = [&](AvConverter&) { trace.push_back("menus begin"); };
    r.cnv.OnMenuConversionEnd = [&](AvConverter&) { trace.push_back("menus end"); };
    // The builder reports its progress through the converter's handler.
    int menuProgress = 0;
    r.cnv.OnMenuConversionProgress = [&](TAdvanced_menu_encoder&, TMenu_Scene*, std::int64_t, std::int64_t) {
      ++menuProgress;
    };
    r.cnv.OnConversionEnd = [&](AvConverter&) { trace.push_back("end"); };
    ASSERT_TRUE(r.cnv.Build_DVD_sync());
    EXPECT_EQ(trace, c.expected);
    EXPECT_EQ(menuProgress, std::count_if(trace.begin(), trace.end(),
                                          [](const std::string& t) { return t.starts_with("menu VOB"); }));
    EXPECT_GT(r.stages.menu_rate, 0) << "the menus get the build's rates";
    EXPECT_TRUE(r.ifo());
    EXPECT_FALSE(fs::exists(r.work + "/MENU_SNAPS"));
    fs::remove_all(r.work);
  }
}

// A full disc ends the build after the first of three title sets: its title menu offers that
// one alone, with its own picture.
TEST(AvConverter, TheTitleMenuOfAFullDiscOffersOnlyWhatItHolds)
{
  BuildRun r("full_menus", 3);
  // One byte short of what the first title set takes, so the build stops encoding after it.
  r.cnv.project_size = 14680064 + 16000LL * 2048 - 1;
  Tinput_titlesets project;
  MenuProject(project, 3);
  // Asks for the title menu in any case; otherwise the single title set left over would do without
  // one.
  project.title_menu_if_need = false;
  for (int i = 0; i < 3; ++i) {
    TChapter_customizer& entry = *project.Segment(i)->title_menu;
    entry.have_bg = true;
    // Each title set brings a picture of its own, numbered by param, so one belonging to a dropped
    // title set could be recognised by its name.
    entry.gfx_type = GT_VIDEO, entry.Location = ML_PLAY_EPISODE, entry.param = i;
    entry.Width = 160, entry.Height = 120;
  }
  UseProject(r, project);
  std::vector<std::string> titleMenu;
  r.stages.onMenus = [&](AvConverter& cnv, TAdvanced_menu_encoder& menus) {
    // The handler also runs for the title set's own menu; only domain 0 is of interest.
    if (menus.mux->titleset_number != 0) return;
    // By now the build's project must have shrunk from three title sets to one, and the
    // backgrounds with it.
    titleMenu.push_back(std::to_string(cnv.Input_TitleSets().Count()) + " title set(s)");
    for (int k = 0; k < cnv.BG_Snaps().Count(); ++k)
      titleMenu.push_back(fs::path(cnv.BG_Snaps().customizers(k)->value()).filename().string());
  };
  ASSERT_TRUE(r.cnv.Build_DVD_sync());
  EXPECT_EQ(r.stages.passes, 1);
  EXPECT_EQ(titleMenu, (std::vector<std::string>{"1 title set(s)", "eps0_160x120_0ms.yuv"}));
  fs::remove_all(r.work);
}

TEST(AvConverter, SnapshotWritersComeFromTheChaptersAndTheirCustomizers)
{
  BuildRun r("snap_writers");
  Tinput_titlesets project;
  MenuProject(project, 1);
  Tinput_titleset& ts = *project.Segment(0);
  // A title-page customizer asks for chapter 1's own thumbnail: one file serves both, and it
  // stays for the title menu.
  auto* same = static_cast<TMenu_customizer*>(ts.snaps.Add());
  same->gfx_type = GT_VIDEO, same->Location = ML_PLAY_CHAPTER, same->param = 0;
  // The title-page style is what makes the shared file outlive its title set, since the title menu
  // is built last.
  same->menu_style = MNUS_TITLE;
  same->Width = 160, same->Height = 120;
  // A background of the title menu (kept for it too), and a sound of a button.
  ts.title_menu->have_bg = true;
  ts.title_menu->gfx_type = GT_VIDEO, ts.title_menu->Location = ML_PAGE_BACKGROUND;
  ts.title_menu->Width = 352, ts.title_menu->Height = 288;
  auto* sound = static_cast<TMenu_customizer*>(ts.snaps.Add());
  sound->gfx_type = GT_AUDIO, sound->Location = ML_AUDIO_BULLET, sound->param = 2;
  UseProject(r, project);

  std::vector<std::string> during;
  r.stages.onPacket = [&](int packet) {
    // The writers are looked at once, from inside the first pass, while the build has them set up.
    if (packet != 0 || !during.empty()) return;
    // Each entry reads as name, "kept" if its deletion is put off, and the number of customizers
    // it serves. The thumbnail of chapter 0 is asked for by the chapter and by the customizer
    // above, hence one file with x2 and not two files.
    for (auto& w : r.cnv.titlesets[0].video_snaps->items)
      during.push_back(fs::path(w->file_name).filename().string() + (w->PostPoneDeletion ? " kept" : "") +
                       " x" + std::to_string(w->sources.size()));
    for (auto& w : r.cnv.titlesets[0].audio_snaps->items)
      during.push_back(fs::path(w->file_name).filename().string());
  };
  ASSERT_TRUE(r.cnv.Build_DVD_sync());
  EXPECT_EQ(during, (std::vector<std::string>{"chp0_160x120_0ms.yuv kept x2", "chp1_160x120_95500ms.yuv x1",
                                              "bg0_352x288_0ms.yuv kept x1", "3_0ms.wav"}));
  // The build's own copy of the project points at the files; the user's project does not.
  const std::string snaps = r.work + "/MENU_SNAPS/";
  EXPECT_EQ(r.cnv.Input_TitleSets().Segment(0)->Chapters.Chapter(1)->value(),
            snaps + "chp1_160x120_95500ms.yuv");
  // The build redirects values in its own copy, so the caller's project can be built again or
  // saved without paths into a work folder.
  EXPECT_EQ(ts.Chapters.Chapter(1)->value(), "");
  // The title menu gets the background as it was redirected.
  ASSERT_EQ(r.cnv.BG_Snaps().Count(), 1);
  // The path is the redirected one under MENU_SNAPS, the same file that was listed as kept above.
  EXPECT_EQ(r.cnv.BG_Snaps().customizers(0)->value(), snaps + "bg0_352x288_0ms.yuv");
  fs::remove_all(r.work);
}

TEST(AvConverter, AFailedMenuFailsTheBuildAndACancelStopsIt)
{
  enum Outcome
  {
    ANSWERS_FALSE,
    THROWS,
    USER_CANCELS
  };
  struct Case
  {
    const char* what;
    Outcome outcome;
    ECancellation_State state;
    // It also decides what Failure_message should be: an empty line here means that must be empty
    // too.
    const char* line; // the error logged, none when empty
  };
  const Case cases[] = {
      {"the builder answers false", ANSWERS_FALSE, CANCEL_FAILURE,
       "The menus of title set 1 could not be built"},
      {"the builder throws", THROWS, CANCEL_FAILURE,
       "Exception std::exception [scene 2 has no picture] raised when building menu"},
      {"the user cancels while the menus are encoded", USER_CANCELS, CANCEL_USER, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct Failing : FakeStages
    {
      Outcome outcome = ANSWERS_FALSE;
      bool BuildMenuVobs(AvConverter& cnv, TAdvanced_menu_encoder&) override
      {
        // The build has to turn this into a failure with the exception's text in the logged line,
        // and not let it out of Build_DVD_sync.
        if (outcome == THROWS) throw std::runtime_error("scene 2 has no picture");
        // The builder answers false after a cancel as well, and the outcome must still be
        // CANCEL_USER and not a failure.
        if (outcome == USER_CANCELS) cnv.Cancel();
        return false;
      }
    } failing;
    failing.outcome = c.outcome;
    BuildRun r("menu_fails_" + std::to_string(int(c.outcome)), 2);
    failing.dir = r.stages.dir;
    failing.present = r.stages.present;
    r.cnv.stages = &failing;
    Tinput_titlesets project;
    MenuProject(project, 2);
    UseProject(r, project);
    ErrorLines errors;
    EXPECT_FALSE(r.cnv.Build_DVD_sync());
    EXPECT_EQ(r.cnv.Cancel_state(), c.state);
    // Two title sets are in the run, but the first one's menu comes before the second's encoding,
    // so one pass is all there can be.
    EXPECT_EQ(failing.passes, 1) << "the next title set is not encoded";
    EXPECT_FALSE(r.ifo());
    EXPECT_EQ(r.cnv.Failure_message().empty(), !*c.line);
    const auto lines = errors.lines();
    if (*c.line) {
      // Logged once, even though the failure passes from the menu step up to the build.
      EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1);
    } else {
      // A cancel is the user's wish and not an error, so it leaves no error line at all.
      EXPECT_EQ(lines, std::vector<std::string>{});
    }
    fs::remove_all(r.work);
  }
}

} // namespace
} // namespace qv
