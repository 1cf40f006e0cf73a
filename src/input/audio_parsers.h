#pragma once
// Frame parsers of the elementary audio streams the DVD reader meets: AC-3 and E-AC-3,
// MPEG audio layers I-III, DTS and MLP/TrueHD. Each finds frame boundaries from the codec's
// own header and learns the stream parameters from it.
#include "input/own_formats.h"

#include <cstdint>
#include <vector>

namespace qv {

struct TAc3Header
{
  int bsid = 0, acmod = 0, bsmod = 0, cmixlev = 0, surmixlev = 0, dsurmod = 3, lfeon = 0;
  bool eac3 = false;
  int blocks = 0, frame_size = 0, bit_rate = 0, channels = 0, samples = 0, sample_rate = 0;
  bool valid = false;
};
// The header of an (E-)AC-3 syncframe from its first 8 bytes.
bool ParseAc3HeaderBytes(TAc3Header& h, const std::uint8_t* b8);

enum Tdca_encoding
{
  DCA_RAW_BE,
  DCA_RAW_LE,
  DCA_14B_BE,
  DCA_14B_LE,
  DCA_HD
};

struct Tdts_hdr
{
  Tdca_encoding encoding = DCA_RAW_BE;
  bool hdr_valid = false, crc_present = false, dts_es = false, Lfe = false, data_valid = false;
  std::uint16_t CrcW = 0;
  int need_bytes = 0, hdr_start = 0, frame_bytesize = 0;
  std::int8_t dialog_norm = 0;
  int channel_count = 0, bit_depht = 0;
  std::uint8_t VerNum = 0;
  std::uint64_t Channel_Mask = 0;
  int bit_rate = 0, frame_size = 0;
  std::uint32_t sample_rate = 0;
  // DTS-HD substream header
  int SubStreamIndex = 0, HdrSize = 0, FullSize = 0;
  bool BlownUpHeader = false;
};
// A DTS header at data (more than 13 bytes needed).
bool ParseDtsHeader(const std::uint8_t* data, int length, Tdts_hdr& hdr);

struct TMPA_hdr
{
  int version = 0; // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
  int layer = 0;   // 1, 2, 3
  bool crc_present = false;
  int bitrate_index = 0, samplerate_index = 0, padding_bit = 0, channel_mode = 0, emphasis = 0;
  int frame_size = 0;   // samples
  int frame_length = 0; // bytes, 0 for free format
  int bitrate_kbps = 0, sample_rate = 0, nb_channels = 0;
  bool free_format = false;
};
// known_layer 0 accepts any layer; free-format frames take prev_length as their length.
bool CheckMpaHeader(const std::uint8_t* b4, TMPA_hdr& h, int known_layer = 0, int prev_length = 0);

std::unique_ptr<IFrameParser> CreateAc3Parser();
std::unique_ptr<IFrameParser> CreateMpaParser();
std::unique_ptr<IFrameParser> CreateDtsParser();
std::unique_ptr<IFrameParser> CreateMlpParser();

// Registers the four parsers in the own registry (the MPEG audio one ahead of FFmpeg's).
void RegisterAudioParsers();

} // namespace qv
