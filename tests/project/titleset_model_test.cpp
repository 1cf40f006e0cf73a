// Queue model, output mapping, audio settings, audio chain plans and titleset estimates.
#include "project/dvd_project.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/samplefmt.h>
}

namespace qv {
namespace {

// One project with one titleset. ts points into the project's collection, so it is valid only as
// long as the project keeps that entry. The helpers likewise return pointers to objects held by
// their collections.
struct Fixture
{
  Tinput_titlesets project;
  Tinput_titleset* ts;
  Fixture() { ts = static_cast<Tinput_titleset*>(project.Add()); }

  Tinput_file* File(int pos, int id, EAVFileType type = AVF_AUDIOVIDEO, std::int64_t dur = 0)
  {
    auto* f = static_cast<Tinput_file*>(ts->FileSet.Add());
    f->SetQueue_Pos(pos);
    f->Queue_ID = id;
    f->av_file_type = type;
    f->duration_from_file = dur;
    return f;
  }
  static Tinput_stream* Stream(Tinput_file* f, int type, int codec = 0)
  {
    auto* s = static_cast<Tinput_stream*>(f->streams.Add());
    s->st_stream_type = type;
    s->st_codec_id = codec;
    // Read after Add, so the count already includes the new stream and the first one gets index 0.
    s->stream_index = f->streams.Count() - 1;
    return s;
  }
  static Tinput_stream* Audio(Tinput_file* f, int codec, int ch, int rate, int bitrate, int fmt = kSampleS16)
  {
    auto* s = Stream(f, kMediaAudio, codec);
    s->Channels = ch, s->SampleRate = rate, s->Bitrate = bitrate, s->sample_fmt = fmt;
    return s;
  }
};

// A stream has a nonzero uid as soon as it is added, and gen_uid leaves an existing one alone, so
// settings keyed by uid keep their stream. A user duration of 0 or -1 falls back to the file's
// 5000, while 7 overrides it.
TEST(Streams, UidsAndDurations)
{
  Fixture fx;
  auto* f = fx.File(0, 0);
  auto* a = Fixture::Stream(f, kMediaVideo);
  auto* b = Fixture::Stream(f, kMediaVideo);
  EXPECT_NE(a->stream_uid, 0u);
  EXPECT_NE(a->stream_uid, b->stream_uid);
  const auto uid = a->stream_uid;
  a->gen_uid();
  EXPECT_EQ(a->stream_uid, uid);
  f->duration_from_file = 5000;
  f->Setduration_from_user(0);
  EXPECT_EQ(f->duration_from_user(), 5000);
  f->Setduration_from_user(-1);
  EXPECT_EQ(f->duration_from_user(), 5000);
  f->Setduration_from_user(7);
  EXPECT_EQ(f->duration_from_user(), 7);
}

// Gaps are closed in both numberings: positions 0, 2, 5 become 0, 1, 2 and ids 0, 3 become 0, 1.
// The ids are compacted over the whole list, since the second file is alone at its position and
// still gets 1. An id of -1 is kept as it is.
TEST(QueueModel, FixPositions)
{
  Fixture fx;
  auto* a = fx.File(0, 0, AVF_VIDEO);
  auto* b = fx.File(2, 3, AVF_VIDEO);
  auto* c = fx.File(5, -1, AVF_VIDEO);
  fx.ts->FileSet.fix_positions();
  EXPECT_EQ(a->Queue_Pos(), 0);
  EXPECT_EQ(b->Queue_Pos(), 1);
  EXPECT_EQ(c->Queue_Pos(), 2);
  EXPECT_EQ(a->Queue_ID, 0);
  EXPECT_EQ(b->Queue_ID, 1);
  EXPECT_EQ(c->Queue_ID, -1);

  Fixture audio_only;
  audio_only.File(0, 0, AVF_AUDIO);
  EXPECT_FALSE(audio_only.ts->FileSet.fix_positions());

  // The result is true here because ids 0 and 1 are both present at both positions. It turns false
  // once position 1 lacks id 1.
  Fixture two;
  two.File(0, 0, AVF_VIDEO), two.File(0, 1, AVF_AUDIO), two.File(1, 0, AVF_VIDEO), two.File(1, 1, AVF_AUDIO);
  EXPECT_TRUE(two.ts->FileSet.fix_positions());
  Fixture uneven;
  uneven.File(0, 0, AVF_VIDEO), uneven.File(0, 1, AVF_AUDIO), uneven.File(1, 0, AVF_VIDEO);
  EXPECT_FALSE(uneven.ts->FileSet.fix_positions());
}

// Video ids start at 0xC0, audio at 0x80 and subtitles at 0x20. A discarded stream gets 0, while
// one that is unsupported or finds no free output gets 255. Of the ten audio tracks number 1 is
// discarded, so tracks 2 to 8 take 0x81 to 0x87 and track 9 is left over.
TEST(MapDvdOutput, IdsLimitsAndEmptyPositions)
{
  Fixture fx;
  auto* f0 = fx.File(0, 0);
  Fixture::Stream(f0, kMediaVideo, AV_CODEC_ID_MPEG2VIDEO);
  auto* second_video = Fixture::Stream(f0, kMediaVideo);
  std::vector<Tinput_stream*> audio;
  for (int i = 0; i < 10; ++i)
    audio.push_back(Fixture::Audio(f0, AV_CODEC_ID_AC3, 2, 48000, 192000));
  audio[1]->Discard = true;
  auto* sub = Fixture::Stream(f0, kMediaSubtitle);
  auto* bad = Fixture::Stream(f0, kMediaAudio);
  bad->Unsupported = true;
  // Position 1 holds a file without streams; position 2 a second video file.
  auto* empty = fx.File(1, 0);
  auto* f2 = fx.File(2, 0);
  Fixture::Stream(f2, kMediaVideo);

  fx.ts->FileSet.map_dvd_output();
  EXPECT_EQ(f0->streams.segment_stream(0)->dest_stream_index, 0xC0);
  EXPECT_EQ(second_video->dest_stream_index, 255);
  EXPECT_EQ(audio[0]->dest_stream_index, 0x80);
  EXPECT_EQ(audio[1]->dest_stream_index, 0); // discarded: no gap after it
  EXPECT_EQ(audio[2]->dest_stream_index, 0x81);
  EXPECT_EQ(audio[8]->dest_stream_index, 0x87);
  EXPECT_EQ(audio[9]->dest_stream_index, 255); // a ninth usable track has no room
  EXPECT_EQ(sub->dest_stream_index, 0x20);
  EXPECT_EQ(bad->dest_stream_index, 255);
  EXPECT_EQ(fx.ts->output.audio.Count(), 8);
  // The position without streams disappears from the play sequence but keeps a position
  // of its own, so it never merges with the file that moved up.
  EXPECT_EQ(f2->Queue_Pos(), 1);
  EXPECT_NE(empty->Queue_Pos(), f2->Queue_Pos());
  auto* v = fx.ts->output.video.Streams(0);
  // The video output has one source for each position still in the play sequence, in order: the
  // first file's, then the one that moved up from position 2.
  ASSERT_EQ(v->input_sources.size(), 2u);
  EXPECT_EQ(v->input_sources[1], f2->streams.segment_stream(0));
  EXPECT_TRUE(fx.ts->output.video.Is_Gapless());
  EXPECT_EQ(fx.ts->output.audio.Streams(0x83)->Index(), 3); // full ids index by the mask
}

// Mapping again must keep what the user typed or chose as default, but puts the audio format back
// to the project's. The PCM choice made between the two calls is therefore lost, and the project's
// boost of 20 still applies.
TEST(MapDvdOutput, KeepsUserLabelsAndResetsAudioFormats)
{
  Fixture fx;
  fx.project.audio_format = af_ac3_2ch;
  fx.project.audio_boost = 20;
  auto* f = fx.File(0, 0);
  Fixture::Stream(f, kMediaVideo);
  for (int i = 0; i < 3; ++i)
    Fixture::Audio(f, AV_CODEC_ID_MP2, 2, 48000, 192000);
  fx.ts->FileSet.map_dvd_output();
  auto* a2 = fx.ts->output.audio.Streams(2);
  a2->Setthumb_label("Commentary");
  a2->Setaudio_format(af_pcm_2ch);
  fx.ts->output.audio.Streams(1)->Setdefault_stream(true);
  fx.ts->FileSet.map_dvd_output();
  // Looked up again after the second mapping, so the checks do not rely on the earlier pointer
  // still being valid.
  a2 = fx.ts->output.audio.Streams(2);
  EXPECT_EQ(a2->thumb_label, "Commentary");
  EXPECT_TRUE(a2->user_thumb);
  EXPECT_EQ(a2->audio_format, af_ac3_2ch);
  EXPECT_EQ(a2->audio_boost, 20);
  EXPECT_EQ(fx.ts->output.audio.default_stream_index(), 1);
}

// Moving output 0 to place 2 shifts the two others down by one. Their source streams must receive
// the new ids at once, because sync_output rebuilds the links from those ids alone.
TEST(OutputStreams, SetIndexRenumbersEveryMovedOutput)
{
  Fixture fx;
  auto* f = fx.File(0, 0);
  std::vector<Tinput_stream*> a;
  for (int i = 0; i < 3; ++i)
    a.push_back(Fixture::Audio(f, AV_CODEC_ID_AC3, 2, 48000, 192000));
  fx.ts->FileSet.map_dvd_output();
  fx.ts->output.audio.Streams(0)->SetIndex(2);
  EXPECT_EQ(a[0]->dest_stream_index, 0x82);
  EXPECT_EQ(a[1]->dest_stream_index, 0x80);
  EXPECT_EQ(a[2]->dest_stream_index, 0x81);
  // Links rebuilt from the ids agree with the new order.
  fx.ts->FileSet.sync_output();
  EXPECT_EQ(fx.ts->output.audio.Streams(2)->input_sources[0], a[0]);
  // An id naming an output that was not stored is dropped.
  a[2]->dest_stream_index = 0x86;
  // Only outputs 0 to 2 exist and 0x86 asks for number 6, so both the id and the link are reset.
  fx.ts->FileSet.sync_output();
  EXPECT_EQ(a[2]->dest_stream_index, 0);
  EXPECT_EQ(a[2]->output_stream, nullptr);
}

TEST(OutputStreams, LabelsLanguageAndDefault)
{
  Fixture fx;
  auto* f = fx.File(0, 0);
  Fixture::Audio(f, AV_CODEC_ID_AC3, 6, 48000, 448000);
  Fixture::Audio(f, AV_CODEC_ID_AC3, 2, 48000, 192000);
  fx.ts->FileSet.map_dvd_output();
  auto* o = fx.ts->output.audio.Streams(0);
  // Setting the label it already has does not count as a user label. That is why the change of
  // language below may still regenerate the text.
  o->Setthumb_label(o->thumb_label);
  EXPECT_FALSE(o->user_thumb);
  o->Setlanguage("fr");
  EXPECT_EQ(o->thumb_label, "French, AC3, 6 ch.") << "the language named in the program's language";
  o->Setdefault_stream(true);
  // At most one output is the default: marking the second clears the flag on the first.
  fx.ts->output.audio.Streams(1)->Setdefault_stream(true);
  EXPECT_FALSE(o->default_stream);
  EXPECT_EQ(fx.ts->output.audio.default_stream_index(), 1);
  // A null owner stands for a collection outside any titleset. It reports -1 as default when
  // empty, and its output counts as gapless until it has a source slot.
  Tbase_output_streams empty(nullptr, kMediaAudio,
                             [](Collection* c) { return std::make_unique<Tbase_output_stream>(c); });
  EXPECT_EQ(empty.default_stream_index(), -1);
  auto* lone = empty.AddStream();
  EXPECT_TRUE(lone->gapless());
  lone->input_sources.resize(1);
  EXPECT_FALSE(lone->gapless());
}

// Automatic mode copies a track only when the output can take it unchanged. A boost, 44100 Hz, a
// 640000 bit rate, eight channels or refused DTS each force a new encode to AC-3, at 448000 for
// six channels and 192000 for two. A planar decoder format does not prevent copying.
TEST(AudioSettings, AutomaticCopyMatrix)
{
  struct Case
  {
    const char* what;
    int codec, ch, rate, bitrate, profile, frame, fmt, boost;
    bool no_dts;
    bool copy;
    // out_rate is compared with bit_rate, so it is in bits per second, whereas rate above is the
    // sample rate. The copied DTS row shows the two bit rates can differ: 768000 in, 1536000
    // reported.
    int out_codec, out_ch, out_rate;
  };
  const Case cases[] = {
      {"ac3 5.1", AV_CODEC_ID_AC3, 6, 48000, 448000, 0, 1536, kSampleS16, 0, false, true, AV_CODEC_ID_AC3, 6,
       448000},
      {"ac3 boosted", AV_CODEC_ID_AC3, 6, 48000, 448000, 0, 1536, kSampleS16, 10, false, false,
       AV_CODEC_ID_AC3, 6, 448000},
      {"mp2 44.1k", AV_CODEC_ID_MP2, 2, 44100, 192000, 0, 1152, kSampleS16, 0, false, false, AV_CODEC_ID_AC3,
       2, 192000},
      {"ac3 640k", AV_CODEC_ID_AC3, 6, 48000, 640000, 0, 1536, kSampleS16, 0, false, false, AV_CODEC_ID_AC3,
       6, 448000},
      {"dts core 768k", AV_CODEC_ID_DTS, 6, 48000, 768000, 20, 1024, kSampleS16, 0, false, true,
       AV_CODEC_ID_DTS, 6, 1536000},
      {"dts refused", AV_CODEC_ID_DTS, 6, 48000, 768000, 20, 1024, kSampleS16, 0, true, false,
       AV_CODEC_ID_AC3, 6, 448000},
      {"mp2 48k", AV_CODEC_ID_MP2, 2, 48000, 224000, 0, 1152, kSampleS16, 0, false, true, AV_CODEC_ID_MP2, 2,
       224000},
      {"planar float ac3", AV_CODEC_ID_AC3, 2, 48000, 192000, 0, 1536, 8, 0, false, true, AV_CODEC_ID_AC3, 2,
       192000},
      {"7.1 pcm", AV_CODEC_ID_PCM_S16LE, 8, 48000, 6144000, 0, 0, kSampleS16, 0, false, false,
       AV_CODEC_ID_AC3, 6, 448000},
  };
  for (const auto& c : cases) {
    Fixture fx;
    // The 48 kHz MP2 row depends on this, as an NTSC titleset would re-encode it.
    fx.ts->SetPal(true);
    auto* f = fx.File(0, 0);
    auto* s = Fixture::Audio(f, c.codec, c.ch, c.rate, c.bitrate, c.fmt);
    s->Profile = c.profile, s->FrameSize = c.frame;
    fx.ts->FileSet.map_dvd_output();
    auto* o = fx.ts->output.audio.Streams(0);
    // The boost is written straight to the field, so it has to come before Setno_dts, whose call
    // makes the decision again with both values. The boosted row passes false there and still
    // expects the copy to be off.
    o->audio_boost = c.boost;
    o->Setno_dts(c.no_dts);
    EXPECT_EQ(o->source_copy, c.copy) << c.what;
    // The decision is stored on the source stream as well as on the output, and the two must
    // agree.
    EXPECT_EQ(s->Copy, c.copy) << c.what;
    EXPECT_EQ(o->st_codec_id, c.out_codec) << c.what;
    EXPECT_EQ(o->channels, c.out_ch) << c.what;
    EXPECT_EQ(o->bit_rate, c.out_rate) << c.what;
  }
}

TEST(AudioSettings, FixedFormatsAndNtscRule)
{
  struct Case
  {
    e_audio_format f;
    int codec, ch, rate;
  };
  // The last column is a bit rate. For PCM it is 48000 Hz times 16 bits times the channels:
  // 1536000 for two and 4608000 for six.
  const Case cases[] = {{af_ac3_6ch, AV_CODEC_ID_AC3, 6, 448000},
                        {af_ac3_2ch, AV_CODEC_ID_AC3, 2, 192000},
                        {af_mpeg_2ch, AV_CODEC_ID_MP2, 2, 128000},
                        {af_pcm_2ch, AV_CODEC_ID_PCM_S16LE, 2, 1536000},
                        {af_pcm_6ch, AV_CODEC_ID_PCM_S16LE, 6, 4608000}};
  for (const auto& c : cases) {
    Fixture fx;
    fx.ts->SetPal(true);
    Fixture::Audio(fx.File(0, 0), AV_CODEC_ID_AC3, 2, 48000, 192000);
    fx.ts->FileSet.map_dvd_output();
    auto* o = fx.ts->output.audio.Streams(0);
    o->Setaudio_format(c.f);
    EXPECT_EQ(o->st_codec_id, c.codec);
    EXPECT_EQ(o->channels, c.ch);
    EXPECT_EQ(o->bit_rate, c.rate);
  }
  // An NTSC titleset never gets MPEG audio.
  Fixture ntsc;
  ntsc.ts->SetPal(false);
  auto* mp2 = Fixture::Audio(ntsc.File(0, 0), AV_CODEC_ID_MP2, 2, 48000, 192000);
  ntsc.ts->FileSet.map_dvd_output();
  auto* o = ntsc.ts->output.audio.Streams(0);
  // An explicit request for MPEG audio is replaced too, and the bit rate is the AC-3 one of
  // 192000, not the 128000 that PAL gets for this format.
  o->Setaudio_format(af_mpeg_2ch);
  EXPECT_EQ(o->st_codec_id, AV_CODEC_ID_AC3);
  EXPECT_EQ(o->bit_rate, 192000);
  o->Setaudio_format(af_automatic); // an MP2 source that PAL would copy is re-encoded too
  EXPECT_EQ(o->st_codec_id, AV_CODEC_ID_AC3);
  EXPECT_EQ(o->bit_rate, 192000);
  EXPECT_FALSE(o->source_copy);
  EXPECT_FALSE(mp2->Copy);
}

// Records the planned stages instead of building filters, and can be told to fail at either point
// where a real chain may: when a stage is appended or when the chain is initialised.
class FakeChain : public IAudioChainBuilder
{
public:
  std::vector<AudioStagePlan> stages;
  bool init_ok = true;
  bool unknown_filter = false;
  void Clear() override { stages.clear(); }
  bool Append(const AudioStagePlan& s) override
  {
    stages.push_back(s);
    return !unknown_filter;
  }
  void SetInput(const AudioChainPlan&) override {}
  bool Init() override { return init_ok; }
};

// Stages appear only when needed. Matching rate and channels leave just the conversions around the
// frame chopper. Going from 44100 Hz and six channels to boosted stereo adds the resampler, mixer
// and compressor in that order. The chopper's frame size follows the output codec: 1536 for AC-3,
// 1152 for MP2.
TEST(AudioChain, StagesAndFailures)
{
  Tbase_output_streams outs(nullptr, kMediaAudio,
                            [](Collection* c) { return std::make_unique<Tbase_output_stream>(c); });
  auto* o = outs.AddStream();
  o->st_codec_id = AV_CODEC_ID_AC3;
  o->channels = 2;
  FakeChain chain;
  ASSERT_TRUE(SetupAudioProcessor(*o, {48000, 2, kSampleS16, AV_CODEC_ID_AC3}, chain));
  std::vector<std::string> names;
  for (auto& s : chain.stages)
    names.push_back(s.filter);
  EXPECT_EQ(names,
            (std::vector<std::string>{"TAudioformatConverter", "TFrameChopper", "TAudioformatConverter"}));
  EXPECT_EQ(chain.stages[1].params, (std::vector<std::string>{"TFrameChopper.frame_size=1536"}));
  EXPECT_FALSE(chain.stages.back().own_buffer);

  o->st_codec_id = AV_CODEC_ID_MP2;
  o->audio_boost = 50;
  const auto plan = PlanAudioChain(*o, {44100, 6, AV_SAMPLE_FMT_FLTP, AV_CODEC_ID_AAC});
  names.clear();
  for (auto& s : plan.stages)
    names.push_back(s.filter);
  EXPECT_EQ(names, (std::vector<std::string>{"TAudioformatConverter", "TAudioResampler", "TMatrixMixer",
                                             "TAudioCompressor", "TFrameChopper", "TAudioformatConverter"}));
  EXPECT_EQ(plan.stages[1].out_rate, 48000);
  // One bit is set per channel: two here for stereo, and six in the input mask 0x60F below.
  EXPECT_EQ(plan.stages[2].out_mask, 3u);
  // Parameters are passed as text, so these checks pin both the gains computed for a boost of 50
  // and their two decimals.
  EXPECT_EQ(plan.stages[3].params[1], "TAudioCompressor.TKnotArray.1.GaindB=35.05");
  EXPECT_EQ(plan.stages[3].params[3], "TAudioCompressor.TKnotArray.2.GaindB=-16.64");
  EXPECT_EQ(plan.stages[4].params[0], "TFrameChopper.frame_size=1152");
  EXPECT_EQ(plan.in_mask, 0x60Fu);
  EXPECT_EQ(plan.in_reorder, REORDER_AC3);
  EXPECT_EQ(plan.in_format, AD_LINEAR32F); // the decoder's planar float goes in as it is

  // A chain that does not initialise is a failure, never a silent output.
  chain.init_ok = false;
  EXPECT_FALSE(SetupAudioProcessor(*o, {48000, 2, kSampleS16, AV_CODEC_ID_AC3}, chain));
  // Initialisation is allowed again so that the next failure can come only from the refused stage.
  chain.init_ok = true;
  chain.unknown_filter = true;
  EXPECT_FALSE(SetupAudioProcessor(*o, {48000, 2, kSampleS16, AV_CODEC_ID_AC3}, chain));
}

// Packed formats map to the PCM codes and planar ones to the LINEAR codes of the same width.
// Formats without a code give AD_RAWDATA and set raw.
TEST(AudioChain, SampleFormatsOfTheCodecLibrary)
{
  struct Case
  {
    AVSampleFormat fmt;
    AUDIO_DATA_FORMAT expect;
    bool raw;
  };
  const Case cases[] = {
      {AV_SAMPLE_FMT_U8, AD_PCM8U, false},       {AV_SAMPLE_FMT_S16, AD_PCM16LE, false},
      {AV_SAMPLE_FMT_S32, AD_PCM32LE, false},    {AV_SAMPLE_FMT_FLT, AD_PCM32F, false},
      {AV_SAMPLE_FMT_DBL, AD_PCM64F, false},     {AV_SAMPLE_FMT_U8P, AD_LINEAR08, false},
      {AV_SAMPLE_FMT_S16P, AD_LINEAR16, false},  {AV_SAMPLE_FMT_S32P, AD_LINEAR32, false},
      {AV_SAMPLE_FMT_FLTP, AD_LINEAR32F, false}, {AV_SAMPLE_FMT_DBLP, AD_LINEAR64F, false},
      {AV_SAMPLE_FMT_S64, AD_RAWDATA, true},     {AV_SAMPLE_FMT_NONE, AD_RAWDATA, true},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a call that never writes the flag fails the
    // check.
    bool raw = !c.raw;
    EXPECT_EQ(AudioFormatCodeForSampleFormat(c.fmt, raw), c.expect) << av_get_sample_fmt_name(c.fmt);
    EXPECT_EQ(raw, c.raw) << av_get_sample_fmt_name(c.fmt);
  }

  // Both ends of a plan follow the formats: planar in, and planar out for an encoder that
  // takes planes.
  Tbase_output_streams outs(nullptr, kMediaAudio,
                            [](Collection* c) { return std::make_unique<Tbase_output_stream>(c); });
  auto* o = outs.AddStream();
  o->st_codec_id = AV_CODEC_ID_AC3;
  o->channels = 2;
  for (const auto& c : cases) {
    if (c.raw) continue;
    // The same format is used for the encoder here and the decoder below, so one expected code
    // serves both ends. In between, the first stage always converts to AD_LINEAR32F.
    o->sample_fmt = c.fmt;
    const auto plan = PlanAudioChain(*o, {48000, 2, c.fmt, AV_CODEC_ID_MP2});
    EXPECT_EQ(plan.in_format, c.expect) << av_get_sample_fmt_name(c.fmt);
    EXPECT_EQ(plan.stages.front().out_format, AD_LINEAR32F);
    EXPECT_EQ(plan.stages.back().out_format, c.expect) << av_get_sample_fmt_name(c.fmt);
  }
}

TEST(Titleset, ResolutionPassCountAndEstimates)
{
  Fixture fx;
  // The pass count is clamped to 1..2: -5 gives 1 and 7 gives 2.
  for (auto [in, want] : std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {-5, 1}, {2, 2}, {7, 2}}) {
    fx.ts->Setpass_count(in);
    EXPECT_EQ(fx.ts->pass_count(), want);
  }
  struct Res
  {
    int w, h;
    bool pal;
    EOutputResolutionMode want;
  };
  for (const Res& r :
       {Res{704, 576, true, ORM_BROADCAST_D1}, Res{720, 576, true, ORM_FULL_D1}, Res{352, 288, true, ORM_SIF},
        Res{352, 576, true, ORM_HALF_D1}, Res{0, 0, true, ORM_FULL_D1}}) {
    Fixture t;
    t.ts->SetPal(r.pal);
    // Width 0 stands for a titleset without any video, where automatic falls back to full D1.
    if (r.w) {
      auto* s = Fixture::Stream(t.File(0, 0), kMediaVideo);
      s->Width = r.w, s->Height = r.h;
    }
    t.ts->Setoutput_resolution(ORM_AUTOMATIC);
    EXPECT_EQ(t.ts->output_resolution(), r.want) << r.w << "x" << r.h;
  }

