#include "preview/preview_audio.h"
#include "preview/preview_control.h"

#include "audio/pcm_output.h"
#include "common/media_fixture.h"
#include "common/shell.h"
#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <numbers>
#include <thread>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace qv {
namespace {

using namespace std::chrono_literals;

// A sound device whose clock moves only when the test advances it: each advance plays that
// many frames of the queued blocks, records what was heard and reports finished blocks.
struct TFakeWaveState
{
  // Guards the fields below, because the engine writes from its play thread while the test
  // advances the clock. It is not recursive, so the done handler is called after it is released.
  mutable std::mutex lock;
  struct Block
  {
    // Borrowed, not copied: the bytes must stay valid until done has been called with this block's
    // tag.
    const std::uint8_t* data;
    int frames;
    int tag;
    // Frames of this block already heard. A block can be played over several advances and leaves
    // the queue when this reaches frames.
    int played = 0;
  };
  std::deque<Block> queue;
  IWaveOutDevice::TDoneHandler done;
  bool open = false, paused = false;
  int rate = 0, channels = 0, max_channels = 8;
  // Frames played since the last Open or Reset, counted per channel set and not per sample.
  std::int64_t position = 0;
  // Interleaved samples played over the whole test. Neither Open nor Reset clears it, so output
  // before and after a reopen stays in one sequence.
  std::vector<std::int16_t> heard;
  std::vector<std::pair<int, int>> opens; // rate, channels
  // Size of heard, in samples, at the moment of each Open. It shows how much had been played
  // before the device was reopened.
  std::vector<std::size_t> heard_at_open;
  // refuse_writes is the number of coming writes to fail. writes counts every attempt, refused
  // ones included.
  int refuse_writes = 0, writes = 0, resets = 0;
};

// Device face of the shared state. The engine owns this object, while the state lives on through
// the shared pointer, so a test can still look at it after the device is gone.
class TFakeWaveOut final : public IWaveOutDevice
{
public:
  explicit TFakeWaveOut(std::shared_ptr<TFakeWaveState> s) : S(std::move(s)) {}
  bool Available() override { return true; }
  int MaxChannels() override { return S->max_channels; }
  bool Open(int rate, int channels, std::uint32_t, TDoneHandler on_done) override
  {
    std::lock_guard l(S->lock);
    S->open = true;
    S->paused = false;
    S->rate = rate;
    S->channels = channels;
    S->position = 0;
    S->done = std::move(on_done);
    S->opens.emplace_back(rate, channels);
    S->heard_at_open.push_back(S->heard.size());
    return true;
  }
  bool IsOpen() const override
  {
    std::lock_guard l(S->lock);
    return S->open;
  }
  bool Write(const std::uint8_t* data, int bytes, int tag) override
  {
    std::lock_guard l(S->lock);
    ++S->writes;
    if (S->refuse_writes > 0) {
      --S->refuse_writes;
      return false;
    }
    // Samples are 16-bit, so a stereo frame takes 4 bytes: 12288 bytes become 3072 frames. The
    // channel count is the one from the last Open, which therefore has to come first.
    S->queue.push_back({data, bytes / (2 * S->channels), tag});
    return true;
  }
  bool Pause() override
  {
    std::lock_guard l(S->lock);
    S->paused = true;
    return true;
  }
  bool Restart() override
  {
    std::lock_guard l(S->lock);
    S->paused = false;
    return true;
  }
  // Hands every queued block back through done without playing it, so the owner gets its buffers
  // back. Nothing is added to heard for the dropped frames.
  bool Reset() override
  {
    std::vector<int> tags;
    TDoneHandler done;
    {
      // Tags and handler are copied under the lock and used after it is released. A handler that
      // called back into the device would otherwise lock the same mutex twice.
      std::lock_guard l(S->lock);
      for (auto& b : S->queue)
        tags.push_back(b.tag);
      S->queue.clear();
      S->position = 0;
      ++S->resets;
      done = S->done;
    }
    for (int t : tags)
      done(t);
    return true;
  }
  bool GetPosition(std::int64_t& samples) override
  {
    std::lock_guard l(S->lock);
    samples = S->position;
    // A closed device reports failure, though samples is still filled in.
    return S->open;
  }
  void Close() override
  {
    // Reset takes the lock itself, so it must run before the guard below; the other order would
    // deadlock on the non-recursive mutex.
    Reset();
    std::lock_guard l(S->lock);
    S->open = false;
  }

private:
  std::shared_ptr<TFakeWaveState> S;
};

// Plays up to frames of the fake device's queue; returns the frames played.
int Advance(TFakeWaveState& s, int frames)
{
  std::vector<int> finished;
  IWaveOutDevice::TDoneHandler done;
  int played = 0;
  {
    std::lock_guard l(s.lock);
    // Closed or paused, nothing moves. PlayUntil takes the 0 as a sign to sleep and try again.
    if (!s.open || s.paused) return 0;
    while (played < frames && !s.queue.empty()) {
      auto& b = s.queue.front();
      // Takes the smaller of what is still asked for and what the front block has left. With 1000
      // of 3072 frames played, a request for 5152 takes 2072 here and the other 3080 from the
      // blocks behind it.
      const int n = std::min(frames - played, b.frames - b.played);
      // The offset is in samples: frames already played times channels.
      const auto* p =
          reinterpret_cast<const std::int16_t*>(b.data) + std::size_t(b.played) * std::size_t(s.channels);
      s.heard.insert(s.heard.end(), p, p + std::size_t(n) * std::size_t(s.channels));
      b.played += n;
      played += n;
      s.position += n;
      if (b.played == b.frames) {
        finished.push_back(b.tag);
        s.queue.pop_front();
      }
    }
    // Copied under the lock and called after it, as in Reset, since the handler may lead to
    // another Write.
    done = s.done;
  }
  for (int t : finished)
    done(t);
  return played;
}

// Advances the fake device until cond holds, within a guard far above any load.
template <typename F> bool PlayUntil(TFakeWaveState& s, F cond, int step = 512)
{
  // The guard turns a hang into a false result, which the callers assert on.
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // With a step of 0 nothing is played, so the loop waits in 1 ms sleeps for the engine to act.
    // cond is called without the lock held, so it may take the lock itself.
    if (Advance(s, step) == 0) std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Counts blocks handed to the device and not yet finished, a partly played front block included.
std::size_t QueuedBlocks(TFakeWaveState& s)
{
  std::lock_guard l(s.lock);
  return s.queue.size();
}

// Builds one post. bytes is the size of the sample data, and ts is in units of 100 ns, so
// 10,000,000 is one second. The unit points at data without copying it.
TPreviewParam AudioUnit(int format, int rate, int channels, const void* data, int bytes, std::int64_t ts,
                        int group = 0, bool discontinuous = false)
{
  TPreviewParam p;
  p.Init(kPreviewAudio);
  p.aud_sample_format = format;
  p.aud_sample_rate = rate;
  p.aud_channel_count = channels;
  p.samples = data;
  p.samples_size = bytes;
  p.source_ts.value = ts;
  p.source_ts.group = group;
  p.source_ts.discontinuous = discontinuous;
  return p;
}

// An active, started, real-time engine over the fake device. Members are destroyed in reverse
// order, so the engine goes before the box it points to.
struct TEngineRig
{
  std::shared_ptr<TFakeWaveState> dev = std::make_shared<TFakeWaveState>();
  TRecordingPostBox box;
  std::unique_ptr<TMCIAudioPreviewEngine> engine;

  explicit TEngineRig(EAudioChannelMode mode = ACM_SOURCE, int device_channels = 8)
  {
    // The channel limit and the mode are set before the engine exists, so it cannot see the
    // defaults first.
    dev->max_channels = device_channels;
    box.SetAudioChannelMode(mode);
    engine = std::make_unique<TMCIAudioPreviewEngine>(&box, std::make_unique<TFakeWaveOut>(dev));
    engine->SetRealTime(true);
    engine->SetActive(true);
    engine->Post_begin();
    engine->Start();
  }
  // Posts s16 frames in units of unit_frames, stamped from ts0 on.
  void PostS16(const std::vector<std::int16_t>& pcm, int rate, int channels, int unit_frames,
               std::int64_t ts0)
  {
    const std::size_t frames = pcm.size() / std::size_t(channels);
    for (std::size_t f = 0; f < frames; f += std::size_t(unit_frames)) {
      // The last unit may be shorter: 48000 frames in units of 1024 make 46 full units and one of
      // 896.
      const int n = int(std::min<std::size_t>(std::size_t(unit_frames), frames - f));
      // Each stamp is computed from the frame index, not by adding up unit lengths, so rounding
      // does not build up. At 48 kHz frame 3072 gets 640000, where adding 213333 three times would
      // give 639999.
      const auto unit = AudioUnit(AV_SAMPLE_FMT_S16, rate, channels, pcm.data() + f * std::size_t(channels),
                                  n * channels * 2, ts0 + std::int64_t(f) * 10'000'000 / rate);
      // A failed ASSERT leaves this helper only; the calling test goes on.
      ASSERT_TRUE(engine->Post(unit));
    }
  }
};

// ---- FFmpeg-made fixtures ----

std::string FixtureFolder()
{
  return std::string(QV_TEST_BUILD_DIR) + "/tests/preview";
}

// Interleaved s16 decoded by ffmpeg from a file it made.
std::vector<std::int16_t> DecodeS16(const std::string& file, int channels)
{
  const std::string raw = (test::TestFolder() / "decoded.raw").string();
  int status = 0;
  test::RunCommand("ffmpeg -y -v error -i '" + file + "' -f s16le -acodec pcm_s16le -ac " +
                       std::to_string(channels) + " '" + raw + "'",
                   &status);
  // If no raw file was written, the stream reads nothing and the result is empty, which the size
  // checks in the tests catch.
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // Two bytes make one sample; an odd last byte is dropped. The bytes are copied as they are,
  // which fits a little-endian host because the file is s16le.
  std::vector<std::int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// Stereo, 48 kHz, one second: 440 Hz on the left, 1000 Hz on the right.
const std::vector<std::int16_t>& StereoSine()
{
  // Built on first use and shared by the tests that need it, so ffmpeg runs once for them. It is
  // empty if the file could not be made, and the tests check for that before using it.
  static const std::vector<std::int16_t> pcm = [] {
    const std::string file = test::MakeMediaFile(
        FixtureFolder(), "sine_440_1000_48k.wav",
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000:duration=1 -filter_complex amerge=inputs=2 -c:a pcm_s16le");
    return file.empty() ? std::vector<std::int16_t>{} : DecodeS16(file, 2);
  }();
  return pcm;
}

// Amplitude of one frequency in channel ch of interleaved samples (Goertzel).
double Level(const std::vector<std::int16_t>& pcm, int channels, int ch, double freq, int rate)
{
  // Frames, not samples. pcm must hold at least one frame, as the result is divided by n.
  const std::size_t n = pcm.size() / std::size_t(channels);
  const double w = 2 * std::numbers::pi * freq / rate;
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Recurrence of a resonator tuned to freq: it builds up when the input holds that frequency
    // and stays small otherwise.
    const double s0 = pcm[i * std::size_t(channels) + std::size_t(ch)] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  // A sine of amplitude A over n frames gives a magnitude near A * n / 2, so 2 / n brings it back
  // to sample units: A = 4096 over 48000 frames gives 98,304,000 and then 4096. The max keeps a
  // power rounded slightly below zero out of the square root.
  return 2 * std::sqrt(std::max(power, 0.0)) / double(n);
}

// ---- conversions ----

TEST(PreviewAudioConversion, BlockCapacityIsAbout64ms)
{
  // The expected values equal 64 ms of frames rounded up to a multiple of 32: 48000 Hz gives
  // exactly 3072, 44100 Hz gives 2822.4 and so 2848, and 11025 Hz gives 705.6 and so 736.
  EXPECT_EQ(AudioBlockCapacity(48000), 3072);
  EXPECT_EQ(AudioBlockCapacity(44100), 2848);
  EXPECT_EQ(AudioBlockCapacity(11025), 736);
}

TEST(PreviewAudioConversion, UpmixSaturatesTheDifferenceChannels)
{
  struct Case
  {
    std::int16_t l, r;
    std::array<std::int16_t, 6> out;
  };
  // Output order is l, r, half the sum, half of that again, l - r and r - l. For 30000 and -30000
  // the differences are 60000 and -60000, which must clamp to 32767 and -32768 and not wrap.
  const Case cases[] = {
      {1000, 200, {1000, 200, 600, 300, 800, -800}},
      {30000, -30000, {30000, -30000, 0, 0, 32767, -32768}},
      {-32768, 32767, {-32768, 32767, 0, 0, -32768, 32767}},
      {-3, 0, {-3, 0, -1, 0, -3, 3}}, // division truncates toward zero
  };
  for (const Case& c : cases) {
    const std::int16_t in[2] = {c.l, c.r};
    std::array<std::int16_t, 6> out{};
    UpmixStereoTo51(in, out.data(), 1);
    EXPECT_EQ(out, c.out) << c.l << "," << c.r;
  }
}

TEST(PreviewAudioConversion, EightBitCoversTheFullRangeWithoutOverflow)
{
  // The three points lie on v * 257 - 32768, which reaches both ends of the 16-bit range exactly.
  // The price is that the 8-bit midpoint 128 becomes 128 and not 0.
  EXPECT_EQ(U8ToS16(0), -32768);
  EXPECT_EQ(U8ToS16(128), 128);
  EXPECT_EQ(U8ToS16(255), 32767);
  // Monotonic over all values: no value wraps.
  for (int v = 1; v < 256; ++v)
    EXPECT_GT(U8ToS16(std::uint8_t(v)), U8ToS16(std::uint8_t(v - 1)));
}

TEST(PreviewAudioConversion, HoldersConvertEachInputFormat)
{
  // One stereo frame per format, taken into a block of the same channel count.
  const std::uint8_t u8[2] = {255, 0};
  // 32-bit samples keep their upper 16 bits: 0x7FFF0000 becomes 32767 and -0x40000000 becomes
  // -16384.
  const std::int32_t s32[2] = {0x7FFF0000, -0x40000000};
  const float flt[2] = {0.5f, -1.0f};
  struct Case
  {
    std::shared_ptr<TThreadSafeAudioHolder> h;
    const void* data;
    int smp_size;
  };
  const Case cases[] = {
      {std::make_shared<TThreadSafeU8AudioHolder>(48000, 2, 3), u8, 2},
      {std::make_shared<TThreadSafeS32AudioHolder>(48000, 2, 3), s32, 8},
      {std::make_shared<TThreadSafeFltAudioHolder>(48000, 2, 3), flt, 8},
  };
  // The second sample is compared with a tolerance of 1, so a float of -1.0 may come out as -32767
  // or -32768. The first sample must match exactly.
  const std::int16_t expected[3][2] = {{32767, -32768}, {32767, -16384}, {16384, -32767}};
  for (int i = 0; i < 3; ++i) {
    const auto* p = static_cast<const std::uint8_t*>(cases[i].data);
    int bytes = cases[i].smp_size;
    // Raised on entry to mark the start of a new sequence. The holder passes the mark on as
    // seq_first and lowers the flag, so a following block would not count as a first one.
    bool changed = true;
    TGroupTimeStamp ts;
    ts.value = 0;
    std::int64_t rel = 0;
    EXPECT_EQ(cases[i].h->post_samples(p, bytes, 2, cases[i].smp_size, changed, ts, rel), cases[i].smp_size);
    const TPcmFrame& f = cases[i].h->Frame();
    EXPECT_EQ(f.Samples[0], expected[i][0]) << "format " << i;
    EXPECT_NEAR(f.Samples[1], expected[i][1], 1) << "format " << i;
    EXPECT_TRUE(f.seq_first);
    EXPECT_FALSE(changed);
    EXPECT_EQ(rel, 1);
  }
}

TEST(PreviewAudioConversion, FillingABlockFollowsTimeAndFormatChanges)
{
  TThreadSafeAudioHolder h(48000, 2, 3);
  // 4000 stereo frames are more than the 3072 a block holds at 48 kHz, so one call must stop
  // partway through the input.
  std::vector<std::int16_t> pcm(2 * 4000, 7);
  const auto* p = reinterpret_cast<const std::uint8_t*>(pcm.data());
  int bytes = int(pcm.size() * 2);
  bool changed = false;
  TGroupTimeStamp ts;
  ts.value = 1'000'000;
  std::int64_t rel = 100;
  // The byte count, stamp and relative position are updated in place past the frames taken, so the
  // caller can go on with the next block. Here 16000 bytes shrink to 3712, which is 928 frames.
  EXPECT_EQ(h.post_samples(p, bytes, 2, 4, changed, ts, rel), 3072 * 4);
  EXPECT_TRUE(h.GetFull());
  EXPECT_EQ(bytes, (4000 - 3072) * 4);
  EXPECT_EQ(rel, 100 + 3072);
  EXPECT_EQ(ts.value, 1'000'000 + 640'000); // 3072 frames at 48 kHz are 64 ms
  EXPECT_EQ(h.Getduration(), 640'000);
  // The block keeps the position and stamp of its first frame, while the caller's variables have
  // moved on to the frame after its last.
  EXPECT_EQ(h.Frame().sample_start, 100);
  EXPECT_EQ(h.Getsource_ts().value, 1'000'000);
  EXPECT_EQ(h.GetByteSize(), 3072 * 4);

  // A format change ends a block that holds frames without taking anything.
  TThreadSafeAudioHolder partial(48000, 2, 3);
  // 40 bytes are 10 stereo frames, far below the capacity, so it is the raised flag and not lack
  // of room that closes this block.
  int few = 40;
  changed = false;
  partial.post_samples(p, few, 2, 4, changed, ts, rel);
  changed = true;
  int more = 400;
  EXPECT_EQ(partial.post_samples(p, more, 2, 4, changed, ts, rel), 0);
  EXPECT_TRUE(partial.GetFull());
  EXPECT_TRUE(changed) << "the next block starts the new sequence";
}

TEST(PreviewAudioConversion, AcceptTakesOnlyPackedIntegerStreamsAtListedRates)
{
  struct Case
  {
    int format, rate, channels;
    bool accepted;
  };
  // The refused cases sit just outside the limits: a rate one off a listed one, and 0 and 9
  // channels. U8 and FLT are refused here even though holders for them exist.
  const Case cases[] = {
      {AV_SAMPLE_FMT_S16, 48000, 2, true},   {AV_SAMPLE_FMT_S32, 44100, 6, true},
      {AV_SAMPLE_FMT_S16, 192000, 8, true},  {AV_SAMPLE_FMT_S16, 4000, 1, true},
      {AV_SAMPLE_FMT_U8, 48000, 2, false},   {AV_SAMPLE_FMT_FLT, 48000, 2, false},
      {AV_SAMPLE_FMT_FLTP, 48000, 2, false}, {AV_SAMPLE_FMT_S16, 47999, 2, false},
      {AV_SAMPLE_FMT_S16, 48000, 9, false},  {AV_SAMPLE_FMT_S16, 48000, 0, false},
  };
  // The units carry no data and a size of 0, so the answer depends on the format fields alone. An
  // empty unit is refused later, by Post.
  for (const Case& c : cases)
    EXPECT_EQ(TMCIAudioPreviewEngine::AcceptsUnit(AudioUnit(c.format, c.rate, c.channels, nullptr, 0, 0)),
              c.accepted)
        << c.format << " " << c.rate << " " << c.channels;
  TPreviewParam video;
  video.Init(kPreviewVideo);
  EXPECT_FALSE(TMCIAudioPreviewEngine::AcceptsUnit(video));
}

// ---- engine over a fake device ----

TEST(PreviewAudioEngine, PlaysFfmpegDecodedStereoUnchangedAndInOrder)
{
  const auto& pcm = StereoSine();
  ASSERT_EQ(pcm.size(), 2u * 48000);
  TEngineRig rig;
  rig.PostS16(pcm, 48000, 2, 1024, 0);
  // 48000 frames fill 15 whole blocks; the partly filled 16th waits for more.
  ASSERT_TRUE(PlayUntil(*rig.dev, [&] { return rig.dev->heard.size() >= 15u * 3072 * 2; }));
  // Gives the play thread time to hand over anything more, and then asks for far more frames than
  // are left. If the partly filled block were sent early, heard would grow past 15 blocks.
  std::this_thread::sleep_for(50ms);
  Advance(*rig.dev, 100000);
  ASSERT_EQ(rig.dev->heard.size(), 15u * 3072 * 2);
  // 48000 - 46080 leaves 1920 frames, or 7680 bytes at 4 bytes per stereo frame.
  EXPECT_EQ(rig.engine->Getbuffered_size(), (48000u - 15 * 3072) * 4);
  EXPECT_TRUE(std::equal(rig.dev->heard.begin(), rig.dev->heard.end(), pcm.begin()));
  EXPECT_EQ(rig.dev->opens, (std::vector<std::pair<int, int>>{{48000, 2}}));
  // Channel placement survives: 440 Hz left, 1000 Hz right.
  EXPECT_GT(Level(rig.dev->heard, 2, 0, 440, 48000), 3000);
  // 46080 frames hold 422.4 periods of 440 Hz, not a whole number, so a little of one tone can
  // show up at another frequency. The bound leaves room for that and still catches swapped
  // channels.
  EXPECT_LT(Level(rig.dev->heard, 2, 0, 1000, 48000), 100);
  EXPECT_GT(Level(rig.dev->heard, 2, 1, 1000, 48000), 3000);
  EXPECT_LT(Level(rig.dev->heard, 2, 1, 440, 48000), 100);
  EXPECT_TRUE(rig.engine->Stop(true));
}

TEST(PreviewAudioEngine, SixChannelModeUpmixesStereoIntoItsPlaces)
{
  const auto& pcm = StereoSine();
  ASSERT_FALSE(pcm.empty());
  TEngineRig rig(ACM_6CH);
  // Units of 4800 frames are longer than a block, so a unit has to be split: the first fills one
  // block and leaves 1728 frames for the next.
  rig.PostS16(pcm, 48000, 2, 4800, 0);
  ASSERT_TRUE(PlayUntil(*rig.dev, [&] { return rig.dev->heard.size() >= 15u * 3072 * 6; }));
  EXPECT_EQ(rig.dev->opens, (std::vector<std::pair<int, int>>{{48000, 6}}));
  const auto& h = rig.dev->heard;
  for (std::size_t f = 0; f < 1000; ++f) {
    // Held as int, so the sums and differences below cannot overflow. They are not clamped either,
    // so the comparison relies on tones quiet enough for l - r to fit in 16 bits.
    const int l = pcm[2 * f], r = pcm[2 * f + 1];
    ASSERT_EQ(h[6 * f + 0], l);
    ASSERT_EQ(h[6 * f + 1], r);
    ASSERT_EQ(h[6 * f + 2], (l + r) / 2);
    ASSERT_EQ(h[6 * f + 3], (l + r) / 2 / 2);
    ASSERT_EQ(h[6 * f + 4], l - r);
    ASSERT_EQ(h[6 * f + 5], r - l);
  }
  // The centre carries both tones at half level; the difference channels both too.
  EXPECT_NEAR(Level(h, 6, 2, 440, 48000), Level(h, 6, 0, 440, 48000) / 2, 200);
  EXPECT_NEAR(Level(h, 6, 2, 1000, 48000), Level(h, 6, 1, 1000, 48000) / 2, 200);
  EXPECT_TRUE(rig.engine->Stop(true));
}

TEST(PreviewAudioEngine, SixChannelModeOnAStereoDeviceDownmixesSurroundInput)
{
  // 5.1 with a tone on the front left only.
  const std::string file =
      test::MakeMediaFile(FixtureFolder(), "sine_51_front_left_48k.wav",
                          "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -af "
                          "\"pan=5.1|FL=c0|FR=0*c0|FC=0*c0|LFE=0*c0|BL=0*c0|BR=0*c0\" -c:a pcm_s16le");
  ASSERT_FALSE(file.empty());
  const auto pcm = DecodeS16(file, 6);
  ASSERT_EQ(pcm.size(), 6u * 48000);
  // The mode asks for six channels but the device offers two, so the engine must open it in stereo
  // and mix the six input channels down.
  TEngineRig rig(ACM_6CH, 2);
  rig.PostS16(pcm, 48000, 6, 1024, 0);
  ASSERT_TRUE(PlayUntil(*rig.dev, [&] { return rig.dev->heard.size() >= 15u * 3072 * 2; }));
  EXPECT_EQ(rig.dev->opens, (std::vector<std::pair<int, int>>{{48000, 2}}));
  // The lower bound is loose because a downmix may scale the front left channel. The right side
  // must stay near silence.
  EXPECT_GT(Level(rig.dev->heard, 2, 0, 440, 48000), 1000);
  EXPECT_LT(Level(rig.dev->heard, 2, 1, 440, 48000), 50);
  EXPECT_TRUE(rig.engine->Stop(true));
}

TEST(PreviewAudioEngine, ClockFollowsTheDevicePosition)
{
  TEngineRig rig;
  std::vector<std::int16_t> pcm(2 * 3072 * 4, 1);
  // Two units of two blocks each; the second unit starts a new group at 50 s.
  const std::int64_t t0 = 20'000'000;
  ASSERT_TRUE(rig.engine->Post(AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), 3072 * 2 * 4, t0)));
  // Step 0 waits until both blocks are in the device without playing a frame, so the first clock
  // reading is taken at position 0.
  ASSERT_TRUE(PlayUntil(
      *rig.dev, [&] { return QueuedBlocks(*rig.dev) == 2; }, 0));

  TGroupTimeStamp t;
  ASSERT_TRUE(rig.engine->RenderFrame(t));
  EXPECT_EQ(t.value, t0);
  Advance(*rig.dev, 1000);
  ASSERT_TRUE(rig.engine->RenderFrame(t));
  // 1000 frames at 48 kHz are 208333 units of 100 ns, rounded down. The relative stamp counts the
  // same time from 0 instead of from t0.
  EXPECT_EQ(t.value, t0 + 1000 * 10'000'000LL / 48000);
  EXPECT_EQ(rig.engine->Getrelative_ts(TS_PLAYBACK), 1000 * 10'000'000LL / 48000);

  ASSERT_TRUE(rig.engine->Post(
      AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), 3072 * 2 * 4, 500'000'000, 1, true)));
  ASSERT_TRUE(PlayUntil(
      *rig.dev, [&] { return QueuedBlocks(*rig.dev) == 4; }, 0));
  // At the boundary sample the older block counts.
  Advance(*rig.dev, 2072);
  // 1000 + 2072 frames is 3072, the end of the first block, so the clock has moved by exactly 64
  // ms.
  ASSERT_TRUE(rig.engine->RenderFrame(t));
  EXPECT_EQ(t.value, t0 + 640'000);
  // Into the second unit: its group and stamp.
  Advance(*rig.dev, 3072 + 480);
  // Position 6624 is 480 frames past the 6144 of the first unit. That is 10 ms, or 100,000 units,
  // after the second unit's own stamp, so the jump between the groups does not leak into the
  // result.
  ASSERT_TRUE(rig.engine->RenderFrame(t));
  EXPECT_EQ(t.group, 1);
  EXPECT_EQ(t.value, 500'000'000 + 100'000);
  EXPECT_EQ(rig.engine->PlaybackTs().value, t.value);

  // Paused, the device holds still and so does the clock.
  ASSERT_TRUE(rig.engine->Pause());
  EXPECT_EQ(Advance(*rig.dev, 1000), 0);
  TGroupTimeStamp again;
  ASSERT_TRUE(rig.engine->RenderFrame(again));
  EXPECT_EQ(again.value, t.value);
  ASSERT_TRUE(rig.engine->Resume());
  EXPECT_TRUE(rig.engine->Stop(true));

  TGroupTimeStamp idle;
  EXPECT_FALSE(rig.engine->RenderFrame(idle)) << "stopped: the engine is no clock";
}

TEST(PreviewAudioEngine, FormatChangeReopensTheDeviceAfterPlayingOut)
{
  TEngineRig rig;
  std::vector<std::int16_t> pcm(6 * 3072 * 2, 3);
  // 3172 frames: one full block and 100 frames that alone would wait for more input.
  ASSERT_TRUE(rig.engine->Post(AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), 3072 * 4 + 100 * 4, 0)));
  ASSERT_TRUE(rig.engine->Post(AudioUnit(AV_SAMPLE_FMT_S16, 44100, 6, pcm.data(), 2848 * 12, 10'000'000)));
  // The partly filled first-format block is closed by the change and plays out first.
  ASSERT_TRUE(PlayUntil(*rig.dev, [&] {
    // The play thread may be changing these fields. Three writes are the full block, the closed
    // partial one and the first block in the new format.
    std::lock_guard l(rig.dev->lock);
    return rig.dev->opens.size() == 2 && rig.dev->writes == 3;
  }));
  EXPECT_EQ(rig.dev->opens, (std::vector<std::pair<int, int>>{{48000, 2}, {44100, 6}}));
  // 3172 stereo frames, so 6344 samples, must have been heard before the second Open; a smaller
  // number would mean that the old format was cut off.
  EXPECT_EQ(rig.dev->heard_at_open[1], (3072u + 100) * 2);
  TGroupTimeStamp t;
  ASSERT_TRUE(rig.engine->RenderFrame(t));
  std::int64_t position;
  {
    // Read after RenderFrame, yet it is the same position: the device moves only through Advance,
    // which this thread calls.
    std::lock_guard l(rig.dev->lock);
    position = rig.dev->position;
  }
  EXPECT_EQ(t.value, 10'000'000 + position * 10'000'000 / 44100)
      << "the new sequence starts the device position at 0";
  EXPECT_TRUE(rig.engine->Stop(true));
}

TEST(PreviewAudioEngine, PartialBlockWaitsAndResetPostCancelsIt)
{
  TEngineRig rig;
  std::vector<std::int16_t> pcm(2 * 1000, 5);
  ASSERT_TRUE(rig.engine->Post(AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), 4000, 0)));
  // Time for a play thread to send the block, if it were going to.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(rig.dev->writes, 0) << "a block is played only when full";
  // 1000 frames at 48 kHz last 20.83 ms, and the duration is given in whole milliseconds, rounded
  // down.
  EXPECT_EQ(rig.engine->Getbuffered_duration(), 20);
  EXPECT_FALSE(rig.engine->Getbuffer_empty());
  rig.engine->ResetPost(false);
  EXPECT_TRUE(rig.engine->Getbuffer_empty());
  EXPECT_TRUE(rig.engine->Stop(true));
}

