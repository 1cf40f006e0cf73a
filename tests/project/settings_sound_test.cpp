// Event sounds of the settings: played through the audio file player, missing files reported
// finished at once, relative names found in the program folder.
#include "platform/settings_store.h"
#include "project/settings.h"

#include "common/media_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace qv {
namespace {

std::string MediaFolder()
{
  return std::string(QV_TEST_BUILD_DIR) + "/media/settings_sound";
}

std::string Tone()
{
  return test::MakeMediaFile(MediaFolder(), "tone.ogg",
                             "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.3 -c:a libvorbis");
}

struct Fixture
{
  MemoryKeyValueStore kv;
  TLumveroSettings s{MediaFolder(), kv};
  std::atomic<int> finished{0};
  Fixture()
  {
    s.SoundPlayer().OutputDevice = "null";
    s.OnSoundPlayFinished = [this] { ++finished; };
  }
};

TEST(SettingsSounds, PlaysAFileAndReportsItsEnd)
{
  const std::string tone = Tone();
  ASSERT_FALSE(tone.empty());
  struct Case
  {
    std::string name;
    int finished;
  } cases[] = {
      {tone, 1},
      {"./tone.ogg", 1}, // relative to the program folder
      {MediaFolder() + "/missing.ogg", 1},
      {"", 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.s.PlayAudioFile(true, c.name);
    EXPECT_FALSE(f.s.SoundPlayer().Playing()) << c.name;
    EXPECT_EQ(f.finished, c.finished) << c.name;
  }
}

TEST(SettingsSounds, EventSoundsFollowTheSwitch)
{
  const std::string tone = Tone();
  ASSERT_FALSE(tone.empty());
  for (bool on : {true, false}) {
    Fixture f;
    f.s.Vp_PlaySoundEvents = on;
    f.s.Vp_OnQuestion = tone;
    f.s.PlaySoundEvent(VPE_OnQuestion, true);
    EXPECT_EQ(f.finished, on ? 1 : 0);
    EXPECT_EQ(f.s.SoundPlayer().FileName(), on ? tone : std::string());
  }
}

// A sound card that takes nothing until the test opens its gate.
class TGatedDevice : public IPcmDevice
{
public:
  explicit TGatedDevice(std::shared_ptr<std::atomic<bool>> gate) : gate_(std::move(gate)) {}
  bool Open(int, int, int, int, std::uint32_t) override { return true; }
  bool Write(const std::uint8_t*, int) override
  {
    while (!*gate_)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  void Drop() override {}
  long Delay() override { return 0; }
  void Close() override {}

private:
  std::shared_ptr<std::atomic<bool>> gate_;
};

TEST(SettingsSounds, ASoundAskedForWhileAnotherPlaysNeverHoldsTheCaller)
{
  const std::string tone = Tone();
  ASSERT_FALSE(tone.empty());
  Fixture f;
  auto gate = std::make_shared<std::atomic<bool>>(false);
  f.s.SoundPlayer().DeviceFactory = [gate] { return std::make_unique<TGatedDevice>(gate); };
  // The second sound comes while the first cannot end: the window asking for it goes on.
  auto asked = std::async(std::launch::async, [&] {
    f.s.PlayAudioFile(false, tone);
    f.s.PlayAudioFile(false, tone);
  });
  const bool returned = asked.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  *gate = true;
  asked.wait();
  EXPECT_TRUE(returned) << "the caller waited for the sound before";
  // Both are played, one after the other, and both ends are told.
  for (int i = 0; i < 120000 && f.finished < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(f.finished, 2);
}

TEST(SettingsSounds, TheEndHandlerMayBeReplacedWhileTheSoundThreadRaisesIt)
{
  MemoryKeyValueStore kv;
  TLumveroSettings s{MediaFolder(), kv};
  static constexpr int kMagic = 0x5A5A1234;
  std::atomic<int> torn{0}, calls{0};
  // A handler large enough to live on the heap, checking what it carries each time it runs.
  auto handler = [&] {
    std::array<int, 64> carried;
    carried.fill(kMagic);
    return [carried, &torn, &calls] {
      ++calls;
      for (int v : carried)
        if (v != kMagic) ++torn;
    };
  };
  s.OnSoundPlayFinished = handler();
  std::atomic<bool> stop{false};
  std::thread raiser([&] {
    while (!stop)
      s.OnSoundPlayFinished();
  });
  // Replace the handler while the other thread is known to be raising it: on a loaded machine
  // the raiser may start late, so the replacing goes on until it has run many times.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; (i < 200000 || calls < 1000) && std::chrono::steady_clock::now() < give_up; ++i)
    s.OnSoundPlayFinished = handler();
  stop = true;
  raiser.join();
  EXPECT_GT(calls, 0);
  EXPECT_EQ(torn, 0);
}

} // namespace
} // namespace qv
