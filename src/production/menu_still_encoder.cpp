/*
 * Encodes a DVD menu, moving or still, as MPEG-2 video with optional sound and button subpictures,
 * and hands the packets to a DVD multiplexer. av_encode_menu drives a run: it takes the format
 * from the title set, lets OpenOutput build the stream list and opens the encoders. It then keeps
 * feeding the stream whose clock is furthest behind. Pictures, sound and subpictures come from
 * callbacks, and a callback result other than zero ends the run. The state of a run sits in one
 * Session, where the video packet stamping decides the current cell that sound and subpicture
 * packets also carry. The still encoder at the end runs the same path for a single intra picture.
 */
#include "production/menu_still_encoder.h"
#include "foundation/utils.h"
#include "project/image_processing.h"

#include "foundation/background_task.h"
#include "foundation/format.h"
#include "foundation/iso639.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/thread_pool.h"
#include "picture/scaler.h"
#include "production/dvd_multiplexer.h"
#include "production/encoder_audio.h"
#include "production/output_setup.h"
#include "production/serial_stages.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace qv {

namespace {

// Packet times given to the multiplexer count in this unit, while callback and preview times start
// from the microseconds below; at 25 pictures a second one picture is 3600 ticks or 40,000
// microseconds.
constexpr AVRational kMpegTime{1, 90000};
constexpr AVRational kMicro{1, 1'000'000};
constexpr std::int64_t kStillVobLimit = 1'073'709'056;

// Returns false for an empty still or a scaler that can't start, and the frame is then left for
// the caller to fill.
bool ScaleStillPicture(const TQelPictureBase& still, TQelPictureBase& frame)
{
  if (still.width <= 0 || still.height <= 0) return false;
  TQelScaler scaler(still, frame, SCALER_QEL_FASTLINEAR, 1);
  if (!scaler.Initialized() && !scaler.Init()) return false;
  scaler.scale(nullptr, nullptr);
  return true;
}

// What a posted picture points at: four plane addresses, then four line sizes.
struct TPostedPlanes
{
  std::uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  std::int32_t linesize[4] = {0, 0, 0, 0};
};

// Keeps the trailing slash, so "/menus/a.vob" gives "/menus/"; a bare file name gives an empty
// string.
std::string FolderOf(const std::string& file)
{
  const auto p = file.rfind('/');
  return p == std::string::npos ? std::string() : file.substr(0, p + 1);
}

} // namespace

// Lives on the stack of av_encode_menu for one run. Entries of streams and running_dts share one
// index, and audio[i] belongs to the stream at audio_index[i].
struct TFFMpeg_encoder::Session
{
  std::unique_ptr<TStream> out;
  std::unique_ptr<TDvdMultiplexer> mux;
  std::vector<TMuxStream> streams;
  TEncoderContextPtr video;
  // Stays -1 when video is disabled, so no stream the loop picks can match it.
  int video_index = -1;
  std::vector<TAudioFrameEncoder> audio;
  std::vector<int> audio_index;
  std::vector<int> stt_index;
  // Running decoding time of each stream, 90 kHz.
  std::vector<std::int64_t> running_dts;
  // The picture being encoded, and the next one drawn on the worker meanwhile.
  TQelPictureBase picture, ahead_picture;
  // These two pointers are swapped instead of the pictures. They point into this object, so a
  // Session must not be copied or moved.
  TQelPictureBase* shown = &picture;
  TQelPictureBase* drawn = &ahead_picture;
  int ahead_frame = -1; // the frame the worker draws, or -1
  bool render_ahead = false;
  TEncoderFramePtr frame;
  TEncoderPacketPtr packet;
  std::vector<std::int16_t> audio_in;
  // One entry is queued for each picture sent to the encoder and one is taken for each packet that
  // comes out, so the pairing goes by count and not by time stamp.
  std::deque<TVobCellID> cells;
  TVobCellID current;
  AVRational time_base{1, 25};
  // All but the first picture of a run change these in stamp_video, which counts packets in coding
  // order.
  int output_counter = 0, coded_counter = 0, last_iframe = 0, gop_first_frame = 0, fields = 0;
  std::int64_t audio_frames = 0;
  std::chrono::steady_clock::time_point start;
  double video_seconds = 0, audio_seconds = 0;
  // Busy time of drawing the pictures (on whichever thread drew them) and of the video encoder.
  double draw_seconds = 0, encode_seconds = 0;
  // Written on the worker and read only after Wait has returned, so it needs no lock of its own.
  double ahead_draw_seconds = 0; // of the picture the worker draws
  bool stopped = false;
  TBackgroundTask ahead;
  // The worker may still be writing into one of the pictures, for example when an exception leaves
  // av_encode_menu, so it has to finish before their memory is freed.
  ~Session()
  {
    FinishAhead();
    picture.free();
    ahead_picture.free();
  }
  // Waits for a picture still being drawn, whatever became of it.
  void FinishAhead() noexcept
  {
    if (ahead_frame < 0) return;
    // Cleared before the wait, so that a second call returns at once instead of waiting for a task
    // that is already collected.
    ahead_frame = -1;
    // An exception from the picture callback must stop here: this function is noexcept and also
    // runs in the destructor, where letting it out would terminate the program.
    try {
      ahead.Wait();
    } catch (...) {
    }
  }
};

