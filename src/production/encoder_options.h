#pragma once
// The MPEG-2 video encoder's options of a title-set conversion, with their defaults, the
// rate setters that keep them inside the DVD limits, and the rule that spreads the disc
// space still free over the playing time still to come.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qv {

using TQuantMatrix = std::array<std::uint16_t, 64>;

// Highest video rate of a title set before the audio and sub-picture rates are taken off.
inline constexpr int kTitleVideoMaxRate = 9'200'000;

struct TVideoEncoderOptions
{
  int video_bit_rate = 6'000'000;
  int video_bit_rate_tolerance = 3'000'000;
  float video_qscale = 0;
  int video_qmin = 1, video_qmax = 31;
  int video_lmin = 118, video_lmax = 3658;
  int video_mb_lmin = 118, video_mb_lmax = 3658;
  int video_qdiff = 3;
  std::optional<TQuantMatrix> intra_matrix, inter_matrix;
  std::string video_rc_eq = "tex^qComp";
  int video_rc_buffer_size = 1'835'008; // bits: 224 KiB
  int video_rc_max_rate = 9'000'000, video_rc_min_rate = 0;
  float video_rc_initial_cplx = 0;
  float video_b_qfactor = 1.25f, video_b_qoffset = 1.25f;
  float video_i_qfactor = -0.8f, video_i_qoffset = 0;
  int video_intra_quant_bias = 999'999, video_inter_quant_bias = 999'999; // the codec's own
  bool same_quality = false;
  int b_frames = 0;
  int pre_me = 0, error_rate = 0, strict_std_compliance = 0;
  int workaround_bugs = 1;
  int me_range = 0;
  int me_penalty_compensation = 256;
  int frame_skip_threshold = 0, frame_skip_factor = 0, frame_skip_exp = 0;
  int gop_size = 12, keyint_min = 12;
  bool video_global_header = false;
  bool do_psnr = false;
  int mux_rate = 0, mux_packet_size = 0;
  float mux_preload = 0.5f, mux_max_delay = 0.5f; // seconds
  std::int64_t rec_timestamp = 0;

  void SetDefaults() { *this = TVideoEncoderOptions{}; }

  // Above 9,199,999 stores 9,200,000; the minimum follows down.
  void set_video_rc_max_rate(int v);
  // Clamped to 0 .. 9,200,000; the maximum follows up.
  void set_video_rc_min_rate(int v);
  // lmin and mb_lmin follow at 118 per quantiser step.
  void set_video_qmin(int v);
  // A title set's video rate: the ceiling is 9.2 Mbit/s less the audio and the sub-picture
  // rates of the title set, and the mean stays at 96 % of it. v <= 0 changes nothing.
  void set_video_bit_rate(std::int64_t v, std::int64_t audio_bit_rate, std::int64_t stt_bit_rate);
};

// Rate request of a title set, in bit/s, from the playing time still to come (microseconds)
// and the bytes still free: pack, PES and navigation overhead taken off, then the reserve
// factor. Without a duration the fallback rate is used.
double TitlesetVideoRate(std::int64_t remaining_duration_us, std::int64_t space_left_bytes, double reserve);
// What the pipeline asks of set_video_bit_rate for a title set (reserve 0.991, rounded up by
// one) and for the title menu (reserve 0.992, truncated).
std::int64_t TitlesetBitRateRequest(std::int64_t remaining_duration_us, std::int64_t space_left_bytes);
std::int64_t TitleMenuBitRateRequest(std::int64_t remaining_duration_us, std::int64_t space_left_bytes);

} // namespace qv
