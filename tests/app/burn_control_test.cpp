// The burn control over the real image destination: a DVD folder made by ffmpeg and
// dvdauthor becomes an image, read back by lsdvd; the result table, the end of every result
// and the folder kept on failure.
#include "app/burn_control.h"
#include "app/prompt.h"
#include "app/status_report.h"
#include "burn/burning_engine.h"
#include "burn/disc_backend.h"
#include "burn/fake_backend_support.h"
#include "burn/image_backend.h"
#include "common/log_capture.h"
#include "common/media_fixture.h"
#include "common/posted_calls.h"
#include "common/shell.h"
#include "common/test_folder.h"
#include "platform/settings_store.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

// A copy of the fixture the test may burn and delete: <test folder>/work/<name>.
std::string CopyOfSmallDvd(const std::string& name)
{
  const std::string fixture = MakeSmallDvdFolder(std::string(QV_TEST_BUILD_DIR) + "/app_media");
  if (fixture.empty()) return {};
  const fs::path target = TestFolder("work") / name;
  fs::copy(fs::path(fixture) / "Trip", target, fs::copy_options::recursive);
  return target.string();
}

// Answers the burn dialog at once with the image file beside the folder.
class ImageDialog : public IBurnMediaDialog
{
public:
  bool answer = true;
  std::int64_t sectors = -1;
  bool Execute(TLumveroSettings&, TBurningEngine& engine, const std::string& iso_path, std::int64_t s,
               TBurnChoice& choice) override
  {
    sectors = s;
    choice.image_destination = true;
    engine.SetIsoPath(iso_path);
    return answer;
  }
};

class RecordingPrompt : public IPrompt
{
public:
  std::vector<std::string> ids;
  TPromptAnswer Ask(const TPromptQuestion& q) override
  {
    ids.push_back(q.id);
    return q.default_answer;
  }
};

struct Harness
{
  FileSettingsStore store{(TestFolder("config") / "qel").string(), "/etc/xdg/qel"};
  TStatusReport status{store};
  PlatformKeyValueStore keys{store};
  TLumveroSettings settings{TestFolder().string(), keys};
  RecordingPrompt prompt;
  std::vector<std::pair<int, std::int64_t>> broadcasts;
  std::vector<std::pair<TOperation_Status, std::string>> finished;
  std::vector<std::string> deleted;
  // The engine's events wait here for the test's thread, as they wait for the window's. Declared
  // before the engine, they outlive its event thread, which may still post while it goes.
  TPostedCalls posted;
  std::unique_ptr<TBurningEngine> engine;
  std::unique_ptr<TBurnControl> control;

  void Pump() { posted.Pump(); }

  explicit Harness(std::unique_ptr<IBurnBackend> backend = std::make_unique<TImageBackend>())
  {
    engine = std::make_unique<TBurningEngine>(std::move(backend), std::string(), posted.Poster());
    TBurnControlHooks hooks;
    hooks.prompt = &prompt;
    hooks.status = &status;
    hooks.broadcast = [this](TRemoteCode c, std::int64_t v) { broadcasts.emplace_back(int(c), v); };
    hooks.finish = [this](TOperation_Status s, const std::string& p) { finished.emplace_back(s, p); };
    hooks.delete_folder = [this](const std::string& f) {
      deleted.push_back(f);
      std::error_code ec;
      fs::remove_all(f, ec);
      return !ec;
    };
    control = std::make_unique<TBurnControl>(*engine, settings, hooks);
  }
  // Waits for the running burn's result (events arrive on the back end's thread).
  bool WaitForEnd()
  {
    // A guard far above any load; the wait ends with the burn.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
         control->Running() && std::chrono::steady_clock::now() < end;) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !control->Running();
  }
  bool Broadcast(int code, std::int64_t value) const
  {
    return std::find(broadcasts.begin(), broadcasts.end(), std::pair<int, std::int64_t>(code, value)) !=
           broadcasts.end();
  }
};

