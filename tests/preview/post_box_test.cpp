/*
 * Exercises the post box, which takes units from a producer, registers their streams, decides
 * which are shown and passes the accepted ones to a video or audio engine. TRecordingPostBox keeps
 * what reaches its engines, so the tests can count units and resets. A unit goes through
 * registration, selection, the seek state and, in real time, a gate before it is stored. The
 * stream list is shared between the producing and the viewing thread, and one test runs both at
 * once under a time limit.
 */
#include "preview/post_box.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qv {
namespace {

// A minimal unit of one kind and stream. AV_NOPTS_VALUE stands for a unit without a time. The
// fields are set after Init, so that nothing Init writes can replace them.
TPreviewParam Unit(int kind, int id, std::int64_t ts = AV_NOPTS_VALUE, int group = 0)
{
  TPreviewParam p;
  p.Init(kind);
  p.stream_id = id;
  p.source_ts.value = ts;
  p.source_ts.group = group;
  return p;
}

TEST(PostBoxTest, RegistrationAndSelection)
{
  TRecordingPostBox box;
  ASSERT_TRUE(box.post_begin());
  EXPECT_FALSE(box.post_begin()) << "already open";

  // Refusal comes before registration: the stream count is still 0 afterwards.
  EXPECT_FALSE(box.Post(Unit(kPreviewData, 0), false)) << "data streams are refused";
  EXPECT_EQ(box.Getstreams()->Count(), 0);

  EXPECT_TRUE(box.Post(Unit(kPreviewVideo, 0, 0), false));
  // The refused unit doesn't reach the engine, yet its stream can still be selected by id further
  // down.
  EXPECT_FALSE(box.Post(Unit(kPreviewVideo, 1, 0), false)) << "a second video stream is not shown";
  EXPECT_EQ(box.VideoEngine().Units().size(), 1u);
  EXPECT_EQ(box.Getstreams()->GetSelected_id(kPreviewVideo), 0);

  // Subtitle streams are always taken, selected or not; the engine stores them.
  EXPECT_TRUE(box.Accept(Unit(kPreviewSubtitle, 5)));
  EXPECT_TRUE(box.Accept(Unit(kPreviewSubtitle, 6)));
  // Accept only registers a stream; Post delivers a unit too. So the engine now holds two units:
  // one video and this subtitle.
  box.Post(Unit(kPreviewSubtitle, 5, 10), false);
  EXPECT_EQ(box.VideoEngine().Units().size(), 2u);

  EXPECT_TRUE(box.Post(Unit(kPreviewAudio, 1, 0), false));
  IReceivedStreams& list = *box.Getstreams();
  EXPECT_EQ(list.SelectionMode(), PBM_AV);
  IReceivedStreamPtr video;
  ASSERT_TRUE(list.find(kPreviewVideo, 0, video));
  video->Setselected(false);
  EXPECT_EQ(list.SelectionMode(), PBM_AUDIO) << "deselecting the only video keeps the audio";
  // Choosing by id replaces the earlier choice of that kind and turns its video back on in the
  // mode, from audio alone to both.
  list.SetSelected_id(kPreviewVideo, 1);
  EXPECT_EQ(list.GetSelected_id(kPreviewVideo), 1);
  EXPECT_FALSE(video->Getselected());
  EXPECT_EQ(list.SelectionMode(), PBM_AV);
  // An id of -1 clears the choice for this kind and leaves the other kind alone.
  list.SetSelected_id(kPreviewAudio, -1);
  EXPECT_EQ(list.GetSelected_id(kPreviewAudio), -1);
  EXPECT_EQ(list.SelectionMode(), PBM_VIDEO);

  EXPECT_TRUE(box.post_end(kPostEnded));
  EXPECT_FALSE(box.post_end(kPostEnded)) << "already closed";
  EXPECT_EQ(box.PostStatus(), kPostEnded);
  EXPECT_TRUE(box.post_terminated());
  EXPECT_FALSE(box.Post(Unit(kPreviewVideo, 1, 0), false)) << "closed boxes take nothing";
}

// The mode behaves as a set of two members, video and audio. Selecting adds a kind and deselecting
// removes it: video plus audio gives PBM_AV, and taking video away leaves PBM_AUDIO. Removing a
// kind that isn't in the set, or deselecting a subtitle, changes nothing.
TEST(PostBoxTest, SelectionModeTable)
{
  struct Case
  {
    TPlaybackMode from;
    int kind;
    bool selected;
    TPlaybackMode to;
  };
  const Case cases[] = {
      {PBM_NONE, kPreviewVideo, true, PBM_VIDEO},   {PBM_NONE, kPreviewAudio, true, PBM_AUDIO},
      {PBM_VIDEO, kPreviewAudio, true, PBM_AV},     {PBM_VIDEO, kPreviewVideo, false, PBM_NONE},
      {PBM_VIDEO, kPreviewAudio, false, PBM_VIDEO}, {PBM_AUDIO, kPreviewVideo, true, PBM_AV},
      {PBM_AUDIO, kPreviewVideo, false, PBM_AUDIO}, {PBM_AUDIO, kPreviewAudio, false, PBM_NONE},
      {PBM_AV, kPreviewVideo, false, PBM_AUDIO},    {PBM_AV, kPreviewAudio, false, PBM_VIDEO},
      {PBM_AV, kPreviewSubtitle, false, PBM_AV},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NextSelectionMode(c.from, c.kind, c.selected), c.to)
        << c.from << " " << c.kind << " " << c.selected;
}

// Fails the test program, instead of hanging it, when the guarded work outlives its time.
class Watchdog
{
public:
  // The thread starts while the members are being initialized and uses the mutex, condition and
  // flag at once. The text is kept as a bare pointer, so it has to outlive the object; a literal
  // does.
  Watchdog(std::chrono::seconds limit, const char* what)
      : FThread([this, limit, what] {
          std::unique_lock lock(FLock);
          // The wait returns the flag's value, so false means the time ran out and not merely a
          // spurious wake-up.
          if (!FDone.wait_for(lock, limit, [this] { return FFinished; })) {
            std::fprintf(stderr, "%s: still running after %d s (deadlock)\n", what, int(limit.count()));
            // Leaves without running destructors, which could block on the very threads that are
            // stuck. stderr is unbuffered, so the message still gets out.
            std::_Exit(1);
          }
        })
  {
  }
  ~Watchdog()
  {
    {
      // Setting the flag under the lock closes the gap between the watcher's check and its sleep;
      // otherwise the notification could be lost and join would wait for the full limit.
      std::lock_guard lock(FLock);
      FFinished = true;
    }
    FDone.notify_all();
    FThread.join();
  }

private:
  std::mutex FLock;
  std::condition_variable FDone;
  bool FFinished = false;
  // Declared last so that it is constructed after everything its thread touches. Moving it up
  // would let the thread use members that don't exist yet.
  std::thread FThread;
};

TEST(PostBoxTest, StreamsAreChosenFromTwoThreadsAtOnce)
{
  // The decoding thread registers new streams (the first of a kind is chosen as it arrives)
  // and chooses on the stream itself; the viewer's thread clears and chooses through the
  // list. Both lock the list and a stream, which must not be taken in opposite orders.
  constexpr int kStreams = 2000;
  TRecordingPostBox box;
  ASSERT_TRUE(box.post_begin());
  IReceivedStreams& list = *box.Getstreams();
  std::atomic<bool> producing{true};
  {
    // The inner block ends the watch as soon as both threads are done, so the checks after it
    // don't count against the limit.
    Watchdog watchdog(std::chrono::seconds(30), "choosing streams from two threads");
    std::thread decoder([&] {
      for (int id = 0; id < kStreams; ++id) {
        // Every fourth id is audio (0, 4, 8 and so on) and the others are video: 500 audio and
        // 1500 video streams out of 2000.
        const int kind = id % 4 == 0 ? kPreviewAudio : kPreviewVideo;
        box.Post(Unit(kind, id, id), false);
        IReceivedStreamPtr s;
        if (list.find(kind, id, s))
          for (int turn = 0; turn < 8; ++turn)
            s->Setselected(turn % 2 == 0);
      }
      producing = false;
    });
    for (int round = 0; producing; ++round) {
      list.SetSelected_id(kPreviewVideo, -1);
      // While the list is still empty, max keeps the divisor at 1, avoiding a modulo by zero. The
      // id may belong to the other kind or not exist, which is part of the load.
      list.SetSelected_id(round % 2 ? kPreviewVideo : kPreviewAudio, round % std::max(1, list.Count()));
      if (IReceivedStreamPtr s = list.Getstream(round % std::max(1, list.Count()))) {
        (void)s->GetTag();
        (void)s->Getdesc();
      }
    }
    decoder.join();
  }
  ASSERT_EQ(list.Count(), kStreams);
  // The selection is whole: one stream of each kind, and the mode agrees.
  list.SetSelected_id(kPreviewVideo, 7);
  list.SetSelected_id(kPreviewAudio, 16);
  int selected = 0;
  for (int i = 0; i < list.Count(); ++i)
    selected += list.Getstream(i)->Getselected() ? 1 : 0;
  EXPECT_EQ(selected, 2);
  EXPECT_EQ(list.GetSelected_id(kPreviewVideo), 7);
  EXPECT_EQ(list.GetSelected_id(kPreviewAudio), 16);
  EXPECT_EQ(list.SelectionMode(), PBM_AV);
  list.SetSelected_id(kPreviewVideo, -1);
  EXPECT_EQ(list.SelectionMode(), PBM_AUDIO);
}

TEST(PostBoxTest, TimeStampsAndDiscontinuities)
{
  TRecordingPostBox box;
  box.post_begin();
  box.Post(Unit(kPreviewVideo, 0, 400'000), false);
  box.Post(Unit(kPreviewVideo, 0), false);
  IReceivedStreamPtr s;
  ASSERT_TRUE(box.Getstreams()->find(kPreviewVideo, 0, s));
  EXPECT_EQ(s->Getsource_ts().value, 400'000) << "a unit without a time keeps the last one";
  EXPECT_FALSE(s->Getdiscontinuous());
  // The time falls from 400,000 to 10 as the group goes from 0 to 1. The flag describes the latest
  // unit only, so the next one in the same group clears it.
  box.Post(Unit(kPreviewVideo, 0, 10, 1), false);
  EXPECT_TRUE(s->Getdiscontinuous()) << "first unit of a new group";
  box.Post(Unit(kPreviewVideo, 0, 20, 1), false);
  EXPECT_FALSE(s->Getdiscontinuous());

  TPreviewParam sized = Unit(kPreviewVideo, 0, 30, 1);
  sized.vid_width = 720;
  // Each unit is compared with the one before it: the new width raises the flag, and posting the
  // same parameters again lowers it.
  box.Post(sized, false);
  EXPECT_TRUE(s->Getparam_changed());
  box.Post(sized, false);
  EXPECT_FALSE(s->Getparam_changed());
}

// Walks the seek states in order: armed, requested by SetPlayPosition, picked up by Seek_pending,
// ended by Seek_complete, and armed again by SeekDone.
TEST(PostBoxTest, SeekHandShake)
{
  TRecordingPostBox box;
  box.SetPlayOffset(10);
  box.SetPlayPosition(-1);
  EXPECT_TRUE(box.GetSeekArmed()) << "a negative position is ignored";
  box.SetPlayPosition(5);
  box.SetPlayPosition(7);
  EXPECT_EQ(box.SeekState(), ssRequested);
  EXPECT_FLOAT_EQ(box.GetPlayPosition(), 7) << "the later request wins";

  box.SetPaused(true);
  box.SetSeekInPause(false);
  float to = 0;
  EXPECT_FALSE(box.Seek_pending(to));
  EXPECT_EQ(box.SeekState(), ssRequested) << "the request waits for the pause to end";
  box.SetPaused(false);
  ASSERT_TRUE(box.Seek_pending(to));
  // The requested position 7 plus the play offset 10. GetPlayPosition reports the bare 7.
  EXPECT_FLOAT_EQ(to, 17) << "offset included";
  EXPECT_TRUE(box.post_begin());
  // Post still reports success although the unit is dropped, so a true result doesn't mean that
  // the engine received it.
  EXPECT_TRUE(box.Post(Unit(kPreviewVideo, 0, 0), false));
  EXPECT_TRUE(box.VideoEngine().Units().empty()) << "units posted during a seek are dropped";
  EXPECT_TRUE(box.Seek_complete(true));
  EXPECT_EQ(box.SeekState(), ssSuccess);
  box.SeekDone();
  EXPECT_TRUE(box.GetSeekArmed());

  const int resets = box.VideoEngine().Resets();
  EXPECT_FALSE(box.Seek_complete(true)) << "nothing was notified";
  EXPECT_EQ(box.VideoEngine().Resets(), resets + 1) << "queued data goes all the same";
  // One reset for each of the two Seek_complete calls so far, including the one that returned
  // false.
  EXPECT_EQ(box.AudioEngine().Resets(), 2);

  box.SetPlayPosition(1);
  box.Seek_pending(to);
  EXPECT_TRUE(box.Seek_complete(false));
  EXPECT_EQ(box.SeekState(), ssFailed);
  // A failed seek also switches seeking off; enabling it again is what brings back the armed
  // state.
  EXPECT_FALSE(box.GetSeekEnabled());
  box.SetSeekEnabled(true);
  EXPECT_TRUE(box.GetSeekArmed());
  box.SetSeekEnabled(false);
  box.SetPlayPosition(3);
  EXPECT_EQ(box.SeekState(), ssDisabled);
  box.Start(true);
  EXPECT_EQ(box.SeekState(), ssDisabled) << "start does not enable seeking";
}

TEST(PostBoxTest, RealTimePostWaitsAtTheGateUntilPlaybackStops)
{
  TRecordingPostBox box;
  box.SetRealTime(true);
  box.post_begin();
  box.Start(true);
  // Closes the gate: in real time, a unit that isn't forced now blocks inside Post.
  box.SetPostAllowed(false);
  // Post has to run on a thread of its own, since it blocks until Stop_Immediate releases it from
  // this one.
  auto waiting = std::async(std::launch::async, [&] { return box.Post(Unit(kPreviewVideo, 0, 0), false); });
  // The producer has taken its stream in (and goes on to the gate) before anything else
  // happens: on a loaded machine it may not even have started yet.
  IReceivedStreamPtr taken;
  // Polls for up to 1000 * 10 ms, about ten seconds, and stops as soon as the stream is
  // registered.
  for (int i = 0; i < 1000 && !box.Getstreams()->find(kPreviewVideo, 0, taken); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(taken) << "the producer never reached the post box";
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_TRUE(box.Post(Unit(kPreviewVideo, 0, 0), true)) << "forced units pass the gate";
  EXPECT_TRUE(box.Stop_Immediate());
  EXPECT_FALSE(box.Stop_Immediate()) << "not running any more";
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  // The released call returns true although its unit never reached the engine; the single stored
  // unit is the forced one.
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(box.VideoEngine().Units().size(), 1u) << "only the forced unit reached the engine";
  EXPECT_EQ(box.PostStatus(), kPostStopped);
}

TEST(PostBoxTest, LanguagesAndDescriptions)
{
  TRecordingPostBox box;
  TPreviewParam a = Unit(kPreviewAudio, 2);
  std::memcpy(a.iso639_2, "FRE", 3);
  a.aud_sample_rate = 48000;
  a.aud_channel_count = 6;
  a.codec_name = "ac3";
  box.Accept(a);
  IReceivedStreamPtr s;
  ASSERT_TRUE(box.Getstreams()->find(kPreviewAudio, 2, s));
  EXPECT_EQ(s->Getlanguage_latin(), "French");
  EXPECT_EQ(s->Getlanguage(), "Français");
  EXPECT_EQ(s->Getlanguage_iso639_1(), "fr");
  // The rate is shown in kHz (48000 becomes 48), and the language code appears as it was given, in
  // capitals.
  EXPECT_EQ(s->Getdesc(), "ID #2 - Audio (ac3) 48 kHz - 6 Cx [FRE]");
  // Setting the language in one form updates the others, and letter case doesn't matter. A name
  // that isn't known clears the language instead of keeping the old one.
  s->Setlanguage_latin("german");
  EXPECT_EQ(s->Getlanguage_iso639_1(), "de");
  s->Setlanguage_iso639_1("fr");
  EXPECT_EQ(s->Getlanguage_latin(), "French");
  s->Setlanguage("Klingon");
  EXPECT_EQ(s->Getlanguage(), "");
  EXPECT_EQ(s->Getlanguage_iso639_2(), "");

  TPreviewParam v = Unit(kPreviewVideo, 0);
  v.codec_id = AV_CODEC_ID_MPEG2VIDEO;
  v.codec_name.clear(); // no name: the description falls back to the codec id's text
  v.vid_width = 720;
  v.vid_height = 576;
  v.vid_display_width = 16;
  v.vid_display_height = 9;
  v.vid_pixel_format = AV_PIX_FMT_YUV420P;
  const std::string d = v.getDescription();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(d.rfind("ID #0 - Video (CODEC_ID_", 0), 0u) << d;
  EXPECT_NE(d.find("720x576 - 16/9 (1.78) - "), std::string::npos) << d;
}

TEST(PostBoxTest, ParamFromAnOpenedStream)
{
  AVFormatContext* fc = avformat_alloc_context();
  AVStream* v = avformat_new_stream(fc, nullptr);
  // The container's own id ends up in tag, while stream_id is the stream's index, 0 for the first
  // one created.
  v->id = 0x1E0;
  v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  v->codecpar->codec_id = AV_CODEC_ID_H264;
  v->codecpar->width = 720;
  v->codecpar->height = 576;
  // Pixel shape times picture size gives the display shape: 720 * 64 / (576 * 45) = 46080 / 25920,
  // which reduces to 16/9.
  v->codecpar->sample_aspect_ratio = AVRational{64, 45};
  v->avg_frame_rate = AVRational{25, 1};
  av_dict_set(&v->metadata, "language", "eng", 0);
  AVStream* a = avformat_new_stream(fc, nullptr);
  a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  a->codecpar->codec_id = AV_CODEC_ID_AC3;
  a->codecpar->sample_rate = 48000;
  a->codecpar->frame_size = 1536;
  av_channel_layout_from_mask(&a->codecpar->ch_layout, AV_CH_LAYOUT_5POINT1);

  TPreviewParam p;
  p.Init(v);
  EXPECT_EQ(p.data_type, kPreviewVideo);
  EXPECT_EQ(p.stream_id, 0);
  EXPECT_EQ(p.tag, 0x1E0);
  EXPECT_STREQ(p.iso639_2, "eng");
  EXPECT_EQ(p.vid_display_width, 16);
  EXPECT_EQ(p.vid_display_height, 9);
  // Durations count units of 100 ns: one frame at 25 per second is 40 ms, or 400,000. For the
  // audio below, 1536 / 48000 s is 32 ms, or 320,000.
  EXPECT_EQ(p.duration, 400'000);
  TPreviewParam q;
  q.Init(a);
  EXPECT_EQ(q.aud_channel_count, 6);
  EXPECT_EQ(q.duration, 320'000);
  EXPECT_FALSE(q.stream_changed(q));
  TPreviewParam r = q;
  r.aud_frame_size = 1152;
  EXPECT_FALSE(q.stream_changed(r)) << "the frame size is not the format";
  // Only the layout changes here while the channel count stays 6, so the layout alone is enough to
  // count as a new format.
  r.aud_channel_layout = AV_CH_LAYOUT_STEREO;
  EXPECT_TRUE(q.stream_changed(r));

  TRecordingPostBox box;
  EXPECT_TRUE(box.post_accept(v));
  EXPECT_TRUE(box.post_accept(a));
  EXPECT_EQ(box.Getstreams()->Count(), 2);
  // Releases both streams along with the context, so v and a must not be used after this.
  avformat_free_context(fc);
}

TEST(PostBoxTest, NullBoxTakesNothing)
{
  TNullPostBox box;
  EXPECT_FALSE(box.GetEnabled());
  EXPECT_FALSE(box.post_begin());
  EXPECT_FALSE(box.Post(Unit(kPreviewVideo, 0, 0), false));
  // The null box still returns a usable, empty list, so this call needs no check for a missing
  // one.
  EXPECT_EQ(box.Getstreams()->Count(), 0);
  EXPECT_TRUE(box.post_terminated());
}

} // namespace
} // namespace qv
