// Block-ring sound output: block sizes and formats, the writer waiting on a full ring, positions,
// the ALSA null device, and S/PDIF bursts checked byte for byte against FFmpeg's spdif muxer.
#include "audio/pcm_output.h"

#include "audio/audio_test_support.h"
#include "common/media_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Records what the ring plays; can hold writes back to simulate a busy device.
struct TFakeState
{
  // Guards the recorded data and the switches, which the ring's playing thread and the test both
  // use. The same condition variable reports an opened gate to the device and newly played bytes
  // to the test, so notify_all is needed.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::uint8_t> played;
  bool gated = false;
  // Frames the device claims to have accepted but not yet played; a negative value stands for a
  // device error.
  long delay = 0;
  int writes = 0;
  int frame_bytes = 4;
  int drops = 0;
};

// The output takes ownership of the device, so the state is shared through a pointer that the test
// keeps and can still read after the output is closed.
class TFakeDevice : public IPcmDevice
{
public:
  explicit TFakeDevice(std::shared_ptr<TFakeState> s) : s_(std::move(s)) {}
  bool Open(int, int channels, int, int, std::uint32_t) override
  {
    // The fake assumes 16-bit samples, two bytes per channel.
    s_->frame_bytes = channels * 2;
    return true;
  }
  bool Write(const std::uint8_t* data, int frames) override
  {
    std::unique_lock lock(s_->m);
    // Waiting releases the mutex, so Drop and Delay can still be called while a write is held
    // back.
    s_->cv.wait(lock, [this] { return !s_->gated; });
    s_->played.insert(s_->played.end(), data, data + static_cast<std::size_t>(frames) * s_->frame_bytes);
    ++s_->writes;
    s_->cv.notify_all();
    return true;
  }
  // Only counts the call. A write that is held at the gate stays held, which the flush test relies
  // on.
  void Drop() override
  {
    std::lock_guard lock(s_->m);
    ++s_->drops;
  }
  long Delay() override
  {
    std::lock_guard lock(s_->m);
    return s_->delay;
  }
  void Close() override {}

private:
  std::shared_ptr<TFakeState> s_;
};

// An output with its fake device. The state is declared before the output because the output's
// initialiser already uses it.
struct FakeOut
{
  std::shared_ptr<TFakeState> state = std::make_shared<TFakeState>();
  TMCI_Out out{std::make_unique<TFakeDevice>(state)};
  void SetGate(bool g)
  {
    std::lock_guard lock(state->m);
    state->gated = g;
    state->cv.notify_all();
  }
  std::size_t Played()
  {
    std::lock_guard lock(state->m);
    return state->played.size();
  }
  // Gives up after two minutes without reporting it, so the caller has to check what was played.
  void WaitPlayed(std::size_t n)
  {
    std::unique_lock lock(state->m);
    state->cv.wait_for(lock, 120s, [&] { return state->played.size() >= n; });
  }
};

// A block is 4096 samples times the frame size: 4096 * 4 = 16384 bytes for stereo and 4096 * 12 =
// 49152 for six channels. Stereo is described as plain PCM without a channel mask, six channels
// need the extensible form.
TEST(PcmOutput, OpenSizesTheRingAndDescribesTheFormat)
{
  struct Case
  {
    int channels;
    int block_len;
    std::uint16_t tag;
    int one_sample;
    std::uint32_t mask;
  } cases[] = {{2, 16384, WAVE_FORMAT_PCM, 4, 0}, {6, 49152, WAVE_FORMAT_EXTENSIBLE, 12, 0x63F}};
  for (const auto& c : cases) {
    FakeOut f;
    ASSERT_TRUE(f.out.open(48000, c.channels, 16, 4096, 8, 0x1377));
    EXPECT_EQ(f.out.BlockLength(), c.block_len);
    EXPECT_EQ(f.out.BlockCount(), 8);
    EXPECT_EQ(f.out.WaveFormat().wFormatTag, c.tag);
    EXPECT_EQ(f.out.OneSample(), c.one_sample);
    EXPECT_EQ(f.out.WaveFormat().dwChannelMask, c.mask);
    EXPECT_EQ(f.out.WaveFormat().nAvgBytesPerSec, 48000 * c.one_sample);
    // A second open without a close in between is refused.
    EXPECT_FALSE(f.out.open(48000, 2, 16, 4096, 8, 0)) << "already open";
  }
}