TEST(BurnControl, FolderBecomesVerifiedImageThenFolderIsDeleted)
{
  const std::string folder = CopyOfSmallDvd("Holiday");
  ASSERT_FALSE(folder.empty());
  const std::string lsdvdFolder = RunCommand("lsdvd '" + folder + "' 2>/dev/null | grep -v '^Disc Title'");
  Harness h;
  ImageDialog dialog;
  LogCapture log;
  ASSERT_TRUE(h.control->StartBurn(false, folder + "/", "Holiday", dialog));
  EXPECT_GT(dialog.sectors, 0);
  ASSERT_TRUE(h.WaitForEnd());

  EXPECT_EQ(h.control->Status(), OPS_SUCCESS);
  const std::string iso = folder + ".iso";
  EXPECT_EQ(h.control->ResultPath(), iso);
  EXPECT_EQ(h.status.Read("Completion_Status"), "ok");
  EXPECT_EQ(h.status.Read("Iso_Image_Path"), iso);
  EXPECT_TRUE(h.Broadcast(RC_BURN_STARTED, 0));
  EXPECT_TRUE(h.Broadcast(RC_BURN_ENDED, 1));
  ASSERT_EQ(h.finished.size(), 1u);
  EXPECT_EQ(h.finished[0], std::make_pair(OPS_SUCCESS, iso));
  // The default settings delete the folder, and only after the image was read back.
  EXPECT_EQ(h.deleted, std::vector<std::string>{folder});
  EXPECT_TRUE(h.control->FolderDeleted());
  EXPECT_TRUE(0 < log.count_containing("Folder " + folder + " has been removed"));
  // Independent reader: the image holds the same titles as the folder did.
  EXPECT_EQ(RunCommand("lsdvd '" + iso + "' 2>/dev/null | grep -v '^Disc Title'"), lsdvdFolder);
  EXPECT_NE(RunCommand("lsdvd '" + iso + "' 2>/dev/null | grep '^Disc Title'").find("HOLIDAY"),
            std::string::npos);
}

TEST(BurnControl, ExistingFolderKeepsItsFolderAndImageInFolderIsCopied)
{
  const std::string folder = CopyOfSmallDvd("Trip");
  ASSERT_FALSE(folder.empty());
  Harness h;
  ImageDialog dialog;
  ASSERT_TRUE(h.control->StartBurn(true, folder, VolumeNameOfFolder(folder + "/VIDEO_TS"), dialog));
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_EQ(h.control->Status(), OPS_SUCCESS);
  EXPECT_TRUE(h.deleted.empty()); // burning an existing folder never deletes it
  EXPECT_TRUE(fs::exists(folder + "/VIDEO_TS/VIDEO_TS.IFO"));

  // A folder holding an image burns that image: the image destination is a copy of it under
  // its own name in the working folder.
  const fs::path second = TestFolder("work") / "images";
  const fs::path working = TestFolder("work") / "working";
  fs::create_directories(second);
  fs::create_directories(working);
  fs::rename(folder + ".iso", second / "trip.iso");
  Harness again;
  again.settings.SetGen_Workingfolder(working.string());
  ASSERT_TRUE(again.control->StartBurn(true, second.string(), "ignored", dialog));
  ASSERT_TRUE(again.WaitForEnd());
  EXPECT_EQ(again.control->Status(), OPS_SUCCESS);
  EXPECT_EQ(again.engine->GetBurnMode(), BM_ISOIMAGE);
  EXPECT_EQ(RunCommand("cmp '" + (second / "trip.iso").string() + "' '" + (working / "trip.iso").string() +
                       "' && echo same"),
            "same\n");
  EXPECT_FALSE(fs::exists(second.string() + ".iso"));
}

TEST(BurnControl, RefusedFolderOrDialogStartsNothing)
{
  Harness h;
  ImageDialog dialog;
  LogCapture log;
  const fs::path empty = TestFolder("empty");
  fs::create_directories(empty);
  EXPECT_FALSE(h.control->StartBurn(true, empty.string(), "x", dialog));
  EXPECT_TRUE(0 < log.count_containing("CANNOT BURN DVD: IFO or ISO files doesn't exist in folder"));
  EXPECT_EQ(dialog.sectors, -1);

  const std::string folder = CopyOfSmallDvd("Refused");
  ASSERT_FALSE(folder.empty());
  dialog.answer = false;
  EXPECT_FALSE(h.control->StartBurn(false, folder, "x", dialog));
  EXPECT_FALSE(h.control->Running());
  EXPECT_FALSE(fs::exists(folder + ".iso"));
  EXPECT_TRUE(h.finished.empty());
}