TFFMpeg_encoder::TFFMpeg_encoder()
{
  SetDefaults();
}

TFFMpeg_encoder::~TFFMpeg_encoder() = default;

void TFFMpeg_encoder::SetDefaults()
{
  video_disable = audio_disable = false;
  frame_padtop = frame_padleft = frame_padbottom = frame_padright = 0;
  intra_only = false;
  video_qscale = 0;
  b_frames = 2;
  video_qmin = 1;
  video_qmax = 31;
  // The limits are on the encoder's lambda scale, where one quantiser step is 118: 118 stands for
  // quantiser 1 and 31 * 118 = 3658 for quantiser 31, matching qmin and qmax above.
  video_lmin = video_mb_lmin = 118;
  video_lmax = video_mb_lmax = 3658;
  video_qdiff = 3;
  video_qblur = video_qcomp = 0.5f;
  video_rc_eq = "tex^qComp";
  video_rc_buffer_size = 1'835'008;
  video_rc_initial_cplx = 0;
  video_i_qfactor = -0.8f;
  video_b_qfactor = 1.25f;
  video_i_qoffset = 0;
  video_b_qoffset = 1.25f;
  // 999,999 marks a bias as unset; av_encode_menu then doesn't pass the option and the encoder
  // keeps its own default.
  video_intra_quant_bias = video_inter_quant_bias = 999'999;
  ildct_cmp = intra_dc_precision = nsse_weight = 8;
  me_penalty_compensation = 256;
  closed_gop = false;
  strict_gop_size = true;
  do_interlace_dct = do_interlace_me = false;
  top_field_first = -1;
  do_psnr = false;
  do_pass = 0;
  mux_rate = 10'080'000;
  mux_packet_size = 2048;
  mux_preload = mux_max_delay = 0.5f;
  audio_channels = 2;
  audio_sample_rate = 48'000;
  audio_bit_rate = 192'000;
  audio_codec = AV_CODEC_ID_AC3;
  Fnb_audio_streams = 1;
  nb_stt_streams = 0;
  output_resolution = ORM_FULL_D1;
  SetPal(true);
  Fframe_aspect_ratio = 4.0 / 3.0;
  // Has to follow the audio settings above, because the ceiling is worked out from the number of
  // audio streams and their bit rate.
  set_video_bit_rate(6'000'000);
  FileCluster.Clear();
}

// A null box switches the preview off, and the result tells whether a box is now set.
bool TFFMpeg_encoder::SetPreviewPostBox(IPreviewPostBoxPtr box)
{
  FPostBox = std::move(box);
  return FPostBox != nullptr;
}

// The ceiling is what the sound leaves of kMenuMaxRate, and the average is held to 95% of it. With
// a ceiling of 9,000,000 a request for 10,000,000 becomes 8,550,000, while 6,000,000 stays as it
// is.
void TFFMpeg_encoder::set_video_bit_rate(int v)
{
  video_rc_max_rate = kMenuMaxRate - Fnb_audio_streams * audio_bit_rate;
  video_rc_min_rate = 0;
  Fvideo_bit_rate = int(std::min<std::int64_t>(v, std::int64_t(video_rc_max_rate) * 95 / 100));
  video_bit_rate_tolerance = video_rc_max_rate;
}

// Leaves the ceiling at zero, which OpenOutput replaces when a rate buffer is set. The tolerance
// is a tenth of the rate, so 8,000,000 allows 800,000.
void TFFMpeg_encoder::SetCBR(int br)
{
  Fvideo_bit_rate = br;
  video_bit_rate_tolerance = br / 10;
  video_rc_min_rate = video_rc_max_rate = 0;
}

// Also resets gop_size to about half a second, 12 pictures at 25 a second being 0.48 s. Since
// av_encode_menu calls this, a group size chosen before the run is replaced.
void TFFMpeg_encoder::SetPal(bool v)
{
  FPal = v;
  Fvideo_standard = v ? "pal" : "ntsc";
  gop_size = v ? 12 : 15;
}

int TFFMpeg_encoder::frame_width() const
{
  return OutputWidth(output_resolution);
}

int TFFMpeg_encoder::frame_height() const
{
  return OutputHeight(output_resolution, FPal);
}

// An index out of range gives two zero characters and not an empty string, so the first character
// can be tested without checking the length.
std::string TFFMpeg_encoder::stt_stream_language(int index) const
{
  if (index < 0 || std::size_t(index) >= Fstt_languages.size()) return std::string(2, '\0');
  return std::string(Fstt_languages[std::size_t(index)].data(), 2);
}

// Grows the list as needed and leaves skipped entries unset. Two letters are stored in lower case,
// three are looked up as an ISO 639 code, and any other length clears the entry. A negative index
// is ignored.
void TFFMpeg_encoder::setstt_stream_language(int index, const std::string& v)
{
  if (index < 0) return;
  if (std::size_t(index) >= Fstt_languages.size()) Fstt_languages.resize(std::size_t(index) + 1, {0, 0});
  std::array<char, 2> code{0, 0};
  if (v.size() == 2) {
    code = {AsciiLowerChar(v[0]), AsciiLowerChar(v[1])};
  } else if (v.size() == 3) {
    char two[2];
    if (Iso639Code2(v, two)) code = {two[0], two[1]};
  }
  Fstt_languages[std::size_t(index)] = code;
}

