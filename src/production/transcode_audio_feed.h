#pragma once
// The sound of a title set's tracks: each track's state (AudioOut), and the loop's feed that
// takes the source's audio packets and the audio files beside it through decoding, the
// time line and the chain to the encoder or, copied, straight to the multiplexer.
#include "audio/audio_chain.h"
#include "input/av_input_file.h"
#include "production/encoder_audio.h"
#include "production/transcode.h"
#include "production/transcode_audio_line.h"
#include "production/transcode_source.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/samplefmt.h>
}

namespace qv {

class TDvdMultiplexer;

// One audio track of the title set: where its sound comes from, its chain and encoder, and
// where its copied frames stand.
struct AudioOut
{
  TConversionAudio track;
  int source_stream = -1; // index in the source
  int ordinal = 0;        // among the source's audio streams
  int mux_index = 0;      // stream index handed to the multiplexer
  // The reader's stream the track's sound comes from (none: silent meanwhile); it carries the
  // user's delay of that stream.
  TAV_Input_Stream* in = nullptr;
  TAudioFrameEncoder encoder;
  // Owns the chain that takes the decoded sound to the encoder's rate, channels, frame and
  // sample format, with the counts the time line keeps.
  TAV_output_stream stream{nullptr};
  TAudioTimeLine line{stream};
  std::int64_t frames_written = 0;          // sample frames the chain delivered
  std::int64_t copy_ticks = AV_NOPTS_VALUE; // output time (90 kHz) of the next copied frame
  int copy_samples = 0;                     // sample frames decoded from the packet in hand
  std::int64_t copy_at = AV_NOPTS_VALUE;    // where the packet in hand's time puts it (90 kHz)
  // A copied packet that decodes to another sample rate than the disc's stream (48 kHz) is
  // not copied: its frames would not be DVD frames. Its own rate gives its length on the
  // time line. (A change of channels alone stays: DVD decoders follow it frame by frame.)
  int copy_rate = 0;                 // of the packet in hand
  bool copy_foreign = false;         // the packet in hand is of another rate
  bool copy_dropping = false;        // packets are being left out (logged once per run of them)
  bool copy_removing = false;        // frames over earlier sound are being left out (logged once)
  bool file_started = false;         // the current file's first sound has been seen
  std::vector<float> interleaved;    // a chain block for the snapshot writers
  std::vector<std::uint8_t> silence; // in silence_format
  AVSampleFormat silence_format = AV_SAMPLE_FMT_NONE;
  int source_codec = 0; // AVCodecID of the source stream, when known
  // The sound's drift from its time stamps is mended with silence or by dropping samples;
  // the user may turn that off and keep the sound as it was decoded.
  bool fix_gaps = true;
  // The current source's sound comes from the file beside it (none: silence meanwhile), not
  // from its own stream; a track of files that also takes the sources' own sound changes this
  // with each source.
  bool from_file = false;
  bool feeds_snaps = true; // the track's sound goes to the menus' snapshot writers
  // Asked between blocks of silence: a long hole in the sound must not outlast a cancel.
  std::function<bool()> cancelled;
  std::unique_ptr<TTranscodeSource> file;
  struct Held
  {
    AvPacketPtr packet;
    std::shared_ptr<const TTranscodeSource::SectionShifts> shifts; // as they stood at its read
  };
  std::deque<Held> held;
  std::int64_t file_start_us = 0;

  // Names the track's sound for the menu snapshots; a file's stream numbers would mix with
  // the video source's.
  int snap_key() const { return track.files.empty() ? source_stream : 1000 + mux_index; }
};

// Encodes a block the track's chain delivers (whole codec frames in the encoder's sample
// format; any length for LPCM) and hands the packets on.
void EncodeAudioBlock(AudioOut& a, TAudioIO& block, int oneFrame, TDvdMultiplexer* mux,
                      Taudio_snap_writers* snaps);

// Opens the audio file of a track beside a source, a file of the reader; false (with a log
// line) when the file or its stream cannot be read.
bool OpenAudioFile(AudioOut& a, TAv_input_file& file, const TAudioFilePart& part, std::int64_t earliest);

// The loop's sound: the packets of the current file's sound wait for its first picture and
// go on from there, decoded once per source stream for every track made from it; the audio
// files beside the source follow the pictures.
struct TTranscodeStages::AudioFeed
{
  using Shifts = TTranscodeSource::SectionShifts;

  // offsetUs: where the current file starts on the title's time line (the loop's).
  AudioFeed(TitleRun& titleRun, const std::int64_t& fileOffsetUs) : r(titleRun), offsetUs(fileOffsetUs) {}

  // A new file: its sound waits for its first picture again.
  void startFile()
  {
    soundWaits = true;
    soundShiftUs = 0;
  }
  // The current file's sound still waits for its first picture.
  bool waiting() const { return soundWaits; }
  // At the file's end: a file without a timed picture keeps its sound's times.
  void stopWaiting()
  {
    if (soundWaits) releaseSound(0);
  }
  // How much earlier the current file's sound plays than its times say.
  std::int64_t shiftUs() const { return soundShiftUs; }
  // The encoder took a picture at submitted frames [before, after).
  void picturePlaced(bool timed, std::int64_t timeUs, int before, int after);
  // An audio packet of the source: held while the sound waits, else decoded.
  void soundPacket(AVPacket* p, int stream, std::shared_ptr<const Shifts> shifts);
  // Decodes a packet of a source stream (null: drains its decoder) for every track of it.
  void audio(const AVPacket* p, int streamIndex, const Shifts* shifts);
  // At the file's end: the decoders of the source's streams give their last frames.
  void drainSources();
  // The audio files' sound up to untilUs; at the source's end (last) the rest up to there.
  void feedAudioFiles(std::int64_t untilUs, bool last);
  // The title ends: the chains and encoders give what they still hold.
  void flushAudio(bool cancelled);

private:
  TitleRun& r;
  const std::int64_t& offsetUs;

  // The sound of a file waits for its first picture: the frame that picture lands on may lie
  // up to a frame and a half from its own time (the frame-rate keeper's tolerance), and the
  // file's sound follows it there, so that both keep step. The packets of the file's sound
  // read before that picture are held (at most kSoundWaitUs of them) and go on once it is
  // placed, or at the file's end.
  static constexpr std::int64_t kSoundWaitUs = 2'000'000;
  struct HeldSound
  {
    AvPacketPtr packet;
    int stream;
    std::shared_ptr<const Shifts> shifts;
  };
  std::vector<HeldSound> heldSound;
  std::int64_t heldFromUs = AV_NOPTS_VALUE; // the first held packet's time
  bool soundWaits = true;                   // for the current file's first picture
  std::int64_t soundShiftUs = 0;            // how much earlier the current file's sound plays

  // The held sound goes on, shiftUs earlier.
  void releaseSound(std::int64_t shiftUs);
  std::int64_t delayedSoundEnd(const AudioOut& a) const;
  void feedAudioFile(AudioOut& a, std::int64_t untilUs, bool last);
  void decodeFileAudio(AudioOut& a, const AVPacket* p, const Shifts* shifts, std::int64_t untilUs, bool last);
};

} // namespace qv