// Every result ends the operation: success, the failure end, or the quiet failure of 20.
TEST(BurnControl, EveryResultEndsTheOperation)
{
  struct Case
  {
    std::uint32_t code;
    const char* text;
    const char* completion;
    TOperation_Status status;
    bool finish;
    bool explanation;
  };
  const Case cases[] = {
      {0, "Initialization ok - Burning process has started", "failed", OPS_BURN_FAILED, true, false},
      {5, "Failed - Files are too big to fit on a DVD+/-R(W)", "failed", OPS_BURN_FAILED, true, false},
      {12, "Failed - initialization of burner failed", "failed", OPS_BURN_FAILED, true, true},
      {15, "Burning maybe good but finalization has failed", "failed", OPS_BURN_FAILED, true, false},
      {16, "Failed - Write error", "failed", OPS_BURN_FAILED, true, true},
      {17, "Successfully completed", "ok", OPS_SUCCESS, true, false},
      {20, "Failed - Unsuitable media", "failed", OPS_BURN_FAILED, false, false},
      {21, "User aborted disc write", "failed", OPS_BURN_CANCELLED, true, false},
      {22, "Failed - Write calibration error", "failed", OPS_BURN_FAILED, true, true},
      {23, "Failed - Write ending error", "failed", OPS_BURN_FAILED, true, true},
      {99, "Unknown write completion status", "failed", OPS_BURN_FAILED, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Harness h;
    std::string shown;
    h.status.SetCompletion("burning");
    h.control->Notify(0, 0);
    EXPECT_TRUE(h.control->Burning());
    h.control->Notify(9, c.code);
    EXPECT_FALSE(h.control->Burning());
    EXPECT_EQ(BurnResultRule(c.code).text, c.text);
    EXPECT_EQ(h.status.Read("Completion_Status"), c.completion);
    EXPECT_EQ(h.control->Status(), c.status);
    EXPECT_TRUE(h.Broadcast(RC_BURN_ENDED, c.status == OPS_SUCCESS ? 1 : 0));
    EXPECT_EQ(h.finished.size(), c.finish ? 1u : 0u);
    if (c.finish && c.status != OPS_SUCCESS) {
      EXPECT_EQ(h.finished[0].second, ""); // nothing to show or delete
    }
    EXPECT_EQ(std::count(h.prompt.ids.begin(), h.prompt.ids.end(), "burn_error"), c.explanation ? 1 : 0);
    EXPECT_TRUE(h.deleted.empty());
  }
}

TEST(BurnControl, FailedBurnAfterFailedConversionReportsTheBurn)
{
  // A burn of an existing folder reports its own failure, whatever the run held before.
  const std::string folder = CopyOfSmallDvd("AfterFailure");
  ASSERT_FALSE(folder.empty());
  Harness h;
  ImageDialog dialog;
  h.control->Notify(9, 16); // an earlier burn's failure
  ASSERT_EQ(h.control->Status(), OPS_BURN_FAILED);
  // Make the image target unwritable: a folder stands where the image would go.
  fs::create_directories(folder + ".iso/blocker");
  ASSERT_TRUE(h.control->StartBurn(true, folder, "AfterFailure", dialog));
  EXPECT_FALSE(h.control->Status().has_value());
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_EQ(h.control->Status(), OPS_BURN_FAILED);
  ASSERT_EQ(h.finished.size(), 2u);
  EXPECT_EQ(h.finished[1], std::make_pair(OPS_BURN_FAILED, std::string()));
  EXPECT_TRUE(h.deleted.empty());
  EXPECT_TRUE(fs::exists(folder + "/VIDEO_TS/VIDEO_TS.IFO"));
}

TEST(BurnControl, NamesAndFolders)
{
  EXPECT_EQ(DefaultDiscName(true, "My Trip", "/w/x"), "My Trip");
  EXPECT_EQ(DefaultDiscName(true, "", "/w/Holiday/VIDEO_TS/"), "Holiday");
  EXPECT_EQ(DefaultDiscName(false, "My Trip", "/w/Holiday"), "Holiday");
  EXPECT_EQ(DefaultDiscName(false, "", "/w/" + std::string(40, 'a')), std::string(32, 'a'));
  EXPECT_EQ(DefaultDiscName(false, "", "/VIDEO_TS"), "");
  EXPECT_EQ(VolumeNameOfFolder("/data/Wedding/VIDEO_TS"), "Wedding");
  EXPECT_EQ(VolumeNameOfFolder("/data/Wedding/"), "Wedding");
  EXPECT_EQ(VolumeNameOfFolder("/VIDEO_TS"), "QuivandaDVD");

  const fs::path f = TestFolder("isos");
  fs::create_directories(f / "VIDEO_TS");
  std::string path = f.string();
  EXPECT_FALSE(FindIsoInFolder(path));
  EXPECT_FALSE(HoldsDvdVideo(f.string()));
  std::ofstream(f / "VIDEO_TS" / "VIDEO_TS.IFO") << "x";
  EXPECT_TRUE(HoldsDvdVideo(f.string()));
  std::ofstream(f / "b.ISO") << "x";
  std::ofstream(f / "a.iso") << "x";
  EXPECT_TRUE(FindIsoInFolder(path));
  EXPECT_EQ(path, (f / "a.iso").string());

  // The picker of "Burn existing DVD" takes a DVD-Video (at its top or in VIDEO_TS) or an image.
  const fs::path pick = TestFolder("pick");
  fs::create_directories(pick / "empty");
  fs::create_directories(pick / "top");
  fs::create_directories(pick / "image");
  std::ofstream(pick / "top" / "VIDEO_TS.IFO") << "x";
  std::ofstream(pick / "image" / "disc.Iso") << "x";
  EXPECT_FALSE(BurnableFolder((pick / "empty").string()));
  EXPECT_FALSE(BurnableFolder((pick / "missing").string()));
  EXPECT_TRUE(BurnableFolder((pick / "top").string()));
  EXPECT_TRUE(BurnableFolder((pick / "image").string()));
  EXPECT_TRUE(BurnableFolder(f.string()));
}

TEST(BurnControl, MediaParsingAnimation)
{
  const std::string lead = "Your disc is being parsed. Please wait a few second";
  const char* const suffixes[] = {"      ", " .", " ..", " ...", " ..", " .", "      ", "      ", " ."};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(MediaParsingText(i), lead + suffixes[i]) << i;
}

// A window shows the write-error explanation itself, for the kinds that have one.
TEST(BurnControl, WindowExplainsWriteErrors)
{
  Harness h;
  std::vector<E_BURN_ERROR> shown;
  TBurnControlHooks hooks;
  hooks.prompt = &h.prompt;
  hooks.write_error = [&shown](E_BURN_ERROR kind) { shown.push_back(kind); };
  TBurnControl control(*h.engine, h.settings, hooks);
  for (std::uint32_t code : {12u, 16u, 17u, 20u, 22u, 23u, 5u})
    control.Result(code);
  EXPECT_EQ(shown, (std::vector<E_BURN_ERROR>{BET_INIT, BET_MIDDLE, BET_BEGINNING, BET_END}));
  EXPECT_TRUE(h.prompt.ids.empty());
}

// Without a window the write-error explanation goes to the log, as the words the window's box
// shows: its list and link in plain text, no markup in any line the burn leaves.
TEST(BurnControl, ARunWithoutAWindowLogsWriteErrorsWithoutMarkup)
{
  const struct
  {
    std::uint32_t code;
    std::string said;
  } cases[] = {
      {16,
       "Message: A write error has occurred in the middle of burning. Some possible causes: - The disc is "
       "faulty (scratch, dirt, low quality, ...) - The burning speed is too fast - There is fingerprints "
       "on the burning side - The burner has a mechanical issue Please follow this link "
       "(https://www.quivanda.org/help/burning-issues) to have more details about burning issues"},
      {12,
       "Message: A write initialization error has occurred. Your disc is not written. Some possible "
       "causes: - The burner doesn't support this writing mode - The inserted disc is incompatible with "
       "the burner Please follow this link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    LogCapture log;
    Harness h;
    TBatchPrompt batch;
    TBurnControlHooks hooks;
    hooks.prompt = &batch;
    TBurnControl control(*h.engine, h.settings, hooks);
    control.Result(c.code);
    EXPECT_EQ(batch.Asked(), std::vector<std::string>{"burn_error"});
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(c.said, 0) == 0; }),
              1)
        << ::testing::PrintToString(lines);
    for (const std::string& line : lines)
      EXPECT_EQ(line.find_first_of("<>&"), std::string::npos) << line;
  }
}

