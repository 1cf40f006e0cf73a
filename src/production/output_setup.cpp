/*
 * Plans how a title set's video is coded, then builds and opens the encoders for it and words the
 * log lines of the output streams. PlanVideoOutput fixes the encoder rate first, since the time
 * base, GOP size, picture durations and pulldown ratio all follow from it. The plan then goes to
 * CreatePulldown, to CreateMpeg2VideoEncoder and to the video log line. A video context is made
 * first and opened later by OpenMpeg2VideoEncoder, so thread count and first-pass statistics can
 * still be set in between, while audio encoders are made and opened in one call. Failures come
 * back as a null pointer or false, with a text in error unless the log has already been told.
 */
#include "production/output_setup.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "input/ffmpeg_records.h"
#include "production/dvd_build.h"
#include "project/image_processing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace qv {

namespace {

constexpr double kPalRate = 25.0;
// 30000/1001 to eight decimals; ChooseEncoderFrameRate turns it back into the exact fraction.
constexpr double kNtscRate = 29.97002997;

double Fps(AVRational r)
{
  // A zero denominator gives 0 fps, which the 15 fps floor in ChooseEncoderFrameRate would pass
  // over.
  return r.den ? double(r.num) / double(r.den) : 0.0;
}

std::string IntText(std::int64_t v)
{
  return std::to_string(v);
}

} // namespace

const std::array<AVRational, 13>& ClassicMpegFrameRates()
{
  // Order matters: ChooseEncoderFrameRate keeps the earlier entry on a tie, so the second 15 can
  // never win over the first.
  static const std::array<AVRational, 13> rates = {{{24000, 1001},
                                                    {24, 1},
                                                    {25, 1},
                                                    {30000, 1001},
                                                    {30, 1},
                                                    {50, 1},
                                                    {60000, 1001},
                                                    {60, 1},
                                                    {15, 1},
                                                    {5, 1},
                                                    {10, 1},
                                                    {12, 1},
                                                    {15, 1}}};
  return rates;
}

AVRational ChooseEncoderFrameRate(double requested_fps)
{
  AVRational chosen{25, 1};
  double best = 1e10;
  for (const AVRational& r : ClassicMpegFrameRates()) {
    const double v = Fps(r);
    // 30 fps falls just outside the upper bound, so a request for 30 ends at 30000/1001. The 50
    // and 60 fps rates are shut out as well.
    if (v < 15.0 || v > 29.98) continue;
    const double d = std::fabs(requested_fps - v);
    if (d < best) {
      best = d;
      chosen = r;
    }
  }
  // 15 fps takes part in the search only to catch low requests. A request of 19 is 4 away from 15
  // and 4.976 away from 23.976, so it lands on 15 and becomes 25; a request of 20 is nearer to
  // 23.976 and stays there.
  if (chosen.num == 15 && chosen.den == 1) chosen = AVRational{25, 1};
  return chosen;
}

int GopSizeForTimeBase(AVRational time_base)
{
  const float f = time_base.num ? float(time_base.den) / float(time_base.num) : 25.0f;
  // Adding a half before rounding to nearest leans upwards: 25 fps gives 12.5 + 0.5 = 13 and 29.97
  // fps gives 15.485, so 15. At 24 fps the sum is exactly 12.5, which the default rounding mode
  // takes to the even 12.
  return int(std::nearbyint(f * 0.5f + 0.5f));
}

AVRational SampleAspectFor(int width, int height, bool wide)
{
  // The shape of one pixel is the display shape divided by the stored shape. For 720x576 at 4:3
  // that is 576 * 4/3 / 720 = 1.0667, or 16:15; at 16:9 it is 1.4222, or 64:45. A width of zero or
  // less gets square pixels instead of a division by zero.
  const long double aspect = wide ? 16.0L / 9.0L : 4.0L / 3.0L;
  if (width <= 0) return AVRational{1, 1};
  return RationalFromDouble(255, double((long double)height * aspect / (long double)width));
}