TEST(PreviewAudioEngine, StopsFromEveryState)
{
  std::vector<std::int16_t> pcm(2 * 3072 * 8, 9);
  // Paused with blocks in the device and more queued: a play-out stop must not hang.
  for (bool immediate : {false, true}) {
    TEngineRig rig;
    ASSERT_TRUE(rig.engine->Post(AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), int(pcm.size() * 2), 0)));
    ASSERT_TRUE(PlayUntil(
        *rig.dev, [&] { return QueuedBlocks(*rig.dev) == 4; }, 0));
    ASSERT_TRUE(rig.engine->Pause());
    // Stop runs on another thread so that this one can time the wait.
    auto stop = std::async(std::launch::async, [&] { return rig.engine->Stop(immediate); });
    ASSERT_EQ(stop.wait_for(120s), std::future_status::ready) << "immediate " << immediate;
    EXPECT_TRUE(stop.get());
    EXPECT_FALSE(rig.engine->PlayThreadRunning());
    EXPECT_FALSE(rig.dev->open);
  }
  // Running: a play-out stop waits for the device's blocks and leaves the rest queued.
  {
    TEngineRig rig;
    ASSERT_TRUE(rig.engine->Post(AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), int(pcm.size() * 2), 0)));
    ASSERT_TRUE(PlayUntil(
        *rig.dev, [&] { return QueuedBlocks(*rig.dev) == 4; }, 0));
    std::atomic<bool> run{true};
    // A play-out stop waits for blocks to finish, and the fake finishes them only when advanced,
    // so another thread has to keep the clock running during Stop.
    std::thread clock([&] {
      while (run) {
        Advance(*rig.dev, 256);
        std::this_thread::sleep_for(1ms);
      }
    });
    EXPECT_TRUE(rig.engine->Stop(false));
    run = false;
    // Joined before heard and writes are read, since those reads take no lock.
    clock.join();
    EXPECT_EQ(rig.dev->heard.size(), std::size_t(rig.dev->writes) * 3072 * 2) << "every written block played";
    // Fewer than the 8 posted blocks were written: once stopping, the engine sends no more, and
    // the remainder stays in its buffer.
    EXPECT_LT(rig.dev->writes, 8);
    EXPECT_FALSE(rig.engine->Getbuffer_empty());
  }
  // Started with nothing posted (no play thread yet): it stops, and only once.
  TEngineRig rig;
  EXPECT_TRUE(rig.engine->Stop(true));
  EXPECT_FALSE(rig.engine->Started());
  EXPECT_FALSE(rig.engine->Stop(true));
}

