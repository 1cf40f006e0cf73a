#include "audio/audio_format.h"

#include <array>

namespace qv {

namespace {

constexpr TSpeakerPosition kNone{0, "", 255, 255};

constexpr std::array<TSpeakerPosition, SPEAKER_POSITION_COUNT> kPositions = {{
    {0x1, "front left", 1, 1},
    {0x2, "front right", 2, 3},
    {0x4, "front center", 3, 2},
    {0x8, "low frequency", 4, 6},
    {0x10, "back left", 7, 7},
    {0x20, "back right", 9, 9},
    {0x40, "front left of center", 10, 10},
    {0x80, "front right of center", 11, 11},
    {0x100, "back center", 8, 8},
    {0x200, "side left", 5, 4},
    {0x400, "side right", 6, 5},
    {0x800, "top center", 15, 12},
    {0x1000, "top front left", 12, 13},
    {0x2000, "top front center", 14, 15},
    {0x4000, "top front right", 13, 14},
    {0x8000, "top back left", 16, 16},
    {0x10000, "top back center", 18, 18},
    {0x20000, "top back right", 17, 17},
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    {0x20000000, "stereo downmix left", 19, 19},
    {0x40000000, "stereo downmix right", 20, 20},
}};

} // namespace

const TSpeakerPosition& SpeakerPosition(int index)
{
  if (index < 0 || index >= SPEAKER_POSITION_COUNT) return kNone;
  return kPositions[static_cast<std::size_t>(index)];
}

int AudioSampleSize(AUDIO_DATA_FORMAT f)
{
  switch (f) {
  case AD_LINEAR16:
  case AD_PCM16LE:
  case AD_PCM16BE:
    return 2;
  case AD_LINEAR24:
  case AD_PCM24LE:
  case AD_PCM24BE:
    return 3;
  case AD_LINEAR32:
  case AD_LINEAR32F:
  case AD_PCM32LE:
  case AD_PCM32BE:
  case AD_PCM32F:
    return 4;
  case AD_PCM64F:
  case AD_LINEAR64F:
    return 8;
  default:
    return 1;
  }
}

std::string_view AudioFormatName(AUDIO_DATA_FORMAT f)
{
  static constexpr std::array<std::string_view, AUDIO_DATA_FORMAT_COUNT> names = {
      "AD_RAWDATA", "AD_LINEAR08", "AD_LINEAR16", "AD_LINEAR24", "AD_LINEAR32", "AD_LINEAR32F",
      "AD_PCM8S",   "AD_PCM8U",    "AD_PCM16LE",  "AD_PCM24LE",  "AD_PCM32LE",  "AD_PCM16BE",
      "AD_PCM24BE", "AD_PCM32BE",  "AD_PCM32F",   "AD_PCM64F",   "AD_PES",      "AD_SPDIF",
      "AD_MPA",     "AD_AC3",      "AD_DTS",      "AD_AAC",      "AD_OGG",      "AD_LINEAR64F"};
  if (f < 0 || f >= AUDIO_DATA_FORMAT_COUNT) return "?";
  return names[static_cast<std::size_t>(f)];
}

} // namespace qv