namespace {

// A file of another rate after a film would have its pictures cut to the film's rate (a
// 29.97 fps file on an NTSC disc loses one in five); such a title set is coded at the disc's
// rate instead, where every file's pictures go out whole, repeated as its rate needs.
bool FilesShareOnePulldownRate(const TVideoOutputRequest& request)
{
  // Rates are compared after both have been moved to a classic rate, so adjusted rates of 23.976
  // and 23.98 count as the same. Files of unknown rate are passed over, and an empty list agrees
  // with anything.
  const AVRational first = ChooseEncoderFrameRate(request.adjusted_frame_rate);
  for (double fps : request.file_frame_rates) {
    if (fps <= 0) continue;
    const TFrameRateChoice c = ChooseFrameDivisor(fps, request.pal);
    // One file that is denied pulldown, or that lands on another rate, settles it for the whole
    // title set, because the encoder keeps a single rate throughout.
    if (c.pulldown_denied || av_cmp_q(ChooseEncoderFrameRate(c.adjusted), first) != 0) return false;
  }
  return true;
}

} // namespace

TVideoOutputPlan PlanVideoOutput(const TVideoOutputRequest& request)
{
  TVideoOutputPlan plan;
  plan.pal = request.pal;
  plan.wide = request.wide;
  plan.width = request.width;
  plan.height = request.height;
  plan.source_frame_rate = request.source_frame_rate;
  plan.sample_aspect = SampleAspectFor(request.width, request.height, request.wide);

  // The double picks the encoder rate; the float below is the rate pulldown has to reach.
  const double dvdRate = request.pal ? kPalRate : kNtscRate;
  const float target = request.pal ? 25.0f : 29.97003f;
  const bool interlacedSource = request.source_interlaced && !request.deinterlaced;
  bool allowPulldown =
      !request.pulldown_disable && !request.pulldown_denied && FilesShareOnePulldownRate(request);

  // Writes the rate and time base into the plan and tells whether pulldown is needed to get from
  // there to the disc rate. Calling it again replaces both, so whatever is derived from them must
  // come after the last call.
  auto choose = [&](bool pulldownAllowed) {
    const double R = pulldownAllowed ? request.adjusted_frame_rate : dvdRate;
    plan.frame_rate = ChooseEncoderFrameRate(R);
    plan.time_base = AVRational{plan.frame_rate.den, plan.frame_rate.num};
    const double E = double(plan.time_base.den) / double(plan.time_base.num);
    // The 0.01 margin keeps the rounding between the float target and 30000/1001 from looking like
    // a gap. A 23.976 fps film has a real one: 1.024 to PAL and 5.994 to NTSC.
    return pulldownAllowed && E < target && target - E > 0.01;
  };

  bool pulldown = choose(allowPulldown);
  if (pulldown && interlacedSource) {
    // Pulldown flags every picture progressive; interlaced pictures coded as such cannot
    // carry that, so the rate is converted by dropping and repeating pictures instead.
    plan.pulldown_refused_for_interlace = true;
    allowPulldown = false;
    // Must run again, not just clear the flag: the first call left the film rate in the plan, and
    // without pulldown the encoder has to run at the disc rate.
    pulldown = choose(false);
  }

  // Kept in microseconds as an unrounded double: 40,000 at 25 fps, about 41,708.33 at 24000/1001.
  plan.one_output_frame_duration_before_pulldown = 1'000'000.0 * plan.frame_rate.den / plan.frame_rate.num;
  plan.video_frame_rate_before_pulldown = Fps(plan.frame_rate);
  plan.gop_size = GopSizeForTimeBase(plan.time_base);
  // Pulldown still being on here means the source is not interlaced or was deinterlaced, so the
  // two flags can't both be set.
  plan.interlaced_coding = interlacedSource && !pulldown;
  plan.pulldown = pulldown;
  if (pulldown) {
    plan.pulldown_source_fps = double(plan.time_base.den) / double(plan.time_base.num);
    plan.pulldown_target_fps = target;
    // Output rate over coded rate: 23.976 to 29.97 gives 1.25, and 23.976 to 25 about 1.043.
    plan.pulldown_rate = plan.pulldown_target_fps / plan.pulldown_source_fps;
  } else {
    plan.pulldown_rate = 1.0;
  }
  // Length of one coded picture in 90 kHz ticks, rounded to a whole tick: 3600 at 25 fps, 3003 at
  // 29.97, and 3753.75 becomes 3754 at 23.976.
  plan.one_output_frame_duration = av_rescale_q(1, plan.time_base, AVRational{1, 90000});
  return plan;
}