TEST(PreviewAudioEngine, RefusedWriteGivesItsSlotBack)
{
  TEngineRig rig;
  // Set before the first post, while there is no play thread yet that could read it.
  rig.dev->refuse_writes = 2;
  std::vector<std::int16_t> pcm(2 * 3072 * 8);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = std::int16_t(i / (2 * 3072)); // block number
  ASSERT_TRUE(rig.engine->Post(AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), int(pcm.size() * 2), 0)));
  // Two blocks are refused and dropped; the six others play, four at a time in the device.
  ASSERT_TRUE(PlayUntil(*rig.dev, [&] { return rig.dev->heard.size() >= 6u * 3072 * 2; }));
  // Blocks 0 and 1 were the refused ones, so the first sample heard carries number 2 and the last
  // carries 7.
  EXPECT_EQ(rig.dev->heard.front(), 2);
  EXPECT_EQ(rig.dev->heard.back(), 7);
  EXPECT_TRUE(rig.engine->Getbuffer_empty());
  // A refused block is never reported done. If its slot were still counted as in use, this
  // play-out stop would wait for it without end.
  auto stop = std::async(std::launch::async, [&] { return rig.engine->Stop(false); });
  ASSERT_EQ(stop.wait_for(120s), std::future_status::ready);
}

TEST(PreviewAudioEngine, RefusesPostsItCannotPlay)
{
  std::vector<std::int16_t> pcm(2 * 100);
  {
    TEngineRig rig;
    rig.engine->SetActive(false);
    EXPECT_FALSE(rig.engine->Post(AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), 400, 0)));
  }
  {
    TEngineRig rig;
    EXPECT_FALSE(rig.engine->Post(AudioUnit(AV_SAMPLE_FMT_FLTP, 48000, 2, pcm.data(), 400, 0)));
    EXPECT_FALSE(rig.engine->Post(AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), 0, 0)));
    // A trailing part of a frame is dropped rather than stalling the post.
    EXPECT_TRUE(rig.engine->Post(AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), 403, 0)));
    // 403 bytes hold 100 whole stereo frames and 3 bytes over, so 400 are buffered.
    EXPECT_EQ(rig.engine->Getbuffered_size(), 400u);
  }
  // No device at all: the engine can be built and switched on, but it reports that it cannot play
  // and refuses posts.
  TMCIAudioPreviewEngine silent(static_cast<IPreviewPostBox*>(nullptr), nullptr);
  silent.SetRealTime(true);
  silent.SetActive(true);
  EXPECT_FALSE(silent.MciAvailable());
  EXPECT_FALSE(silent.Post(AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), 400, 0)));
}

