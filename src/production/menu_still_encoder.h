#pragma once
// Encodes generated content through the DVD multiplexer: the menu builder's scenes (pictures,
// audio and highlight sub-pictures pulled from the owner frame by frame) and single still
// pictures written as one VOBU.
#include "foundation/file_cluster.h"
#include "picture/picture_base.h"
#include "production/encoded_packet.h"
#include "production/encoder_post_box.h"
#include "production/mux_title_set.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// A highlight sub-picture: its encoded unit and the buttons it highlights.
struct TMenuSubPicture
{
  std::vector<std::uint8_t> data;
  std::shared_ptr<const TMuxMenuButtons> buttons;
  // How long the highlight is meant to show, in milliseconds; the unit itself never stops.
  int duration_ms = 0;
};

struct TVobCellID
{
  std::uint16_t Vob_ID = 1;
  std::uint8_t Cell_Id = 1;
};

class TFFMpeg_encoder;

// Picture is planar YUV 4:2:0 of the frame size; a non-zero ret stops the encoding.
using TOnGetImageEvent =
    std::function<void(TFFMpeg_encoder& sender, TQelPictureBase& picture, int frame_num, std::int64_t pts_us,
                       std::uint16_t& vob_id, std::uint8_t& cell_id, int& ret)>;
using TOnGetVobCellIdEvent = std::function<void(TFFMpeg_encoder& sender, int frame_num, std::int64_t pts_us,
                                                std::uint16_t& vob_id, std::uint8_t& cell_id)>;
// Buffer takes 16-bit interleaved samples; received is the byte count filled.
using TOnGetAudioEvent = std::function<void(TFFMpeg_encoder& sender, int stream_num, std::int64_t pts_us,
                                            std::int16_t* buffer, int buffer_bytes, int& received_bytes)>;
using TOnGetMenuSubtEvent = std::function<void(TFFMpeg_encoder& sender, int frame_num, int width, int height,
                                               int display_type, std::int64_t pts_us, std::uint16_t vob_id,
                                               std::uint8_t cell_id, std::unique_ptr<TMenuSubPicture>& spu)>;
using TOnProgressEvent =
    std::function<void(TFFMpeg_encoder& sender, std::int64_t progress, int current_video_frame,
                       int total_frames, float fps, float video_percent, float audio_percent)>;

// Menu video and audio rates leave 9.8 Mbit/s to the whole stream.
inline constexpr int kMenuMaxRate = 9'800'000;

class TFFMpeg_encoder
{
public:
  TFFMpeg_encoder();
  virtual ~TFFMpeg_encoder();
  TFFMpeg_encoder(const TFFMpeg_encoder&) = delete;
  TFFMpeg_encoder& operator=(const TFFMpeg_encoder&) = delete;

  void SetDefaults();
  bool SetPreviewPostBox(IPreviewPostBoxPtr box);

  // Encodes av_duration of generated content into the cluster's first file, for the given
  // multiplexer title set (or the one kept from before). False on a set-up failure or a stop.
  bool av_encode_menu(tmux_titleset* aTitleSet);

