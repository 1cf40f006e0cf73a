// Event sounds of the settings: played through the audio file player, missing files reported
// finished at once, relative names found in the program folder.
#include "platform/settings_store.h"
#include "project/settings.h"

#include "common/media_fixture.h"

#include <gtest/gtest.h>

#include <atomic>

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

} // namespace
} // namespace qv