TEST(BurnControl, SpeedChoiceAndMediaChecks)
{
  EXPECT_EQ(MaxSpeedFromSetting("8x"), 11160);
  EXPECT_EQ(MaxSpeedFromSetting("x2,4"), 3348);
  EXPECT_EQ(MaxSpeedFromSetting("max"), -1);
  EXPECT_EQ(MaxSpeedFromSetting(""), -1);
  const std::vector<int> speeds{22160, 16620, 11080, 5540};
  EXPECT_EQ(PreferredSpeedIndex(speeds, 11160), 2);
  EXPECT_EQ(PreferredSpeedIndex(speeds, 1000), 1); // all faster: the middle one
  EXPECT_EQ(PreferredSpeedIndex(speeds, -1), 0);
  EXPECT_EQ(PreferredSpeedIndex({}, 11160), -1);
  // The advice to burn slower: above six tenths of the fastest, and only among three or more.
  EXPECT_TRUE(SpeedAboveAdvice(speeds, 0));
  EXPECT_TRUE(SpeedAboveAdvice(speeds, 1));  // 16620 > 13296
  EXPECT_FALSE(SpeedAboveAdvice(speeds, 2)); // 11080
  EXPECT_FALSE(SpeedAboveAdvice({22160, 16620}, 0));
  EXPECT_FALSE(SpeedAboveAdvice({10, 6, 5}, 1)); // exactly six tenths is fine
  EXPECT_FALSE(SpeedAboveAdvice(speeds, -1));
  EXPECT_FALSE(SpeedAboveAdvice(speeds, 4));

  EXPECT_EQ(RefuseInsertedMedia(1000, 999, false, ""), TMediaRefusal::Capacity);
  EXPECT_EQ(RefuseInsertedMedia(1000, 1000, false, ""), TMediaRefusal::None);
  EXPECT_EQ(RefuseInsertedMedia(2097152, 4000000, true, "VFAT"), TMediaRefusal::Partition);
  EXPECT_EQ(RefuseInsertedMedia(2097152, 4000000, true, "FAT32"), TMediaRefusal::Partition);
  EXPECT_EQ(RefuseInsertedMedia(2097151, 4000000, true, "VFAT"), TMediaRefusal::None);
  EXPECT_EQ(RefuseInsertedMedia(2097152, 4000000, true, "EXFAT"), TMediaRefusal::None);
  EXPECT_EQ(RefuseInsertedMedia(2097152, 4000000, false, "VFAT"), TMediaRefusal::None);
}