TEST(PreviewAudioEngine, PlaysPostsArrivingThroughThePostBox)
{
  auto dev = std::make_shared<TFakeWaveState>();
  // Engine and box each need a pointer to the other, so the engine starts without a parent and
  // gets it once the box exists.
  TMCIAudioPreviewEngine engine(static_cast<IPreviewPostBox*>(nullptr), std::make_unique<TFakeWaveOut>(dev));
  TPostBox box(nullptr, &engine);
  engine.SetParent(&box);
  box.SetAudioChannelMode(ACM_MONO);
  engine.SetRealTime(true);
  engine.Start();
  ASSERT_TRUE(box.post_begin());
  std::vector<std::int16_t> pcm(2 * 3072 * 2, 1);
  // The first audio stream is selected by the box, which makes the engine active.
  ASSERT_TRUE(box.Post(AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), int(pcm.size() * 2), 0), false));
  EXPECT_TRUE(engine.Active());
  // In mono mode a frame is one sample, so the 6144 posted stereo frames are heard as 6144
  // samples.
  ASSERT_TRUE(PlayUntil(*dev, [&] { return dev->heard.size() >= 2u * 3072; }));
  EXPECT_EQ(dev->opens, (std::vector<std::pair<int, int>>{{48000, 1}}));
  // Deselecting the stream stops the play thread.
  box.Getstreams()->Getstream(0)->Setselected(false);
  EXPECT_FALSE(engine.PlayThreadRunning());
  box.post_end(kPostEnded);
}