// Prepares the video context without opening it, and lists the streams as video, sound, then
// subpictures; that order settles the indexes used for the rest of the run. TitleSet must be set
// before the call. Every failure is logged before false is returned.
bool TFFMpeg_encoder::OpenOutput(Session& s)
{
  if (FileCluster.Count() == 0) {
    LogAdd(LK_ERROR, "Output file is not set");
    return false;
  }
  const std::string fileName = FileCluster.Files(0)->GetFileName();
  // The inverse of the frame rate, so one unit is one picture and the encoder's time stamps are
  // plain frame numbers.
  s.time_base = AVRational{frame_rate_den(), frame_rate_num()};

  if (!video_disable) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    if (!codec) {
      LogAdd(LK_ERROR, "Could not alloc video stream");
      return false;
    }
    s.video.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = s.video.get();
    c->bit_rate = Fvideo_bit_rate;
    c->bit_rate_tolerance = video_bit_rate_tolerance;
    c->time_base = s.time_base;
    c->framerate = AVRational{frame_rate_num(), frame_rate_den()};
    c->width = frame_width() + frame_padleft + frame_padright;
    c->height = frame_height() + frame_padtop + frame_padbottom;
    // The shape of one pixel, taken from the unpadded size. For 720x576 shown at 4:3 it is 576 *
    // 1.3333 / 720 = 1.0667, or 16:15.
    c->sample_aspect_ratio =
        RationalFromDouble(255, double(frame_height()) * Fframe_aspect_ratio / double(frame_width()));
    c->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    // Zero tells the encoder to make intra pictures only.
    c->gop_size = intra_only ? 0 : gop_size;
    if (video_qscale != 0) {
      c->flags |= AV_CODEC_FLAG_QSCALE;
      // Converts a quantiser to lambda, so a video_qscale of 2 becomes 236.
      c->global_quality = int(std::lround(video_qscale * 118.0f));
    }
    c->qmin = video_qmin;
    c->qmax = video_qmax;
    c->mb_lmin = video_mb_lmin;
    c->mb_lmax = video_mb_lmax;
    c->max_qdiff = video_qdiff;
    c->qblur = video_qblur;
    c->qcompress = video_qcomp;
    c->i_quant_factor = video_i_qfactor;
    c->b_quant_factor = video_b_qfactor;
    c->i_quant_offset = video_i_qoffset;
    c->b_quant_offset = video_b_qoffset;
    c->ildct_cmp = ildct_cmp;
    c->nsse_weight = nsse_weight;
    // The setting counts bits from 8 upwards and the encoder expects the excess over 8, so 8
    // becomes 0 and 10 becomes 2.
    c->intra_dc_precision = intra_dc_precision - 8;
    c->rc_max_rate = video_rc_max_rate;
    c->rc_min_rate = video_rc_min_rate;
    // A constant rate has no ceiling of its own; the DVD buffer still needs one.
    if (c->rc_max_rate <= 0 && video_rc_buffer_size > 0)
      c->rc_max_rate = std::max(kMenuMaxRate, Fvideo_bit_rate);
    c->rc_buffer_size = video_rc_buffer_size;
    // The rate buffer starts three quarters full: 1,376,256 of the default 1,835,008 bits.
    c->rc_initial_buffer_occupancy = int(std::int64_t(video_rc_buffer_size) * 3 / 4);
    c->workaround_bugs = 1;
    if (do_interlace_dct) c->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
    if (do_interlace_me) c->flags |= AV_CODEC_FLAG_INTERLACED_ME;
    if (do_psnr) c->flags |= AV_CODEC_FLAG_PSNR;
    if (closed_gop) c->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    if (b_frames > 0 && !intra_only) c->max_b_frames = b_frames;
    if (do_pass == 1) c->flags |= AV_CODEC_FLAG_PASS1;
    if (do_pass == 2) c->flags |= AV_CODEC_FLAG_PASS2;
    s.video_index = int(s.streams.size());
    s.streams.push_back({PKTT_VIDEO, AV_CODEC_ID_MPEG2VIDEO, 0, 0, 0, false, {}});
  }
  if (!audio_disable) {
    for (int i = 0; i < Fnb_audio_streams; ++i) {
      // More than two channels survive only for AC-3 and DTS; a six-channel request with another
      // codec is registered and encoded as stereo, and the sound callback is then asked for two
      // channels.
      const bool keepChannels =
          audio_channels < 3 || audio_codec == AV_CODEC_ID_AC3 || audio_codec == AV_CODEC_ID_DTS;
      const int channels = keepChannels ? audio_channels : 2;
      s.audio_index.push_back(int(s.streams.size()));
      s.streams.push_back({PKTT_AUDIO, audio_codec, i, channels, audio_sample_rate, false, {}});
    }
  }
  // Subpictures have no encoder here, since the callback delivers finished data. An unset language
  // is passed on as an empty string instead of two zero characters.
  for (int k = 0; k < nb_stt_streams; ++k) {
    s.stt_index.push_back(int(s.streams.size()));
    const std::string lang = stt_stream_language(k);
    s.streams.push_back({PKTT_SUBTITLE, AV_CODEC_ID_NONE, kSubtitleStreamIdBase + k, 0, 0, false,
                         lang[0] ? lang : std::string()});
  }
  if (s.streams.empty()) {
    LogAdd(LK_ERROR, "No audio or video streams available");
    return false;
  }

  // The output is opened only after the stream list proved not to be empty.
  s.out = FileCluster.GetRWStream();
  if (!s.out) {
    LogAddFmt(LK_ERROR, "%s: Invalid encoding parameters", {fileName});
    return false;
  }
  TitleSet->set_path(FolderOf(fileName));
  for (const auto& st : s.streams) {
    if (st.kind == PKTT_SUBTITLE) TitleSet->Register_Stt(st.id, st.language);
    if (st.kind == PKTT_AUDIO) TitleSet->Register_Audio(st.id, st.codec_id, st.channels, st.language);
  }
  s.mux = std::make_unique<TDvdMultiplexer>(*s.out, TitleSet);
  s.mux->SetParameters(Fvideo_standard);
  return true;
}