std::unique_ptr<TPulldown> CreatePulldown(const TVideoOutputPlan& plan)
{
  // A null result is the normal answer for a plan without pulldown, not a failure.
  if (!plan.pulldown) return nullptr;
  return std::make_unique<TPulldown>(plan.pulldown_source_fps, plan.pulldown_target_fps);
}

TEncoderDictionaryPtr Mpeg2VideoPrivateOptions(const TVideoEncoderOptions& o)
{
  // The dictionary copies each key and value, so the temporary strings below may go at once. The
  // returned pointer owns it.
  AVDictionary* d = nullptr;
  av_dict_set(&d, "mpv_flags", "+strict_gop", 0);
  // No scene-change intra pictures: GOPs stay closed and of the planned size.
  av_dict_set(&d, "sc_threshold", "2147483647", 0);
  av_dict_set(&d, "motion_est", "epzs", 0);
  av_dict_set(&d, "lmin", IntText(o.video_lmin).c_str(), 0);
  av_dict_set(&d, "lmax", IntText(o.video_lmax).c_str(), 0);
  av_dict_set(&d, "rc_init_cplx", NeutralFormat("%g", {double(o.video_rc_initial_cplx)}).c_str(), 0);
  av_dict_set(&d, "qsquish", "0", 0);
  av_dict_set(&d, "b_strategy", "0", 0);
  av_dict_set(&d, "mepc", IntText(o.me_penalty_compensation).c_str(), 0);
  // From here on an option is passed only when it is set; leaving it out keeps the encoder's own
  // default.
  if (!o.video_rc_eq.empty()) av_dict_set(&d, "rc_eq", o.video_rc_eq.c_str(), 0);
  if (o.error_rate) av_dict_set(&d, "error_rate", IntText(o.error_rate).c_str(), 0);
  if (o.frame_skip_threshold) av_dict_set(&d, "skip_threshold", IntText(o.frame_skip_threshold).c_str(), 0);
  if (o.frame_skip_factor) av_dict_set(&d, "skip_factor", IntText(o.frame_skip_factor).c_str(), 0);
  if (o.frame_skip_exp) av_dict_set(&d, "skip_exp", IntText(o.frame_skip_exp).c_str(), 0);
  // For the two biases the value that means "leave it out" is 999,999 rather than 0, because 0 is
  // a bias that can be asked for and has to be passed on.
  if (o.video_intra_quant_bias != 999'999)
    av_dict_set(&d, "ibias", IntText(o.video_intra_quant_bias).c_str(), 0);
  if (o.video_inter_quant_bias != 999'999)
    av_dict_set(&d, "pbias", IntText(o.video_inter_quant_bias).c_str(), 0);
  return TEncoderDictionaryPtr(d);
}

TEncoderContextPtr CreateMpeg2VideoEncoder(const TVideoEncoderOptions& o, const TVideoOutputPlan& plan,
                                           int pass, std::string& error)
{
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  if (!codec) {
    error = LocalisedText("Output video stream can't be encoded");
    return nullptr;
  }
  TEncoderContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) {
    error = LocalisedText("Encoder engine can't be allocated");
    return nullptr;
  }
  AVCodecContext* c = ctx.get();
  c->codec_type = AVMEDIA_TYPE_VIDEO;
  c->codec_id = AV_CODEC_ID_MPEG2VIDEO;
  if (o.video_global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c->width = plan.width;
  c->height = plan.height;
  c->sample_aspect_ratio = plan.sample_aspect;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = plan.time_base;
  c->framerate = plan.frame_rate;
  c->gop_size = plan.gop_size;
  // With the shortest and longest key picture distance equal, the planned GOP size is the only one
  // aimed at.
  c->keyint_min = plan.gop_size;
  c->flags |= AV_CODEC_FLAG_CLOSED_GOP;
  c->qblur = 0.5f;
  c->qcompress = 0.5f;
  c->intra_dc_precision = 0;
  c->mb_decision = 0;

  c->max_qdiff = o.video_qdiff;
  c->bit_rate = o.video_bit_rate;
  c->bit_rate_tolerance = o.video_bit_rate_tolerance;
  c->i_quant_factor = o.video_i_qfactor;
  c->b_quant_factor = o.video_b_qfactor;
  c->i_quant_offset = o.video_i_qoffset;
  c->b_quant_offset = o.video_b_qoffset;
  c->me_range = o.me_range;
  if (o.do_psnr) c->flags |= AV_CODEC_FLAG_PSNR;
  c->qmin = o.video_qmin;
  c->qmax = o.video_qmax;
  c->mb_lmin = o.video_mb_lmin;
  c->mb_lmax = o.video_mb_lmax;
  // The codec library frees these matrices together with the context, so each must be a separate
  // av_malloc block and never a pointer into the options. Null, for an unset matrix or a failed
  // allocation, leaves the encoder its default matrix.
  auto matrix = [](const std::optional<TQuantMatrix>& m) -> std::uint16_t* {
    if (!m) return nullptr;
    auto* p = static_cast<std::uint16_t*>(av_malloc(sizeof(TQuantMatrix)));
    if (p) std::memcpy(p, m->data(), sizeof(TQuantMatrix));
    return p;
  };
  c->intra_matrix = matrix(o.intra_matrix);
  c->inter_matrix = matrix(o.inter_matrix);
  if (o.b_frames > 0) {
    c->max_b_frames = o.b_frames;
    // With B pictures on, this fixed factor replaces the one taken from the options above.
    c->b_quant_factor = 1.25f;
  }
  c->workaround_bugs = o.workaround_bugs;
  c->rc_max_rate = o.video_rc_max_rate;
  c->rc_min_rate = o.video_rc_min_rate;
  c->rc_buffer_size = o.video_rc_buffer_size;
  // Rate control starts with the buffer three quarters full. The product is formed in 64 bits, as
  // three times a buffer size above 715,827,882 would overflow an int.
  c->rc_initial_buffer_occupancy = int(std::int64_t(o.video_rc_buffer_size) * 3 / 4);
  c->strict_std_compliance = o.strict_std_compliance;

  if (o.video_qscale != 0 || o.same_quality) {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    // The library counts quality in lambda units, 118 to one quantizer step, so a quantizer of 2
    // becomes 236.
    c->global_quality = int(std::lround(o.video_qscale * 118.0f));
  }
  if (plan.interlaced_coding) c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  // Pass 0 sets neither flag. The second-pass flag is also what makes OpenMpeg2VideoEncoder hand
  // over the statistics.
  if (pass == 1) c->flags |= AV_CODEC_FLAG_PASS1;
  if (pass == 2) c->flags |= AV_CODEC_FLAG_PASS2;
  return ctx;
}

int CodecThreadLimit(const TImageProcessing* settings)
{
  const int n = settings ? settings->Getmax_threads() : 0;
  // 0 means no limit, and EncoderThreadCount then uses its automatic count.
  return n > 1 ? n : 0;
}

int EncoderThreadCount(int cores, int limit)
{
  // Four slice threads keep up with the decoders of HD sources; more cost processor time
  // for little gain.
  constexpr int kAutomatic = 4;
  if (cores <= 1) return 1;
  // On 16 processors no limit gives 4 threads and a limit of 8 gives 8; on 2 processors a limit of
  // 8 still gives 2.
  return std::max(1, std::min(cores, limit > 0 ? limit : kAutomatic));
}

const AVCodec* FindStreamEncoder(AVCodecID codec_id, int stream_index, std::string& error)
{
  const AVCodec* codec = avcodec_find_encoder(codec_id);
  if (!codec) {
    // Told here on a line of its own; the caller has nothing to add.
    LogAddFmt(LK_ERROR, "Unsupported encoder for output stream #%d", {stream_index + 1});
    // An empty error next to a null codec tells the caller that the failure is already logged.
    // When a codec is found, error is left as it was.
    error.clear();
  }
  return codec;
}

bool OpenMpeg2VideoEncoder(AVCodecContext* ctx, const TVideoEncoderOptions& o, int threads,
                           const std::string* stats_in, int stream_index, std::string& error)
{
  const AVCodec* codec = FindStreamEncoder(ctx->codec_id, stream_index, error);
  if (!codec) return false;
  // Threading has to be settled before avcodec_open2, which sets up the slice contexts from it.
  if (threads > 1) {
    ctx->thread_count = threads;
    ctx->thread_type = FF_THREAD_SLICE;
  } else {
    ctx->thread_count = 1;
  }
  // Only the pointer is handed over, so the caller's string must outlive the encoder's use of it.
  // Statistics given for a context without the second-pass flag are ignored.
  if (stats_in && (ctx->flags & AV_CODEC_FLAG_PASS2))
    ctx->stats_in = const_cast<char*>(stats_in->c_str()); // owned by the caller
  TEncoderDictionaryPtr opts = Mpeg2VideoPrivateOptions(o);
  // avcodec_open2 frees the dictionary it is given and puts one with the unused options in its
  // place. The smart pointer therefore lets go first, and whatever d holds afterwards is freed by
  // hand, on success and failure alike.
  AVDictionary* d = opts.release();
  const int r = avcodec_open2(ctx, codec, &d);
  av_dict_free(&d);
  if (r < 0) {
    error = LocalisedText("Error while opening encoder (possibly incorrect parameters)");
    return false;
  }
  return true;
}

bool AudioChannelLayoutFor(int channels, AVChannelLayout& layout)
{
  // A mask of 0 stands for an unsupported channel count; returning here leaves the layout
  // untouched.
  const std::uint32_t mask = ChannelMaskForCount(channels);
  if (!mask) return false;
  return av_channel_layout_from_mask(&layout, mask) == 0;
}

TEncoderContextPtr OpenAudioEncoder(const TAudioEncoderRequest& request, std::string& error)
{
  const AVCodec* codec = FindStreamEncoder(request.codec_id, request.stream_index, error);
  if (!codec) return nullptr;
  TEncoderContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) {
    error = LocalisedText("Encoder engine can't be allocated");
    return nullptr;
  }
  AVCodecContext* c = ctx.get();
  c->codec_type = AVMEDIA_TYPE_AUDIO;
  c->sample_rate = request.sample_rate;
  c->bit_rate = request.bit_rate;
  c->strict_std_compliance = request.strict_std_compliance;
  // One tick per sample, so timestamps for this encoder count samples: 48,000 to the second at 48
  // kHz.
  c->time_base = AVRational{1, request.sample_rate};
  if (!AudioChannelLayoutFor(request.channels, c->ch_layout)) {
    error = SafeFormat(LocalisedText("Unsupported output channel count (%d)"), {request.channels});
    return nullptr;
  }
  // The first format the encoder lists is taken, so the samples fed to it must be converted to
  // ctx->sample_fmt. Interleaved 16-bit is the fallback for an encoder that lists none.
  c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  const int r = avcodec_open2(c, codec, nullptr);
  if (r < 0) {
    error = LocalisedText("Error while opening audio encoder (possibly incorrect parameters)");
    return nullptr;
  }
  return ctx;
}

std::string EncoderDescription(const AVCodecContext* ctx)
{
  char buf[1024] = {0};
  avcodec_string(buf, sizeof(buf), const_cast<AVCodecContext*>(ctx), 1);
  std::string s(buf);
  // Cuts through the first colon and space: "Audio: ac3, 48000 Hz" becomes "ac3, 48000 Hz". A text
  // without that pair stays whole.
  const auto p = s.find(": ");
  if (p != std::string::npos) s.erase(0, p + 2);
  return s;
}

std::string VideoStreamLogLine(int index, const std::string& description, const TVideoOutputPlan& plan)
{
  const double dvd = plan.pal ? 25.0 : 29.97;
  // With pulldown the left-hand rate is the one the encoder runs at; without it, the source's own
  // rate, as pictures are then dropped or repeated to fit.
  if (plan.pulldown)
    return SafeFormat(LocalisedText("Output Stream #%d (VIDEO) - %s, pulldown: %.3f -> %.2f Fps"),
                      {index + 1, description, plan.pulldown_source_fps, dvd});
  return SafeFormat(LocalisedText("Output Stream #%d (VIDEO) - %s, frame compensation: %.3f -> %.2f Fps"),
                    {index + 1, description, plan.source_frame_rate, dvd});
}

std::string AudioStreamLogLine(int index, const std::string& description, bool copied, int audio_boost)
{
  if (copied)
    return SafeFormat(LocalisedText("Output Stream #%d (AUDIO) [COPY] - %s"), {index + 1, description});
  // A boost of 0 or less means no level to report; any other value is shown, 100 included.
  if (audio_boost < 1)
    return SafeFormat(LocalisedText("Output Stream #%d (AUDIO) - %s"), {index + 1, description});
  return SafeFormat(LocalisedText("Output Stream #%d (AUDIO) [Level at %d%%] - %s"),
                    {index + 1, audio_boost, description});
}

std::string AudioSettingsLogLine(e_audio_format format, bool no_dts)
{
  switch (format) {
  case af_automatic:
    // no_dts changes the text for the automatic format only; the fixed formats ignore it.
    return no_dts ? LocalisedText("Audio settings: Automatic With DTS -> AC-3 conversion")
                  : LocalisedText("Audio settings: Automatic");
  case af_ac3_6ch:
    return LocalisedText("Audio settings: AC-3, 5.1 Channels");
  case af_ac3_2ch:
    return LocalisedText("Audio settings: AC-3, 2.0 Channels");
  case af_mpeg_2ch:
    return LocalisedText("Audio settings: MPEG Stereo");
  case af_pcm_2ch:
    return LocalisedText("Audio settings: PCM Stereo");
  case af_pcm_6ch:
    return LocalisedText("Audio settings: PCM 6 channels");
  }
  // Reached by a format value that none of the cases names.
  return LocalisedText("Audio settings: None");
}

std::string SubtitleStreamLogLine(int index, const std::string& description)
{
  return SafeFormat(LocalisedText("Output Stream #%d (SUBTITLE) - %s"), {index + 1, description});
}

void LogAudioOutputStream(int index, const TOutputAudioReport& track, const AVCodecContext* encoder,
                          const AVCodecParameters* source)
{
  // The encoder pointer decides which kind of line is written; track.copy is not looked at.
  if (encoder) {
    LogAdd(LK_INFO, AudioStreamLogLine(index, EncoderDescription(encoder), false, track.audio_boost));
    LogAdd(LK_INFO, AudioSettingsLogLine(track.audio_format, track.no_dts));
    return;
  }
  if (!source) return;
  // A copied track has no encoder, so a scratch context is filled from the source's parameters
  // just to be described. It is never opened and goes away on return; if it can't be made or
  // filled, no line is logged.
  TEncoderContextPtr ctx(avcodec_alloc_context3(nullptr));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), source) < 0) return;
  LogAdd(LK_INFO,
         CopiedStreamLogLine(AVMEDIA_TYPE_AUDIO, index, EncoderDescription(ctx.get()), source->codec_id));
}

