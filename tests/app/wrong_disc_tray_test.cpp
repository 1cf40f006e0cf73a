// A disc too small for the burn of a run without a window: the run says so and the drive's
// tray opens for the next disc, through the disc back end.
#include "app/burn_control.h"
#include "app/prompt.h"
#include "burn/burning_engine.h"
#include "burn/disc_backend.h"
#include "common/log_capture.h"
#include "common/posted_calls.h"
#include "common/test_folder.h"
#include "platform/settings_store.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <mutex>

namespace qv::test {
namespace {

class NoPrompt : public IPrompt
{
public:
  TPromptAnswer Ask(const TPromptQuestion& q) override
  {
    ADD_FAILURE() << "unexpected question " << q.id;
    return q.default_answer;
  }
};

TEST(WrongDisc, OpensTheTrayOfTheDrive)
{
  FileSettingsStore store{(TestFolder("config") / "qel").string(), "/etc/xdg/qel"};
  PlatformKeyValueStore keys{store};
  TLumveroSettings settings{TestFolder().string(), keys};
  NoPrompt prompt;
  TPostedCalls posted;
  auto pump = [&posted] { posted.Pump(); };

  auto backend = std::make_unique<TDiscBackend>(false);
  TDiscBackend& disc = *backend;
  disc.FreeSectorsOverride = [](std::int64_t) { return std::int64_t(100); };
  std::vector<std::string> opened;
  disc.TrayOpener = [&opened](TLibburnDrive& drive) {
    opened.push_back(drive.Info().Address);
    return true;
  };
  TBurningEngine engine(std::move(backend), std::string(), posted.Poster());
  const std::string address = "stdio:" + (TestFolder() / "drive.iso").string();
  const int letter = disc.AddDrive(address);
  ASSERT_NE(letter, 0);

  LogCapture log;
  TBurnChoice choice;
  THeadlessMediaCheck check(prompt, letter, pump, 5000);
  EXPECT_FALSE(check.Execute(settings, engine, std::string(), 1000, choice));
  EXPECT_EQ(log.count_containing("Wrong disc"), 1);
  EXPECT_EQ(opened, std::vector<std::string>{address});
  pump();
}

} // namespace
} // namespace qv::test
