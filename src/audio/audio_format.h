#pragma once
// Sample formats, speaker positions and the authoring choices that travel with audio.
#include <cstdint>
#include <string_view>

namespace qv {

enum AUDIO_DATA_FORMAT : std::int32_t
{
  AD_RAWDATA = 0,
  AD_LINEAR08 = 1,
  AD_LINEAR16 = 2,
  AD_LINEAR24 = 3,
  AD_LINEAR32 = 4,
  AD_LINEAR32F = 5, // working format of every filter stage
  AD_PCM8S = 6,
  AD_PCM8U = 7,
  AD_PCM16LE = 8,
  AD_PCM24LE = 9,
  AD_PCM32LE = 10,
  AD_PCM16BE = 11,
  AD_PCM24BE = 12,
  AD_PCM32BE = 13,
  AD_PCM32F = 14,
  AD_PCM64F = 15,
  AD_PES = 16,
  AD_SPDIF = 17,
  AD_MPA = 18,
  AD_AC3 = 19,
  AD_DTS = 20,
  AD_AAC = 21,
  AD_OGG = 22,
  // Planar double, as decoders deliver it; added after the stored ordinals.
  AD_LINEAR64F = 23,
};

constexpr int AUDIO_DATA_FORMAT_COUNT = 24;

// One buffer per channel (as opposed to frames of all channels in one buffer).
constexpr bool IsPlanarFormat(AUDIO_DATA_FORMAT f)
{
  return (f >= AD_LINEAR08 && f <= AD_LINEAR32F) || f == AD_LINEAR64F;
}

// Bytes per sample of one channel.
int AudioSampleSize(AUDIO_DATA_FORMAT f);
std::string_view AudioFormatName(AUDIO_DATA_FORMAT f);

enum CHANNEL_RELATION : std::int32_t
{
  CHR_NONE = 0,
  CHR_DOLBY = 1,
  CHR_DOLBY2 = 2,
  CHR_SUMDIFF = 3,
};

// Speaker positions: position n is bit n of the speaker mask.
enum TSpeakerPositionIndex : int
{
  SP_FRONT_LEFT = 0,
  SP_FRONT_RIGHT = 1,
  SP_FRONT_CENTER = 2,
  SP_LOW_FREQUENCY = 3,
  SP_BACK_LEFT = 4,
  SP_BACK_RIGHT = 5,
  SP_FRONT_LEFT_OF_CENTER = 6,
  SP_FRONT_RIGHT_OF_CENTER = 7,
  SP_BACK_CENTER = 8,
  SP_SIDE_LEFT = 9,
  SP_SIDE_RIGHT = 10,
  SP_TOP_CENTER = 11,
  SP_TOP_FRONT_LEFT = 12,
  SP_TOP_FRONT_CENTER = 13,
  SP_TOP_FRONT_RIGHT = 14,
  SP_TOP_BACK_LEFT = 15,
  SP_TOP_BACK_CENTER = 16,
  SP_TOP_BACK_RIGHT = 17,
  SP_STEREO_DOWNMIX_LEFT = 29,
  SP_STEREO_DOWNMIX_RIGHT = 30,
};

constexpr int SPEAKER_POSITION_COUNT = 31;

struct TSpeakerPosition
{
  std::uint32_t mask;      // 0 for the positions without a speaker
  std::string_view name;   // empty for them
  std::uint8_t ac3_key;    // sort key of the AC-3 channel order (255: none)
  std::uint8_t vorbis_key; // sort key of the Vorbis channel order (255: none)
};

// Position 0..30; anything else answers the empty entry.
const TSpeakerPosition& SpeakerPosition(int index);

// Authoring options kept with the audio types, used by the project model and the settings.
enum e_video_standard : std::int32_t
{
  vs_automatic = 0,
  vs_forcepal = 1,
  vs_forcentsc = 2
};
enum e_tv_screen : std::int32_t
{
  tvs_automatic = 0,
  tvs_forcefull = 1,
  tvs_forcewide = 2
};
enum e_audio_format : std::int32_t
{
  af_automatic = 0,
  af_ac3_6ch = 1,
  af_ac3_2ch = 2,
  af_mpeg_2ch = 3,
  af_pcm_2ch = 4,
  af_pcm_6ch = 5,
};

} // namespace qv