// A null argument reuses the title set of an earlier call, and fails if there is none. Returns
// false when the setup fails or a callback stops the run, but throws std::runtime_error when a
// picture can't be allocated or an encoder can't be opened.
bool TFFMpeg_encoder::av_encode_menu(tmux_titleset* aTitleSet)
{
  if (!aTitleSet && !TitleSet) return false;
  if (aTitleSet) TitleSet = aTitleSet;
  // Standard, resolution and aspect ratio come from the title set and replace whatever was set on
  // the encoder. They must be in place before the frame count and OpenOutput use them.
  SetPal(TitleSet->frame_rate() == 25);
  output_resolution = TitleSet->resolution_code;
  Fframe_aspect_ratio = TitleSet->display_mode != DVDDM_NARROW ? 16.0 / 9.0 : 4.0 / 3.0;

  const std::int64_t num = frame_rate_num(), den = frame_rate_den();
  // Rounds the duration to whole pictures and then back to microseconds, so that both agree:
  // 1,010,000 at 25 pictures a second is 25.25, which gives 25 pictures and a duration of
  // 1,000,000.
  Fnb_frames = int(av_rescale_rnd(Fav_duration, num, den * 1'000'000, AV_ROUND_NEAR_INF));
  Fav_duration = av_rescale_rnd(Fnb_frames, den * 1'000'000, num, AV_ROUND_NEAR_INF);
  Fcurrent_frame = 0;
  FCurrent_Video_PTS = 0;

  Session s;
  if (!OpenOutput(s)) return false;
  TitleSet->nb_frames = std::uint32_t(std::max(Fnb_frames, 0));
  s.current.Vob_ID = std::uint16_t(TitleSet->vob_list.size() + 1);
  s.current.Cell_Id = 1;

  std::string error;
  if (s.video) {
    const int threads = MaxThreadCount();
    if (threads > 1) {
      // Slice threads share the work within one picture, so they don't hold back further pictures
      // as frame threads would.
      s.video->thread_count = threads;
      s.video->thread_type = FF_THREAD_SLICE;
    }
    // These settings have no field in the codec context used here, so they go in by name. Names
    // the encoder doesn't take stay in the dictionary, which is freed whether or not the open
    // succeeds.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "lmin", std::to_string(video_lmin).c_str(), 0);
    av_dict_set(&opts, "lmax", std::to_string(video_lmax).c_str(), 0);
    av_dict_set(&opts, "mepc", std::to_string(me_penalty_compensation).c_str(), 0);
    av_dict_set(&opts, "rc_eq", video_rc_eq.c_str(), 0);
    av_dict_set(&opts, "rc_init_cplx", NeutralFormat("%g", {double(video_rc_initial_cplx)}).c_str(), 0);
    if (strict_gop_size) av_dict_set(&opts, "mpv_flags", "+strict_gop", 0);
    // A threshold this high keeps scene changes from starting a group, so groups begin where
    // gop_size puts them.
    if (closed_gop) av_dict_set(&opts, "sc_threshold", "1000000000", 0);
    if (!FPal) av_dict_set(&opts, "drop_frame_timecode", "1", 0);
    if (video_intra_quant_bias != 999'999)
      av_dict_set(&opts, "ibias", std::to_string(video_intra_quant_bias).c_str(), 0);
    if (video_inter_quant_bias != 999'999)
      av_dict_set(&opts, "pbias", std::to_string(video_inter_quant_bias).c_str(), 0);
    const int r = avcodec_open2(s.video.get(), s.video->codec, &opts);
    av_dict_free(&opts);
    if (r < 0) throw std::runtime_error("Error while opening the menu video encoder");
    if (!s.picture.alloc(s.video->width, s.video->height, PFMT_YUV420P))
      throw std::runtime_error("can't allocate video buffer");
    s.picture.main_alpha = 255;
    // Drawing ahead needs group starts that can be foretold, hence the closed, strict groups. With
    // intra pictures only, each picture opens a group and there would be nothing to draw early.
    // The picture callback then runs on a worker thread too.
    s.render_ahead = render_ahead && OnGetImage && closed_gop && strict_gop_size && !intra_only &&
                     gop_size > 0 && !SerialStagesForced();
    if (s.render_ahead) {
      if (!s.ahead_picture.alloc(s.video->width, s.video->height, PFMT_YUV420P))
        throw std::runtime_error("can't allocate video buffer");
      s.ahead_picture.main_alpha = 255;
    }
  }
  for (std::size_t i = 0; i < s.audio_index.size(); ++i) {
    const TMuxStream& st = s.streams[std::size_t(s.audio_index[i])];
    s.audio.emplace_back();
    const TAudioEncoderRequest request{st.codec_id, st.channels, audio_bit_rate, audio_sample_rate, 0,
                                       s.audio_index[i]};
    // An empty error was logged already (no encoder for the stream).
    if (!s.audio.back().Open(request, error))
      throw std::runtime_error("Error while opening the menu audio encoder" +
                               (error.empty() ? "" : ": " + error));
  }
  s.frame.reset(av_frame_alloc());
  s.packet.reset(av_packet_alloc());
  s.running_dts.assign(s.streams.size(), 0);
  s.start = std::chrono::steady_clock::now();
  s.mux->Begin(s.streams, Fav_duration);

  int result = 0;
  while (!s.stopped && Fcurrent_frame < Fnb_frames) {
    notify_progress(s);
    // Picks the stream with the lowest clock, and on a tie the earlier one, so video goes first.
    // At 25 pictures a second the first video packet leaves the clock at 0, so pictures keep going
    // in until the second packet moves it to 3600 and sound gets its turn.
    int best = -1;
    for (std::size_t i = 0; i < s.streams.size(); ++i) {
      if (s.streams[i].kind == PKTT_SUBTITLE) continue;
      if (best < 0 || s.running_dts[i] < s.running_dts[std::size_t(best)]) best = int(i);
    }
    // With subpictures alone there is no clock to follow, and the loop would never end.
    if (best < 0) break;
    if (best != s.video_index) {
      const auto pos = std::find(s.audio_index.begin(), s.audio_index.end(), best) - s.audio_index.begin();
      result = write_audio_frame(s, int(pos));
    } else {
      result = write_video_frame(s);
      if (result == 0)
        for (std::size_t k = 0; k < s.stt_index.size() && result == 0; ++k)
          result = write_subt_Menu_frame(s, int(k));
    }
    if (result != 0) s.stopped = true;
    if (!s.video && Fcurrent_frame < Fnb_frames) {
      // Without video the audio clock drives the frame count.
      Fcurrent_frame =
          int(av_rescale_q(s.running_dts.empty() ? 0 : s.running_dts[0], kMpegTime, s.time_base));
    }
  }
  // A picture can still be in work here when the sound callback ended the loop.
  s.FinishAhead();
  if (!s.stopped) write_last_video_frame(s);
  for (std::size_t i = 0; i < s.audio.size(); ++i) {
    std::vector<TEncodedAudioFrame> rest;
    s.audio[i].Flush(rest);
  }
  s.mux->End();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.start).count();
  if (s.video && wall > 0 && Fnb_frames > 1)
    LogAddFmt(
        LK_INFO, "Menu busy share of %.2f s: pictures %.1f%%, video encoding %.1f%%, sound %.1f%%",
        {wall, 100 * s.draw_seconds / wall, 100 * s.encode_seconds / wall, 100 * s.audio_seconds / wall});
  return !s.stopped;
}

void TFFMpeg_encoder::notify_progress(Session& s)
{
  if (!OnProgress || Fnb_frames <= 0) return;
  // Progress is a fraction of 65,536: frame 50 of 200 gives 16,384. The product is formed in 64
  // bits because it passes 32 bits after some 32,000 frames.
  const std::int64_t progress = std::int64_t(Fcurrent_frame) * 65536 / Fnb_frames;
  float fps = 0, vp = 0, ap = 0;
  // Speed and load stay zero for the first frames, where they would mean little, and for a time
  // too short to divide by.
  if (Fcurrent_frame > 10) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.start).count();
    if (elapsed >= 0.001) {
      fps = float(Fcurrent_frame / elapsed);
      vp = float(100.0 * s.video_seconds / elapsed);
      ap = float(100.0 * s.audio_seconds / elapsed);
    }
  }
  OnProgress(*this, progress, Fcurrent_frame, Fnb_frames, fps, vp, ap);
}