  // Options.
  bool video_disable = false, audio_disable = false;
  int video_bit_rate() const { return Fvideo_bit_rate; }
  // The ceiling is 9.8 Mbit/s less the audio; the mean stays at 95 % of it.
  void set_video_bit_rate(int v);
  void SetCBR(int br);
  int video_bit_rate_tolerance = 0, video_rc_max_rate = 0, video_rc_min_rate = 0;
  int frame_rate_num() const { return FPal ? 25 : 30000; }
  int frame_rate_den() const { return FPal ? 1 : 1001; }
  double frame_aspect_ratio() const { return Fframe_aspect_ratio; }
  int frame_padtop = 0, frame_padleft = 0, frame_padbottom = 0, frame_padright = 0;
  bool intra_only = false;
  int gop_size = 12;
  float video_qscale = 0;
  int b_frames = 2;
  int video_qmin = 1, video_qmax = 31;
  int video_lmin = 118, video_lmax = 3658, video_mb_lmin = 118, video_mb_lmax = 3658;
  int video_qdiff = 3;
  float video_qblur = 0.5f, video_qcomp = 0.5f;
  std::string video_rc_eq = "tex^qComp";
  int video_rc_buffer_size = 1'835'008;
  float video_rc_initial_cplx = 0;
  float video_i_qfactor = -0.8f, video_b_qfactor = 1.25f, video_i_qoffset = 0, video_b_qoffset = 1.25f;
  int video_intra_quant_bias = 999'999, video_inter_quant_bias = 999'999;
  int ildct_cmp = 8, intra_dc_precision = 8, nsse_weight = 8;
  int me_penalty_compensation = 256;
  bool closed_gop = false;
  bool strict_gop_size = true;
  bool do_interlace_dct = false, do_interlace_me = false;
  int top_field_first = -1;
  bool do_psnr = false;
  int do_pass = 0;
  int mux_rate = 10'080'000, mux_packet_size = 2048;
  float mux_preload = 0.5f, mux_max_delay = 0.5f;
  int audio_channels = 2, audio_sample_rate = 48'000, audio_bit_rate = 192'000;
  AVCodecID audio_codec = AV_CODEC_ID_AC3;
  int nb_audio_streams() const { return Fnb_audio_streams; }
  void set_nb_audio_streams(int v) { Fnb_audio_streams = v > 0 ? v : 1; }
  int nb_stt_streams = 0;
  EOutputResolutionMode output_resolution = ORM_FULL_D1;
  bool Pal() const { return FPal; }
  void SetPal(bool v);
  const std::string& video_standard() const { return Fvideo_standard; }
  // The next picture is drawn on a thread of its own while the encoder takes the current one,
  // when the groups of pictures have a fixed length (closed and strict) so that no group start
  // waits on the encoder's output; frames that open a group are drawn in order, after their
  // cell query. The image event then runs on that thread and must leave the ids it is given
  // alone. QV_SERIAL_STAGES=1 draws every picture on the calling thread; the bytes written
  // are the same.
  bool render_ahead = false;
  // Stored for the owner; the encoding reads none of them.
  bool encode_menu = false, StretchToFit = false, resize_width_is_reference = false;
  double ScaleFactor = 1.0, input_frame_aspect_ratio = 1.0;
  int input_width = 0, input_height = 0;
  EPixelFormat input_pixel_format = PFMT_BGRA32;

  std::int64_t av_duration() const { return Fav_duration; }
  void set_av_duration(std::int64_t us)
  {
    Fav_duration = us;
    Fnb_frames = -1;
  }
  int nb_frames() const { return Fnb_frames; }
  int current_frame() const { return Fcurrent_frame; }
  std::int64_t Current_Video_PTS() const { return FCurrent_Video_PTS; }
  int frame_width() const;
  int frame_height() const;
  int stt_frame_width() const { return 720; }
  int stt_frame_height() const { return FPal ? 576 : 480; }
  // Two lower-case letters, or two zero bytes.
  std::string stt_stream_language(int index) const;
  void setstt_stream_language(int index, const std::string& v);

  TFileCluster FileCluster;
  tmux_titleset* TitleSet = nullptr;

  TOnGetImageEvent OnGetImage;
  TOnGetVobCellIdEvent OnGetVobCellId;
  TOnGetAudioEvent OnGetAudio;
  TOnGetMenuSubtEvent OnGetMenuSubt;
  TOnProgressEvent OnProgress;

private:
  struct Session;
  bool OpenOutput(Session& s);
  int write_video_frame(Session& s);
  int write_audio_frame(Session& s, int stream);
  int write_subt_Menu_frame(Session& s, int stt);
  int write_last_video_frame(Session& s);
  void stamp_video(Session& s, AVPacket& pkt);
  void notify_progress(Session& s);

  int Fvideo_bit_rate = 6'000'000;
  int Fnb_audio_streams = 1;
  bool FPal = true;
  std::string Fvideo_standard = "pal";
  double Fframe_aspect_ratio = 4.0 / 3.0;
  std::int64_t Fav_duration = 0;
  int Fnb_frames = -1, Fcurrent_frame = 0;
  std::int64_t FCurrent_Video_PTS = 0;
  std::vector<std::array<char, 2>> Fstt_languages;
  IPreviewPostBoxPtr FPostBox;
};

class TStill_Encoder
{
public:
  // Writes one intra picture of one frame's duration as a VOBU into VobName. Without an image
  // the picture is black. width and height are the image's, pixel_format its format.
  bool BuildStillVobu(const std::string& VobName, const TQelPictureBase* Image, tmux_titleset& aTitleSet,
                      EPixelFormat pixel_format, int height, int width);

private:
  // The still scaled into the frame picture, or black without one.
  void GetStillImage(TQelPictureBase& picture);
  const TQelPictureBase* FStillPicture = nullptr;
};

} // namespace qv