// Of 20000 bytes one block of 16384 goes out at once and 3616 stay in the block being filled.
TEST(PcmOutput, WritesGoOutInWholeBlocksAndTheRestOnSendLast)
{
  FakeOut f;
  ASSERT_TRUE(f.out.open(48000, 2, 16, 4096, 8, 0x1377));
  std::vector<std::uint8_t> data(20000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(f.out.rawwrite(data.data(), static_cast<int>(data.size())), 0);
  // The device runs on its own thread, so the test waits before it looks at the played bytes.
  f.WaitPlayed(16384);
  EXPECT_EQ(f.Played(), 16384u);
  EXPECT_EQ(f.out.CurrentBlockFill(), 3616);
  // The short block goes out at its own length without padding, so the played bytes equal the
  // input exactly.
  f.out.SendLast();
  f.out.rawclose(); // waits until every queued block has played
  EXPECT_EQ(f.state->played, data);
  EXPECT_FALSE(f.out.IsOpen());
  EXPECT_EQ(f.out.rawwrite(data.data(), 100), 0) << "closed: nothing happens";
}

TEST(PcmOutput, TheWriterWaitsWhileEveryBlockIsQueued)
{
  FakeOut f;
  ASSERT_TRUE(f.out.open(48000, 2, 16, 1000, 2, 0));
  // The gate closes before the writer starts, so no block can finish early and free a place.
  f.SetGate(true);
  std::vector<std::uint8_t> data(4000 * 4, 1); // four blocks into a ring of two
  std::atomic<bool> done{false};
  // The write runs on its own thread because it blocks until the gate opens again.
  std::thread writer([&] {
    f.out.rawwrite(data.data(), static_cast<int>(data.size()));
    done = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done) << "the writer must wait for a free block";
  EXPECT_TRUE(f.out.StillPlaying());
  f.SetGate(false);
  writer.join();
  EXPECT_TRUE(done);
  f.out.rawclose();
  EXPECT_EQ(f.state->played.size(), data.size());
}

TEST(PcmOutput, PositionsCountWhatTheDeviceHasPlayed)
{
  FakeOut f;
  ASSERT_TRUE(f.out.open(48000, 2, 16, 4800, 4, 0));
  // One second of stereo is 192000 bytes, exactly ten blocks of 19200, so nothing remains that
  // would need SendLast.
  std::vector<std::uint8_t> second(48000 * 4, 0);
  f.out.rawwrite(second.data(), static_cast<int>(second.size()));
  f.WaitPlayed(second.size());
  // The fake records the bytes inside Write, before the ring can mark the block as finished, so
  // the test also waits for the ring itself.
  while (f.out.StillPlaying())
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(f.out.AvPlaybackPosition(), 1000000);
  EXPECT_EQ(f.out.PlaybackOffsetInSamples(), 0);
  {
    std::lock_guard lock(f.state->m);
    f.state->delay = 4800; // a tenth of a second still in the device
  }
  // Positions are in microseconds: 48000 samples written less 4800 in the device leave 43200, or
  // 900000.
  EXPECT_EQ(f.out.AvPlaybackPosition(), 900000);
  EXPECT_EQ(f.out.PlaybackOffsetInSamples(), 4800);
  {
    std::lock_guard lock(f.state->m);
    f.state->delay = -1; // device error
  }
  // On a device error the position reports -1, while the offset falls back to 0.
  EXPECT_EQ(f.out.AvPlaybackPosition(), -1);
  EXPECT_EQ(f.out.PlaybackOffsetInSamples(), 0);
}

// Three blocks fill the ring while the device is held. After the flush two more must fit, although
// the gate is still closed.
TEST(PcmOutput, FlushDropsQueuedBlocksAndFreesTheRing)
{
  FakeOut f;
  ASSERT_TRUE(f.out.open(48000, 2, 16, 1000, 3, 0));
  f.SetGate(true);
  std::vector<std::uint8_t> data(3 * 4000, 2);
  f.out.rawwrite(data.data(), static_cast<int>(data.size())); // fills the ring; one block is on the device
  f.out.flush();
  // The queued blocks are free again: two blocks go in without waiting on the held device.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    f.out.rawwrite(data.data(), 2 * 4000);
    done = true;
  });
  // The deadline turns a writer that stays blocked into a failed check instead of a test that
  // never ends.
  for (const auto end = std::chrono::steady_clock::now() + 120s;
       !done && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(done);
  // The gate opens before the join, so even a writer that is still waiting can finish.
  f.SetGate(false);
  writer.join();
  EXPECT_GE(f.state->drops, 1);
  f.out.rawclose();
}

// Runs the real ALSA path without sound hardware, since the null device discards what it gets.
TEST(PcmOutput, PlaysOnTheAlsaNullDevice)
{
  TMCI_Out out(CreateAlsaDevice("null"));
  ASSERT_TRUE(out.open(48000, 2, 16, 1024, 4, 0x1377));
  // Six blocks of 1024 stereo frames go into a ring of four, so blocks have to be reused.
  std::vector<std::int16_t> pcm(1024 * 2 * 6, 100);
  out.rawwrite(pcm.data(), static_cast<int>(pcm.size() * 2));
  out.SendLast();
  // A negative position would mean that the device reported an error.
  EXPECT_GE(out.AvPlaybackPosition(), 0);
  out.rawclose();
  EXPECT_FALSE(out.IsOpen());
  // An unknown device name shows up only as a failed open, not at construction.
  TMCI_Out missing(CreateAlsaDevice("no_such_device_xyz"));
  EXPECT_FALSE(missing.open(48000, 2, 16, 1024, 4, 0));
}

// ---- S/PDIF ----

std::string MediaFolder()
{
  return std::string(QV_TEST_BUILD_DIR) + "/media/pcm_output";
}

struct SpdifCase
{
  const char* name;
  const char* encode; // ffmpeg encoder arguments
  bool dts;
  int frame_bytes; // expected size of a parsed frame, 0 to skip
  int bitrate;
};

// Has no members of its own; TEST_P needs a fixture class that carries the parameter type.
class SpdifBursts : public ::testing::TestWithParam<SpdifCase>
{
};

// Encodes a short sine, lets FFmpeg wrap it into bursts, sends the same encoded frames through the
// output and compares the played bytes with the muxer's file.
TEST_P(SpdifBursts, MatchFfmpegsSpdifMuxer)
{
  const SpdifCase& c = GetParam();
  const std::string source = test::MakeMediaFile(
      MediaFolder(), std::string(c.name) + ".raw",
      std::string("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.4 -ac 2 ") + c.encode +
          " -f " + (c.dts ? "dts" : (std::string(c.name) == "eac3" ? "eac3" : "ac3")));
  // An FFmpeg without this encoder skips the case, whereas a failure of the muxer further down
  // fails it.
  if (source.empty()) GTEST_SKIP() << "ffmpeg cannot encode " << c.name;
  const std::string muxed = test::MakeMediaFile(MediaFolder(), std::string(c.name) + ".spdif",
                                                "-i " + source + " -c copy -f spdif");
  ASSERT_FALSE(muxed.empty());
  const auto frames = test::ReadFileBytes(source);
  const auto expected = test::ReadFileBytes(muxed);
  ASSERT_FALSE(expected.empty());

  FakeOut f;
  // DTS goes through the same open call; only the write call differs.
  ASSERT_TRUE(f.out.openAC3ToSpdif());
  EXPECT_EQ(f.out.WaveFormat().wFormatTag, WAVE_FORMAT_DOLBY_AC3_SPDIF);
  // An AC-3 frame covers 1536 samples, and as 16-bit stereo that is 1536 * 4 = 6144 bytes.
  EXPECT_EQ(f.out.BlockLength(), 6144);
  // Fed in uneven pieces: frames straddle the calls.
  for (std::size_t at = 0; at < frames.size(); at += 1000) {
    const int n = static_cast<int>(std::min<std::size_t>(1000, frames.size() - at));
    if (c.dts)
      f.out.writeDTS(frames.data() + at, n);
    else
      f.out.writeAC3(frames.data() + at, n);
  }
  f.out.SendLast();
  if (c.frame_bytes) {
    EXPECT_EQ(f.out.frame_size(), c.frame_bytes);
    // 1792 bytes are 14336 bits for 1536 samples; at 48000 samples per second that makes 448000
    // bits per second.
    EXPECT_EQ(f.out.bitrate(), c.bitrate);
  }
  EXPECT_EQ(f.out.sample_rate(), 48000);
  f.out.rawclose();
  const auto& got = f.state->played;
  // This has to stop the test on failure, because the comparison below reads as many played bytes
  // as the muxer wrote.
  ASSERT_GE(got.size(), expected.size());
  EXPECT_EQ(got.size() % 6144, 0u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin())) << "bursts differ";
  EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(expected.size()), got.end(),
                          [](std::uint8_t b) { return b == 0; }))
      << "the last block is padded with silence";
}