  // Two hours of one AC-3 448k output.
  Fixture two_hours;
  two_hours.ts->SetPal(true);
  // Durations are in microseconds, so this is 7200 s. At 448000 bits per second the sound alone is
  // 403200000 bytes; the expected size is about 1.7% larger, so the estimate is more than rate
  // times time.
  Fixture::Audio(two_hours.File(0, 0, AVF_AUDIOVIDEO, 7200LL * 1000000), AV_CODEC_ID_AC3, 6, 48000, 448000);
  two_hours.ts->FileSet.map_dvd_output();
  EXPECT_EQ(two_hours.ts->output_audio_bitrate(), 448000);
  EXPECT_EQ(two_hours.ts->output_audio_size(), 410210432);
  EXPECT_EQ(two_hours.project.Total_non_video_Size(), 410210432);
  // The file is typed as audio and video but has no video stream, so there is nothing to describe.
  EXPECT_EQ(two_hours.ts->output_video_description(), "");

  Tinput_titlesets empty;
  empty.target_size_mb = 0;
  EXPECT_EQ(empty.Recommended_encoder_preset(0), VEP_IMPOSSIBLE);
  EXPECT_EQ(empty.Recommended_encoder_preset(4300), VEP_VERY_SHORT_PROJECT);
  EXPECT_EQ(two_hours.project.Recommended_encoder_preset(4300), VEP_MEDIUM_PROJECT);
}

// For video the larger picture wins, and at equal size the higher bit rate. For audio each of two
// tracks can beat the other, one by channels and one by sample rate, so Better_Than is not an
// ordering and must not serve as a sort comparison.
TEST(Titleset, BetterThanAndRemovingFiles)
{
  Fixture fx;
  auto* f = fx.File(0, 0);
  auto* big = Fixture::Stream(f, kMediaVideo);
  big->Width = 720, big->Height = 576;
  auto* small = Fixture::Stream(f, kMediaVideo);
  small->Width = 640, small->Height = 480;
  EXPECT_TRUE(big->Better_Than(small));
  EXPECT_FALSE(small->Better_Than(big));
  small->Width = 720, small->Height = 576, small->Bitrate = 1, big->Bitrate = 2;
  EXPECT_TRUE(big->Better_Than(small));
  auto* a = Fixture::Audio(f, AV_CODEC_ID_AC3, 6, 44100, 0);
  auto* b = Fixture::Audio(f, AV_CODEC_ID_AC3, 2, 48000, 0);
  EXPECT_TRUE(a->Better_Than(b));
  EXPECT_TRUE(b->Better_Than(a));
  auto* c = Fixture::Audio(f, AV_CODEC_ID_AC3, 6, 48000, 0);
  EXPECT_FALSE(b->Better_Than(c));
  EXPECT_TRUE(fx.ts->FileSet.select_best_video());
  EXPECT_FALSE(big->Discard);
  EXPECT_TRUE(small->Discard);

  // Removing the only file of position 1 removes its chapters and picture settings.
  Fixture rm;
  auto* p0 = rm.File(0, 0, AVF_VIDEO, 100000000);
  Fixture::Stream(p0, kMediaVideo);
  auto* p0b = rm.File(0, 1, AVF_AUDIO, 100000000);
  auto* p1 = rm.File(1, 0, AVF_VIDEO, 50000000);
  auto* v1 = Fixture::Stream(p1, kMediaVideo);
  // Position 0 spans 0..100 s and position 1 spans 100..150 s. The chapters fall on the start,
  // inside the first file, inside the second and past the end, so each outcome of a removal is
  // covered.
  for (std::int64_t t : {0LL, 50000000LL, 120000000LL, 160000000LL})
    rm.ts->Chapters.Add_New_Chapter(t);
  TImageProcessing tmpl;
  rm.ts->img_processings.add_processor(v1->stream_uid, tmpl, false);
  rm.ts->FileSet.Delete(p0b->Index()); // shares position 0: chapters stay
  EXPECT_EQ(rm.ts->Chapters.Count(), 4);
  // The index is read only now, because the deletion above has already shifted the files behind
  // it.
  rm.ts->FileSet.Delete(p1->Index()); // 100..150 s: 120 s goes, 160 s moves to 110 s
  ASSERT_EQ(rm.ts->Chapters.Count(), 3);
  EXPECT_EQ(rm.ts->Chapters.Chapter(2)->start_pts(), 110000000);
  EXPECT_EQ(rm.ts->img_processings.Count(), 0);

  Fixture unused;
  auto* none = unused.File(0, 0);
  auto* off = unused.File(1, 0);
  Fixture::Stream(off, kMediaVideo)->Discard = true;
  // A file counts as unused with no streams at all, or when its only stream is discarded.
  EXPECT_TRUE(none->Unused());
  EXPECT_TRUE(off->Unused());
  EXPECT_EQ(unused.project.remove_unused(), 2);
}

// The changed flag is set only when the name really differs, so an empty name on a new project
// leaves it off. Once set, giving the same name again does not clear it. The name outlives removed
// titlesets until the last one goes.
TEST(Project, NameAndNewProject)
{
  Tinput_titlesets p;
  EXPECT_EQ(p.target_size_mb, 4300);
  EXPECT_FALSE(p.auto_play);
  EXPECT_EQ(p.audio_format, af_automatic);
  p.SetProject_Name("");
  EXPECT_FALSE(p.project_name_changed);
  p.SetProject_Name("Holiday");
  EXPECT_TRUE(p.project_name_changed);
  p.SetProject_Name("Holiday");
  EXPECT_TRUE(p.project_name_changed);
  p.Add();
  p.Add();
  p.Delete(1);
  EXPECT_EQ(p.Project_Name, "Holiday");
  p.Delete(0);
  EXPECT_EQ(p.Project_Name, "");
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// Six rows describe the file and each stream adds one, giving 8. A stream row has type 100 plus
// the stream's index, so row 7 is 101. getstream_info_value takes that type, not the row number.
TEST(Streams, InformationRowsOfAFile)
{
  Fixture fx;
  auto* f = fx.File(0, 0, AVF_AUDIOVIDEO, 3723004000LL);
  f->file_type = "MPEG-PS";
  f->frame_rate = 25.0;
  f->aspect_ratio = 16.0 / 9;
  auto* v = Fixture::Stream(f, kMediaVideo);
  auto* a = Fixture::Stream(f, kMediaAudio);
  a->Pts_Offset = 40000, a->delay = -1000;
  EXPECT_EQ(f->Stream_info_count(), 8);
  EXPECT_EQ(f->Stream_info_type(5), 5);
  EXPECT_EQ(f->Stream_info_type(7), 101);
  EXPECT_EQ(f->stream_by_info_index(6), v);
  EXPECT_EQ(f->stream_by_info_index(2), nullptr);
  EXPECT_EQ(f->getstream_info_value(0), "MPEG-PS");
  EXPECT_EQ(f->getstream_info_value(1), "25.00");
  EXPECT_EQ(f->getstream_info_value(2), "01:02:03.004");
  EXPECT_EQ(f->getstream_info_value(3), "1.78 (16:9)");
  // The offset and the delay are added and shown in milliseconds: 40000 - 1000 = 39000
  // microseconds.
  EXPECT_EQ(f->getstream_info_value(101), "39");
  f->av_file_type = AVF_AUDIO;
  // An audio file has only three rows of its own, plus the two streams. Row 1 now has type 2, the
  // duration, because the frame rate is left out, so rows and types no longer match.
  EXPECT_EQ(f->Stream_info_count(), 5);
  EXPECT_EQ(f->Stream_info_type(1), 2);
}

} // namespace
} // namespace qv