// Takes the picture drawn ahead or draws one, starts the worker on the next, then encodes. A
// result other than zero comes from the picture callback; the picture is still encoded, and the
// caller ends the loop afterwards.
int TFFMpeg_encoder::write_video_frame(Session& s)
{
  int ret = 0;
  if (Fcurrent_frame < Fnb_frames) {
    const auto t0 = std::chrono::steady_clock::now();
    FCurrent_Video_PTS = av_rescale_q(Fcurrent_frame, s.time_base, kMicro);
    TVobCellID entry = s.current;
    // Intra-only encoding has a group size of 0, which can't be a divisor; 1 makes each picture a
    // group start.
    const int gop = s.video->gop_size > 0 ? s.video->gop_size : 1;
    // The remainder still works when the group's intra packet hasn't come out yet: with a first
    // frame of 0 and groups of 12, frames 12 and 24 are both recognised.
    const bool groupStart = (Fcurrent_frame - s.gop_first_frame) % gop == 0;
    bool drawn = false;
    if (s.ahead_frame == Fcurrent_frame) {
      s.ahead_frame = -1;
      ret = s.ahead.Wait();
      s.draw_seconds += s.ahead_draw_seconds;
      // Makes the worker's picture the one to encode and frees the other as its next target; this
      // must wait until the worker is done.
      std::swap(s.shown, s.drawn);
      // A group the encoder opened where none was due asks for its cell first, which may
      // change what the picture shows: it is drawn again.
      drawn = !groupStart;
      if (groupStart)
        LogAddFmt(LK_VERBOSE, "Menu frame %d opens an unforeseen group of pictures", {Fcurrent_frame});
    }
    if (!drawn) {
      // Cells can only change at a group start, so the callback is asked there and before the
      // picture, which may depend on the answer.
      if (groupStart && OnGetVobCellId)
        OnGetVobCellId(*this, Fcurrent_frame, FCurrent_Video_PTS, entry.Vob_ID, entry.Cell_Id);
      // Drops the result of a picture that was drawn ahead but is now drawn again.
      ret = 0;
      const auto d0 = std::chrono::steady_clock::now();
      if (OnGetImage)
        OnGetImage(*this, *s.shown, Fcurrent_frame, FCurrent_Video_PTS, entry.Vob_ID, entry.Cell_Id, ret);
      s.draw_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - d0).count();
    }
    s.cells.push_back(entry);
    s.video_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (FPostBox && FPostBox->GetEnabled()) {
      TPostedPlanes view;
      for (int p = 0; p < 4; ++p) {
        view.data[p] = s.shown->data[p];
        view.linesize[p] = s.shown->linesize[p];
      }
      TPreviewParam param;
      param.Init(kPreviewVideo);
      param.codec_id = AV_CODEC_ID_MPEG2VIDEO;
      param.stream_id = s.video_index;
      // Microseconds times ten, so the preview time counts in units of 100 nanoseconds.
      param.source_ts.value = FCurrent_Video_PTS * 10;
      param.vid_pixel_format = s.video->pix_fmt;
      param.vid_width = s.video->width;
      param.vid_height = s.video->height;
      // These two carry the pixel aspect ratio, for example 16 and 15, and not a size in pixels.
      param.vid_display_width = s.video->sample_aspect_ratio.num;
      param.vid_display_height = s.video->sample_aspect_ratio.den;
      // Points at a local variable whose planes belong to the session, so it is valid only until
      // this block ends.
      param.picture = &view;
      param.picture_format = kPictureFormatFrame;
      FPostBox->Post(param, false);
    }

    // The next picture is drawn while this one is encoded, unless it opens a group.
    const int next = Fcurrent_frame + 1;
    // With groups of 12 starting at 0, nothing is drawn ahead during frame 11, because frame 12
    // must first ask for its cell.
    if (s.render_ahead && ret == 0 && next < Fnb_frames && (next - s.gop_first_frame) % gop != 0) {
      s.ahead_frame = next;
      const std::int64_t pts = av_rescale_q(next, s.time_base, kMicro);
      TQelPictureBase* target = s.drawn;
      double* busy = &s.ahead_draw_seconds;
      // The worker fills the hidden picture while the encoder reads the shown one. Target and time
      // are captured by value, as the session and the member time move on meanwhile.
      s.ahead.Run([this, target, next, pts, busy] {
        const auto d0 = std::chrono::steady_clock::now();
        // Local identifiers, so a change made by the callback is dropped; a picture inside a group
        // can't change the cell.
        TVobCellID ids;
        int r = 0;
        OnGetImage(*this, *target, next, pts, ids.Vob_ID, ids.Cell_Id, r);
        *busy = std::chrono::duration<double>(std::chrono::steady_clock::now() - d0).count();
        return r;
      });
    }

    AVFrame* f = s.frame.get();
    av_frame_unref(f);
    f->format = s.video->pix_fmt;
    f->width = s.video->width;
    f->height = s.video->height;
    // The frame only borrows the planes and holds no reference-counted buffer, so the encoder
    // copies them while sending, and the picture may be drawn over afterwards.
    for (int p = 0; p < 3; ++p) {
      f->data[p] = s.shown->data[p];
      f->linesize[p] = s.shown->linesize[p];
    }
    f->interlaced_frame = 0;
    if (s.video->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
      f->top_field_first = top_field_first > 0 ? 1 : 0;
    f->quality = 0;
    f->pict_type = AV_PICTURE_TYPE_NONE;
    f->pts = Fcurrent_frame;
    const auto e0 = std::chrono::steady_clock::now();
    if (avcodec_send_frame(s.video.get(), f) >= 0) {
      // One picture can yield no packet or several, since B pictures are held back until the
      // picture they refer to is coded.
      while (avcodec_receive_packet(s.video.get(), s.packet.get()) == 0) {
        stamp_video(s, *s.packet);
        av_packet_unref(s.packet.get());
      }
    }
    s.encode_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - e0).count();
  }
  ++Fcurrent_frame;
  return ret;
}