TEST(BurnControl, HeadlessCheckTakesTheImageAndRefusesMissingWriter)
{
  Harness h;
  TBurnChoice choice;
  const std::string iso = (TestFolder() / "x.iso").string();
  THeadlessMediaCheck image(
      h.prompt, '@', [&h] { h.Pump(); }, 2000);
  EXPECT_TRUE(image.Execute(h.settings, *h.engine, iso, 100, choice));
  EXPECT_TRUE(choice.image_destination);
  EXPECT_EQ(h.engine->GetIsoPath(), iso);

  LogCapture log;
  THeadlessMediaCheck drive(
      h.prompt, 'Q', [&h] { h.Pump(); }, 200);
  EXPECT_FALSE(drive.Execute(h.settings, *h.engine, iso, 100, choice));
  EXPECT_TRUE(0 < log.count_containing("No writer Q"));
}

// The speed set on the drive follows "Burn_Speed" in whatever order the drive lists its
// speeds: "Max" (or no number) takes the fastest, "x8" the fastest not above 8x, and a
// number below every speed the middle one.
TEST(BurnControl, HeadlessCheckSetsTheSpeedTheSettingAsksFor)
{
  struct Case
  {
    const char* burn_speed;
    int set;
    const char* logged;
  };
  const Case cases[] = {
      {"Max", 22160, "x16"}, {"", 22160, "x16"}, {"x16", 22160, "x16"},
      {"x8", 11080, "x8"},   {"x4", 5540, "x4"}, {"x2", 11080, "x8"},
  };
  for (const bool slowestFirst : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.burn_speed) + (slowestFirst ? ", listed slowest first" : ", fastest first"));
      auto state = std::make_shared<FakeBurnState>();
      state->Profile = 0x11; // DVD-R
      state->Speeds =
          slowestFirst ? std::vector<int>{5540, 11080, 22160} : std::vector<int>{22160, 11080, 5540};
      state->Factors = slowestFirst ? std::vector<float>{4, 8, 16} : std::vector<float>{16, 8, 4};
      auto backend = std::make_unique<FakeBurnBackend>(state);
      FakeBurnBackend& drive = *backend;
      Harness h(std::move(backend));
      h.settings.Burn_Speed = c.burn_speed;
      bool told = false;
      THeadlessMediaCheck check(
          h.prompt, 'D',
          [&] {
            if (!std::exchange(told, true)) drive.Emit(BE_MEDIA_PRESENT);
            h.Pump();
          },
          kGuardMs);
      LogCapture log;
      TBurnChoice choice;
      ASSERT_TRUE(check.Execute(h.settings, *h.engine, (TestFolder() / "x.iso").string(), 1000, choice));
      EXPECT_EQ(state->SpeedSet, c.set);
      EXPECT_EQ(log.count_containing(std::string("Writing speed ") + c.logged), 1);
    }
}

