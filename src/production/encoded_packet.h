#pragma once
// One encoded packet on its way from an encoder to the DVD multiplexer, with the DVD side
// information its producer attaches.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qv {

enum PACKET_TYPE : std::int32_t
{
  PKTT_VIDEO = 0,
  PKTT_SUBTITLE = 1,
  PKTT_AUDIO = 2
};

// One menu button as the navigation pack's highlight carries it: the rectangle already
// scaled and clipped to the sub-picture frame (right and bottom exclusive).
struct TMuxButton
{
  int scaled_left = 0, scaled_top = 0, Clipped_Right = 0, Clipped_Bottom = 0;
  std::uint8_t color_scheme = 0;
  bool auto_action = false;
  std::uint8_t link_up = 0, link_down = 0, link_left = 0, link_right = 0;
  std::array<std::uint8_t, 8> Command{};
};

// The buttons a menu sub-picture highlights, with its highlight times and the three colour
// schemes (selection and action colour/contrast nibbles) as the navigation pack stores them.
struct TMuxMenuButtons
{
  std::vector<TMuxButton> items;
  std::array<std::uint8_t, 24> color_table{};
  std::uint8_t HLI_ST = 0;
  std::int64_t HLI_S_PTM = 0;
  std::int64_t HLI_E_PTM = 0; // negative: open end, the cell's end is taken when written
  bool empty() const { return items.empty(); }
};

struct TDvdPacketInfo
{
  PACKET_TYPE Pkt_Type = PKTT_VIDEO;
  std::uint8_t dvd_stream_ID = 0; // sub-picture 0x20 + n; audio n in the low 3 bits
  std::uint8_t Cell_ID = 1;
  std::uint16_t Vob_ID = 1;
  // Video.
  std::uint8_t image_Type = 0; // 1 I, 2 P, 3 B
  std::uint8_t temporal_sequence_number = 0;
  std::uint8_t gop_extra_fields = 0;
  std::int64_t Duration_since_last_iframe = 0; // 90 kHz
  std::uint32_t PUOps = 0;
  // Sub-picture.
  std::shared_ptr<const TMuxMenuButtons> buttons;
};

// Times in 90 kHz ticks.
struct TEncodedPacket
{
  std::int64_t pts = 0;
  std::int64_t dts = 0;
  std::int32_t duration = 0;
  int stream_index = 0;
  std::vector<std::uint8_t> data;
  std::optional<TDvdPacketInfo> info;
};

// What the multiplexer needs to know of each output stream.
struct TMuxStream
{
  PACKET_TYPE kind = PKTT_VIDEO;
  AVCodecID codec_id = AV_CODEC_ID_NONE;
  int id = 0; // DVD stream id (audio n, sub-picture 0x20 + n)
  int channels = 0;
  int sample_rate = 0;
  bool discarded = false;
  std::string language; // two-letter code, empty when unknown
};

} // namespace qv