// Turns an encoder packet into a multiplexer packet. Packets arrive in coding order: the decoding
// time simply counts them, while the presentation time follows the frame number the packet
// carries.
void TFFMpeg_encoder::stamp_video(Session& s, AVPacket& pkt)
{
  TVobCellID popped = s.current;
  if (!s.cells.empty()) {
    popped = s.cells.front();
    s.cells.pop_front();
  }
  int pictType = 0;
  // The fifth byte of this side data is the picture type; without at least five bytes the type
  // stays 0.
  std::size_t sdSize = 0;
  if (const std::uint8_t* sd = av_packet_get_side_data(&pkt, AV_PKT_DATA_QUALITY_STATS, &sdSize))
    if (sdSize >= 5) pictType = sd[4];
  const bool key = (pkt.flags & AV_PKT_FLAG_KEY) != 0;
  const int coded = s.coded_counter++;
  const int display = pkt.pts != AV_NOPTS_VALUE ? int(pkt.pts) : coded;

  TEncodedPacket out;
  out.stream_index = s.video_index;
  out.data.assign(pkt.data, pkt.data + pkt.size);
  TDvdPacketInfo info;
  info.Pkt_Type = PKTT_VIDEO;
  info.image_Type = std::uint8_t(pictType);
  info.dvd_stream_ID = 0xE0;
  info.PUOps = 0;
  out.dts = av_rescale_q(s.output_counter, s.time_base, kMpegTime);
  out.duration = std::int32_t(av_rescale_q(1, s.time_base, kMpegTime));
  // Taken before last_iframe moves, so an intra packet reports the length of the group before it:
  // 12 pictures at 25 a second give 43,200.
  info.Duration_since_last_iframe = av_rescale_q(coded - s.last_iframe, s.time_base, kMpegTime);
  if (key) {
    s.gop_first_frame = s.output_counter;
    s.last_iframe = coded;
    s.fields = 2;
    // VOB and cell changes take effect at the intra picture that opens a group.
    if (popped.Vob_ID != s.current.Vob_ID || popped.Cell_Id != s.current.Cell_Id) s.current = popped;
  } else {
    s.fields += 2;
  }
  // The display position within the group: in a closed group coded from 12, the picture shown as
  // frame 15 gets 3.
  info.temporal_sequence_number = std::uint8_t(display - s.last_iframe);
  // One picture later than the display number, so that no picture is due before it is decoded.
  // Coded as 0, 3, 1, 2 at 25 a second, decoding times are 0, 3600, 7200, 10,800 and presentation
  // times 3600, 14,400, 7200, 10,800.
  out.pts = av_rescale_q(std::int64_t(display) + 1, s.time_base, kMpegTime);
  ++s.output_counter;
  info.Vob_ID = s.current.Vob_ID;
  info.Cell_ID = s.current.Cell_Id;
  out.info = info;
  s.running_dts[std::size_t(s.video_index)] = out.dts;
  s.mux->WritePacket(std::move(out));
}