TEST(PreviewAudioEngine, ThePreviewControlBuildsItAndItsClockFollowsTheDevice)
{
  auto dev = std::make_shared<TFakeWaveState>();
  TBaseQelPreviewWindow control(std::make_shared<TFakePulseClock>());
  // Set before the engine kind is chosen below, so that the engine is built over the fake device.
  // The lambda keeps its own reference to the state.
  control.audio_engine_factory = AudioEngineFactory([dev] { return std::make_unique<TFakeWaveOut>(dev); });
  control.SetReal_time(true);
  control.Setaudio_engine(AUDIO_ENGINE_MCI);
  // The control hands out a general engine; the cast gives access to this type's own methods and
  // is null if another kind was built.
  auto* engine = dynamic_cast<TMCIAudioPreviewEngine*>(&control.AudioEngine());
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(engine->RealTime());
  ASSERT_TRUE(engine->Start());

  IPreviewPostBox& box = *control.PostBoxIntf();
  ASSERT_TRUE(box.post_begin());
  std::vector<std::int16_t> pcm(2 * 3072 * 4, 1);
  const std::int64_t t0 = 30'000'000;
  ASSERT_TRUE(box.Post(AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), 3072 * 2 * 4, t0), false));
  ASSERT_TRUE(PlayUntil(
      *dev, [&] { return QueuedBlocks(*dev) == 2; }, 0));
  TGroupTimeStamp t;
  // The unit is 6144 frames: the clock is read at its start, inside it and at its end.
  int played = 0;
  // The expected offsets are 0, 500,000, 1,000,000 and 1,280,000. At 6144 the device has run dry,
  // and the clock must still answer with the end of the last block.
  for (int heard : {0, 2400, 4800, 6144}) {
    // Advance takes the number of frames to add, not a target position, hence the difference.
    if (heard > played) Advance(*dev, heard - played);
    played = heard;
    ASSERT_TRUE(engine->RenderFrame(t));
    EXPECT_EQ(t.value, t0 + heard * 10'000'000LL / 48000);
    EXPECT_EQ(control.AudioEngine().PlaybackTs().value, t.value);
  }
  // Pausing and resuming reach the device through the engine's own steps.
  EXPECT_TRUE(engine->Pause());
  EXPECT_TRUE(engine->Paused());
  EXPECT_TRUE(engine->Resume());
  // Leaving real time through the control flushes and silences the engine.
  control.SetReal_time(false);
  EXPECT_FALSE(engine->RealTime());
  EXPECT_FALSE(engine->PlayThreadRunning());
  EXPECT_TRUE(engine->Getbuffer_empty());
  EXPECT_FALSE(engine->RenderFrame(t));
  // Started, it still stops though its play thread has already gone.
  EXPECT_TRUE(engine->Started());
  EXPECT_TRUE(engine->Stop(true));
  EXPECT_FALSE(engine->Started());
  box.post_end(kPostEnded);
}

