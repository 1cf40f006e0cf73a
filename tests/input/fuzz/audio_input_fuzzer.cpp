// libFuzzer entry over the sound player's opening: any bytes saved under a name whose
// extension the first byte picks (the own readers' and a few of FFmpeg's), the input format
// chosen as at start-up, the file opened and up to a second of its first track decoded.
// Run it from the source folder as
//   input_audio_input_fuzzer -max_len=65536 <work folder> tests/input/fuzz/corpus_audio_input
#include "audio/audio_file_player.h"
#include "input/audio_input_chooser.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const bool installed = [] {
    av_log_set_level(AV_LOG_QUIET);
    qv::InstallAudioInputChooser();
    return true;
  }();
  (void)installed;
  static const char* const kExtensions[] = {".wav", ".flac", ".avi", ".rm", ".ac3", ".mp2", ".vob", ".bin"};
  const std::string name =
      "/tmp/qv_audio_input_fuzz_" + std::to_string(::getpid()) + kExtensions[size ? data[0] % 8 : 0];
  if (FILE* f = std::fopen(name.c_str(), "wb")) {
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (written) {
      qv::TAVAudioFile player;
      player.SetFileName(name);
      if (player.Open() && player.AudioStreams().Count() > 0 && player.PrepareRead(0)) {
        std::vector<std::uint8_t> pcm(48000 * 4);
        player.Read(pcm.data(), int(pcm.size()));
        player.FinishRead();
      }
    }
  }
  std::remove(name.c_str());
  return 0;
}