// Encodes one block of sound. The callback must report exactly the requested bytes; another count
// is returned as it is and stops the run, except 0, which lets the zero-filled block go out as
// silence.
int TFFMpeg_encoder::write_audio_frame(Session& s, int stream)
{
  TAudioFrameEncoder& enc = s.audio[std::size_t(stream)];
  const int streamIndex = s.audio_index[std::size_t(stream)];
  const int frameSize = enc.frame_size(), channels = enc.channels(), rate = enc.sample_rate();
  // Time of the block's first sample frame.
  const std::int64_t pts = 1'000'000 * s.audio_frames * frameSize / rate;
  // In bytes of 16-bit samples: 1536 sample frames in stereo make 6144.
  const int request = frameSize * channels * 2;
  s.audio_in.assign(std::size_t(frameSize * channels), 0);
  int received = 0;
  const auto t0 = std::chrono::steady_clock::now();
  if (OnGetAudio) OnGetAudio(*this, stream, pts, s.audio_in.data(), request, received);
  const int result = received == request ? 0 : received;
  if (FPostBox && FPostBox->GetEnabled()) {
    TPreviewParam param;
    param.Init(kPreviewAudio);
    param.codec_id = enc.codec()->codec_id;
    param.stream_id = streamIndex;
    param.source_ts.value = pts * 10;
    param.aud_sample_format = AV_SAMPLE_FMT_S16;
    param.aud_sample_rate = rate;
    param.aud_channel_count = channels;
    param.aud_frame_size = frameSize;
    param.aud_channel_layout = enc.codec()->ch_layout.u.mask;
    param.samples = s.audio_in.data();
    param.samples_size = request;
    FPostBox->Post(param, false);
  }
  ++s.audio_frames;
  std::vector<TEncodedAudioFrame> frames;
  enc.EncodeS16(s.audio_in, frames);
  s.audio_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::int64_t oneFrame = TitleSet->one_frame_duration();
  // Microseconds to 90 kHz ticks: 1536 sample frames at 48,000 Hz last 32,000 microseconds, or
  // 2880 ticks.
  const std::int64_t blockTicks = 1'000'000LL * frameSize / rate * 9 / 100;
  for (auto& f : frames) {
    TEncodedPacket out;
    out.stream_index = streamIndex;
    // Delayed by one picture, like the video presentation times, so that sound and picture stay
    // together.
    out.pts = out.dts = s.running_dts[std::size_t(streamIndex)] + oneFrame;
    out.duration = std::int32_t(blockTicks);
    out.data = std::move(f.data);
    TDvdPacketInfo info;
    info.Pkt_Type = PKTT_AUDIO;
    info.dvd_stream_ID = std::uint8_t(kAudioStreamIdBase + stream);
    info.Vob_ID = s.current.Vob_ID;
    info.Cell_ID = s.current.Cell_Id;
    out.info = info;
    s.running_dts[std::size_t(streamIndex)] += blockTicks;
    s.mux->WritePacket(std::move(out));
  }
  // An encoder may keep a block back. The clock must move anyway, or the loop would go on choosing
  // this stream.
  if (frames.empty()) s.running_dts[std::size_t(streamIndex)] += blockTicks;
  return result;
}