void LogSubtitleOutputStream(int index)
{
  TEncoderContextPtr ctx(avcodec_alloc_context3(nullptr));
  if (!ctx) return;
  // Type and codec id are all this scratch context gets, which is enough for the library to name
  // the codec.
  ctx->codec_type = AVMEDIA_TYPE_SUBTITLE;
  ctx->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
  LogAdd(LK_INFO, SubtitleStreamLogLine(index, EncoderDescription(ctx.get())));
}

std::string CopiedStreamLogLine(int media_type, int index, const std::string& description, AVCodecID codec_id)
{
  switch (media_type) {
  case AVMEDIA_TYPE_AUDIO: {
    // A copied DTS track is named "dca", whatever names the codec library gives it before
    // the first comma ("dts (DTS)"); what follows the name stays whole.
    const std::size_t comma = description.find(',');
    // "dts (DTS), 48000 Hz" becomes "dca, 48000 Hz", and a description without a comma becomes
    // just "dca". Other codecs keep their text.
    const std::string d = codec_id != AV_CODEC_ID_DTS  ? description
                          : comma == std::string::npos ? std::string("dca")
                                                       : "dca" + description.substr(comma);
    return SafeFormat(LocalisedText("Output Stream #%d (AUDIO) - %s"), {index + 1, d});
  }
  case AVMEDIA_TYPE_SUBTITLE:
    return SubtitleStreamLogLine(index, description);
  // Any media type other than audio and subtitle is logged as video.
  default:
    return SafeFormat(LocalisedText("Output Stream #%d (VIDEO) - %s"), {index + 1, description});
  }
}

} // namespace qv