// The case name becomes the end of the test's name, so names must be unique and plain enough for
// GoogleTest.
INSTANTIATE_TEST_SUITE_P(Codecs, SpdifBursts,
                         ::testing::Values(
                             // 448 kbit/s at 48 kHz: 1792-byte frames.
                             SpdifCase{"ac3", "-c:a ac3 -b:a 448k", false, 1792, 448000},
                             SpdifCase{"eac3", "-c:a eac3 -b:a 192k", false, 0, 0},
                             SpdifCase{"dts", "-c:a dca -strict -2", true, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The parser has to find the next frame again after 300 foreign bytes and must not send a burst
// for them: three frames give exactly three blocks.
TEST(Spdif, GarbageBetweenFramesIsSkipped)
{
  const std::string source = test::MakeMediaFile(
      MediaFolder(), "ac3.raw",
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.4 -ac 2 -c:a ac3 -b:a 448k -f ac3");
  ASSERT_FALSE(source.empty());
  auto frames = test::ReadFileBytes(source);
  // The copies below take three whole frames, so a shorter file has to stop the test here.
  ASSERT_GE(frames.size(), 3u * 1792);
  std::vector<std::uint8_t> dirty(frames.begin(), frames.begin() + 1792);
  // A run of 0x55 never contains the AC-3 sync word 0x0B77, so no false frame start can appear
  // within it.
  dirty.insert(dirty.end(), 300, 0x55);
  dirty.insert(dirty.end(), frames.begin() + 1792, frames.begin() + 3 * 1792);
  FakeOut f;
  ASSERT_TRUE(f.out.openAC3ToSpdif());
  f.out.PushAC3Data(dirty.data(), static_cast<int>(dirty.size()));
  f.out.SendLast();
  f.out.rawclose();
  ASSERT_EQ(f.state->played.size(), 3u * 6144);
  for (int b = 0; b < 3; ++b) {
    // Each burst starts with a header of little-endian 16-bit words: two sync words, the data type
    // and the payload length. The length counts bits, so 1792 bytes appear as 14336, stored as
    // 0x00 and 0x38.
    const std::uint8_t* p = f.state->played.data() + b * 6144;
    EXPECT_EQ(p[0], 0x72);
    EXPECT_EQ(p[3], 0x4E);
    EXPECT_EQ(p[4], 1) << "AC-3 data type";
    EXPECT_EQ(p[6] | p[7] << 8, 1792 * 8);
  }
}

} // namespace
} // namespace qv