// Called after each picture. A missing callback or an empty result writes no packet and isn't an
// error.
int TFFMpeg_encoder::write_subt_Menu_frame(Session& s, int stt)
{
  if (!OnGetMenuSubt) return 0;
  const SUBT_USAGE usage = TitleSet->subt_stream_usage(stt);
  const int displayType = usage == SubtUsage(SUBT_DISPLAY_LETTERBOX) ? 2
                          : usage == SubtUsage(SUBT_DISPLAY_PANSCAN) ? 3
                                                                     : 0;
  std::unique_ptr<TMenuSubPicture> spu;
  OnGetMenuSubt(*this, Fcurrent_frame, 720, stt_frame_height(), displayType, FCurrent_Video_PTS,
                s.current.Vob_ID, s.current.Cell_Id, spu);
  if (!spu) return 0;
  TEncodedPacket out;
  out.stream_index = s.stt_index[std::size_t(stt)];
  out.data = std::move(spu->data);
  // The frame counter has already moved on, which gives the delay the video has: after frame 0 it
  // is 1, so the time is 3600 at 25 a second, when that picture is shown.
  out.pts = out.dts = av_rescale_q(Fcurrent_frame, s.time_base, kMpegTime);
  TDvdPacketInfo info;
  info.Pkt_Type = PKTT_SUBTITLE;
  info.dvd_stream_ID = std::uint8_t(kSubtitleStreamIdBase + stt);
  info.Vob_ID = s.current.Vob_ID;
  info.Cell_ID = s.current.Cell_Id;
  info.buttons = spu->buttons;
  out.info = info;
  s.mux->WritePacket(std::move(out));
  return 0;
}

int TFFMpeg_encoder::write_last_video_frame(Session& s)
{
  if (!s.video) return 0;
  int written = 0;
  // A null frame tells the encoder that no more input follows, so it releases the pictures it held
  // back.
  if (avcodec_send_frame(s.video.get(), nullptr) < 0) return 0;
  while (avcodec_receive_packet(s.video.get(), s.packet.get()) == 0) {
    stamp_video(s, *s.packet);
    av_packet_unref(s.packet.get());
    ++Fcurrent_frame;
    ++written;
  }
  return written;
}

// Builds a silent menu of one intra picture. Image is only borrowed for the call and may be null,
// which gives a black menu.
bool TStill_Encoder::BuildStillVobu(const std::string& VobName, const TQelPictureBase* Image,
                                    tmux_titleset& aTitleSet, EPixelFormat pixel_format, int height,
                                    int width)
{
  TFFMpeg_encoder enc;
  enc.ScaleFactor = 1.0;
  enc.input_width = width;
  enc.input_height = height;
  enc.input_pixel_format = pixel_format;
  enc.resize_width_is_reference = true;
  enc.SetCBR(8'000'000);
  enc.audio_disable = true;
  enc.nb_stt_streams = 0;
  enc.set_nb_audio_streams(0);
  enc.intra_only = true;
  enc.closed_gop = true;
  enc.encode_menu = true;
  enc.FileCluster.AddFileAtom(VobName, kStillVobLimit);
  // One picture period in microseconds at 25 or 29.97 pictures a second, which av_encode_menu
  // rounds to exactly one frame.
  enc.set_av_duration(aTitleSet.Pal() ? 40'000 : 33'367);
  FStillPicture = Image;
  enc.OnGetImage = [this](TFFMpeg_encoder&, TQelPictureBase& picture, int, std::int64_t, std::uint16_t&,
                          std::uint8_t&, int&) { GetStillImage(picture); };
  const bool ok = enc.av_encode_menu(&aTitleSet);
  FStillPicture = nullptr;
  return ok;
}

// Falls back to opaque video black, luma 16 with neutral chroma, when there is no still or it
// can't be scaled.
void TStill_Encoder::GetStillImage(TQelPictureBase& picture)
{
  if (FStillPicture && ScaleStillPicture(*FStillPicture, picture)) return;
  picture.FillYUV(16, 128, 128, 255, false);
}

} // namespace qv