// ---- the ALSA device ----

// Records what the device is given; Delay reports a fixed backlog.
struct TRecordingPcm final : IPcmDevice
{
  // Shared so that the test can read it after the PCM object has been moved into the device.
  std::shared_ptr<std::vector<std::int16_t>> written = std::make_shared<std::vector<std::int16_t>>();
  int channels = 0;
  bool Open(int, int ch, int, int, std::uint32_t) override
  {
    channels = ch;
    return true;
  }
  bool Write(const std::uint8_t* data, int frames) override
  {
    const auto* p = reinterpret_cast<const std::int16_t*>(data);
    written->insert(written->end(), p, p + frames * channels);
    return true;
  }
  void Drop() override {}
  long Delay() override { return 100; }
  void Close() override {}
};

TEST(PreviewAudioDevice, AlsaStandInPlaysBlocksInOrderAndReportsEachOnce)
{
  auto pcm = std::make_unique<TRecordingPcm>();
  auto written = pcm->written;
  TAlsaWaveOut out(std::move(pcm));
  std::mutex lock;
  std::vector<int> done;
  // The handler takes the lock, so the test must not hold it while calling into the device: Reset
  // below reports blocks through this same handler.
  ASSERT_TRUE(out.Open(48000, 2, 0, [&](int tag) {
    std::lock_guard l(lock);
    done.push_back(tag);
  }));
  std::vector<std::int16_t> a(2 * 500, 1), b(2 * 300, 2);
  ASSERT_TRUE(out.Write(reinterpret_cast<const std::uint8_t*>(a.data()), 2000, 0));
  ASSERT_TRUE(out.Write(reinterpret_cast<const std::uint8_t*>(b.data()), 1200, 1));
  const auto end = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    {
      std::lock_guard l(lock);
      if (done.size() == 2 || std::chrono::steady_clock::now() > end) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(done, (std::vector<int>{0, 1}));
  ASSERT_EQ(written->size(), 1600u);
  // a fills samples 0 to 999 and b starts at 1000, so this pair shows that the blocks were written
  // in order and with no gap.
  EXPECT_EQ((*written)[999], 1);
  EXPECT_EQ((*written)[1000], 2);
  std::int64_t pos = 0;
  ASSERT_TRUE(out.GetPosition(pos));
  // 800 frames written less the backlog of 100 that Delay reports: the position counts what has
  // been heard, not what has been handed over.
  EXPECT_EQ(pos, 800 - 100);

  // Paused, a block waits; a reset reports it and restarts the position.
  ASSERT_TRUE(out.Pause());
  ASSERT_TRUE(out.Write(reinterpret_cast<const std::uint8_t*>(a.data()), 2000, 2));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(written->size(), 1600u);
  ASSERT_TRUE(out.Reset());
  {
    std::lock_guard l(lock);
    EXPECT_EQ(done, (std::vector<int>{0, 1, 2}));
  }
  ASSERT_TRUE(out.GetPosition(pos));
  // Zero although Delay still reports 100, so the position must not go negative after a reset.
  EXPECT_EQ(pos, 0);
  out.Close();
  EXPECT_FALSE(out.Write(reinterpret_cast<const std::uint8_t*>(a.data()), 2000, 3));
}

// Takes one millisecond per write, like a device that plays as it goes.
struct TSlowPcm final : IPcmDevice
{
  std::shared_ptr<std::atomic<int>> frames = std::make_shared<std::atomic<int>>(0);
  bool Open(int, int, int, int, std::uint32_t) override { return true; }
  // The cost is the same for any n. The test can stop inside a block only if the device splits it
  // into several writes, so that some time passes between the first and the last.
  bool Write(const std::uint8_t*, int n) override
  {
    std::this_thread::sleep_for(1ms);
    *frames += n;
    return true;
  }
  void Drop() override {}
  long Delay() override { return 0; }
  void Close() override {}
};

TEST(PreviewAudioDevice, AlsaStandInPausesInsideABlockAndResetsWithoutReadingFreedBlocks)
{
  auto pcm = std::make_unique<TSlowPcm>();
  auto frames = pcm->frames;
  TAlsaWaveOut out(std::move(pcm));
  std::atomic<int> done{0};
  ASSERT_TRUE(out.Open(48000, 2, 0, [&](int) { ++done; }));
  std::vector<std::int16_t> block(2 * 20000);
  ASSERT_TRUE(out.Write(reinterpret_cast<const std::uint8_t*>(block.data()), int(block.size() * 2), 0));
  // Despite its name this is a deadline: the loop waits for the first write or gives up after 120
  // s.
  const auto started = std::chrono::steady_clock::now() + 120s;
  while (*frames == 0 && std::chrono::steady_clock::now() < started)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(out.Pause());
  // Read after Pause has returned. From here the count must hold still, so a write in progress has
  // to be over by then.
  const int paused_at = *frames;
  EXPECT_GT(paused_at, 0);
  EXPECT_LT(paused_at, 20000);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(*frames, paused_at) << "paused inside the block";
  ASSERT_TRUE(out.Restart());
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (done == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(*frames, 20000) << "resumed where it paused, nothing twice";

  // A reset during a write returns once the device is done with the block, and reports it once.
  ASSERT_TRUE(out.Write(reinterpret_cast<const std::uint8_t*>(block.data()), int(block.size() * 2), 1));
  const auto second = std::chrono::steady_clock::now() + 120s;
  // The first block brought the count to 20000, so anything above it means that the second block
  // is being written when Reset comes.
  while (*frames == 20000 && std::chrono::steady_clock::now() < second)
    std::this_thread::sleep_for(1ms);
  ASSERT_GT(*frames, 20000) << "the device started on the second block";
  ASSERT_TRUE(out.Reset());
  const int at_reset = *frames;
  // Checked straight after Reset: from then on the caller may free the block, so it must already
  // have been reported.
  EXPECT_EQ(done, 2);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(*frames, at_reset) << "nothing of the dropped block is written after the reset";
  EXPECT_EQ(done, 2);
}

TEST(PreviewAudioDevice, EnginePlaysThroughTheAlsaNullDevice)
{
  TRecordingPostBox box;
  TMCIAudioPreviewEngine engine(&box, CreateWaveOutDevice("null"));
  ASSERT_TRUE(engine.MciAvailable());
  engine.SetRealTime(true);
  engine.SetActive(true);
  engine.Post_begin();
  engine.Start();
  // Exactly six blocks, so no partly filled one stays behind and the buffer can run empty.
  std::vector<std::int16_t> pcm(2 * 3072 * 6, 0);
  ASSERT_TRUE(engine.Post(AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), int(pcm.size() * 2), 0)));
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!engine.Getbuffer_empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(engine.Getbuffer_empty());
  TGroupTimeStamp t;
  // The null device discards the sound and runs at its own pace, so only the presence of a clock
  // reading is checked, not its value.
  EXPECT_TRUE(engine.RenderFrame(t));
  // More blocks, then a pause: the play-out stop drops what the paused device holds.
  ASSERT_TRUE(engine.Post(AudioUnit(AV_SAMPLE_FMT_S16, 48000, 2, pcm.data(), int(pcm.size() * 2), 0)));
  ASSERT_TRUE(engine.Pause());
  auto stop = std::async(std::launch::async, [&] { return engine.Stop(false); });
  ASSERT_EQ(stop.wait_for(120s), std::future_status::ready);
  EXPECT_TRUE(stop.get());
}

} // namespace
} // namespace qv