// A writing mode forced in the settings that the drive refuses fails the burn as a burn
// failure (the run's exit status 3), with the drive's reason in the log; the folder stays.
TEST(BurnControl, ARefusedForcedWritingModeFailsTheBurnWithItsReason)
{
  const std::string folder = CopyOfSmallDvd("Forced");
  ASSERT_FALSE(folder.empty());
  auto backend = std::make_unique<TDiscBackend>(false);
  TDiscBackend& disc = *backend;
  std::vector<TLibburnWriteType> tried;
  disc.DriveWriter = [&tried](TLibburnDrive&, const TLibburnWriteRequest& request, std::string& refusal) {
    tried.push_back(request.Type);
    refusal = "no SAO for this disc";
    return TLibburnWriteOutcome::Refused;
  };
  Harness h(std::move(backend));
  const int letter = disc.AddDrive("stdio:" + (TestFolder() / "drive.iso").string());
  ASSERT_NE(letter, 0);
  h.settings.Burn_SAO_Options = 1; // force SAO
  h.settings.Burn_delete_files = true;
  THeadlessMediaCheck check(
      h.prompt, letter, [&h] { h.Pump(); }, 5000);
  LogCapture log;
  ASSERT_TRUE(h.control->StartBurn(false, folder, "Forced", check));
  ASSERT_TRUE(h.WaitForEnd());

  ASSERT_TRUE(h.control->Status().has_value());
  EXPECT_EQ(int(ExitStatusFor(*h.control->Status())), 3);
  EXPECT_EQ(tried, std::vector<TLibburnWriteType>{TLibburnWriteType::Sao});
  EXPECT_EQ(log.count_containing("no SAO for this disc"), 1);
  EXPECT_TRUE(fs::exists(fs::path(folder) / "VIDEO_TS" / "VIDEO_TS.IFO"));
  EXPECT_TRUE(h.deleted.empty());
}

} // namespace
} // namespace qv::test
