#pragma once
// Snapshot writers: while a title set is converted they record stretches of its output into
// files of the snapshot folder (raw YUV 4:2:0 frames, WAV audio, or the copied audio stream
// as it is), and redirect the menu customizers that asked for them to those files.
#include "foundation/file_stream.h"
#include "input/cluster_avio.h"
#include "picture/scaler.h"
#include "project/menu_customizer.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv {

// "chp3_160x120_95500ms.yuv" and the like, in folder (which ends with a delimiter or is empty).
std::string VideoSnapFileName(const std::string& folder, EMenuLocation location, int param, int width,
                              int height, std::int64_t startPts);
// "chapter4_95500ms.wav" and the like (the parameter counts from 1 here).
std::string AudioSnapFileName(const std::string& folder, EMenuLocation location, int param,
                              std::int64_t startPts);

// What a snapshot writer takes over from the customizer it serves.
struct TSnapRequest
{
  EMenuLocation Location = ML_UNSPECIFIED;
  EMenuStyle menu_style = MNUS_UNSPECIFIED;
  int param = 0;
  int Width = 0, Height = 0; // of the thumbnail
  std::int64_t src_start_pts = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> slices; // [start, end) microseconds
  bool InSlice(std::int64_t pts) const;
  std::int64_t first() const;
  std::int64_t last() const;
};

class TVideo_Snap_writer
{
public:
  TVideo_Snap_writer() = default;
  ~TVideo_Snap_writer();
  TVideo_Snap_writer(const TVideo_Snap_writer&) = delete;
  TVideo_Snap_writer& operator=(const TVideo_Snap_writer&) = delete;

  // Takes the request of a customizer and redirects the customizer to the file. False when
  // the customizer asks for nothing this writer can record.
  bool Assign(TMenu_customizer& cust, const std::string& folder);
  // One output picture (planar 4:2:0) at pts microseconds. True when it was written.
  bool write_snap(std::int64_t pts, const AVFrame& picture);
  void Close();
  std::int64_t frame_bytes() const { return std::int64_t(src_width) * src_height * 3 / 2; }

  std::string file_name;
  TSnapRequest request;
  int src_width = 0, src_height = 0; // thumbnail size, what the file holds
  bool PostPoneDeletion = false;
  bool deleted = false;
  std::vector<TMenu_customizer*> sources;

private:
  bool open();
  std::unique_ptr<TQelFileStream> file_;
  std::vector<std::uint8_t> frame_;
  bool opened_ = false;
  std::int64_t written_ = 0;
  // The last input size the scaler was built for, kept apart from the thumbnail size.
  int in_width_ = 0, in_height_ = 0, in_format_ = -1;
  std::unique_ptr<TQelScaler> scaler_;
  std::vector<std::uint8_t> scaled_;
};

class TVideo_Snap_writers
{
public:
  std::string path;
  std::vector<std::unique_ptr<TVideo_Snap_writer>> items;

  bool add_snap(TMenu_customizer& cust);
  int Cleanup();
  int write_snap(std::int64_t pts, const AVFrame& picture);
  int Close();
  std::int64_t temp_space_needed(bool pal) const;
  int delete_snap_files(bool all);
};

class Taudio_snap_writer
{
public:
  Taudio_snap_writer() = default;
  ~Taudio_snap_writer();
  Taudio_snap_writer(const Taudio_snap_writer&) = delete;
  Taudio_snap_writer& operator=(const Taudio_snap_writer&) = delete;

  bool Assign(TMenu_customizer& cust, const std::string& folder);
  // Decoded samples as they go to the DVD audio encoder (interleaved s16, s32 or float).
  bool write_snap(int streamIndex, const std::uint8_t* samples, int sampleFrames, int sampleRate,
                  int channels, AVSampleFormat format, std::int64_t pts);
  // A copied compressed packet of the source stream st.
  bool write_raw_snap(const AVStream& st, std::int64_t pts, const std::uint8_t* data, int size);
  void Close();

  std::string file_name;
  TSnapRequest request;
  int src_stream_index = -1;
  bool PostPoneDeletion = false;
  bool deleted = false;
  std::vector<TMenu_customizer*> sources;

private:
  bool openOutput(const char* muxer, const AVCodecParameters& par, AVRational timeBase);
  void rename(const std::string& extension);
  AVFormatContext* out_ = nullptr;
  std::unique_ptr<TStreamAvio> io_;
  bool opened_ = false;
  std::int64_t frames_ = 0;
  int frame_samples_ = 0; // samples per packet of a copied stream
};

class Taudio_snap_writers
{
public:
  std::string path;
  std::vector<std::unique_ptr<Taudio_snap_writer>> items;

  bool add_snap(TMenu_customizer& cust);
  int Cleanup();
  int Close();
  int delete_snap_files(bool all);
};

class Bitmap32;
class TStreamAvio;

// Reads a recorded video snapshot (headerless YUV 4:2:0 frames of a known size, ".yuv") or
// any other video file back, one picture per call, scaled into a 32-bit bitmap. At the end
// of the file it starts again from the beginning, or holds the last picture when asked to.
class Tvideo_snap_reader
{
public:
  explicit Tvideo_snap_reader(EScaler aScaler = SCALER_QEL_FASTLINEAR, int CoreCount = 1);
  ~Tvideo_snap_reader();
  Tvideo_snap_reader(const Tvideo_snap_reader&) = delete;
  Tvideo_snap_reader& operator=(const Tvideo_snap_reader&) = delete;

  // Probes the file's first 256 KiB for its container; false when nothing knows it.
  bool find_file_iformat(const std::string& file_name);
  // Opens the file and its video decoder, and goes to PTS (microseconds) when it is
  // positive. A ".yuv" file needs original_width and original_height.
  bool Open(const std::string& FileName, std::int64_t PTS);
  // The next picture, scaled to the bitmap's size. At the end: the last picture again with
  // Still_at_end, else the first one. False on a decoding error or with nothing decoded.
  bool GetImage(Bitmap32& Bmp, bool Still_at_end);
  void Close();

  int original_width = 0, original_height = 0; // of a ".yuv" snapshot
  int source_width = 0, source_height = 0;     // of the chosen video stream
  int prefered_video_stream = -1;
  int decoded_video_stream = -1;
  int workaround_bugs = 1;
  EScaler scaler_type;
  const std::string& last_error() const { return Flast_error; }

private:
  bool fail(const std::string& error);
  bool show(Bitmap32& Bmp);
  bool rewind();

  int FCoreCount;
  std::string Flast_error;
  const AVInputFormat* Ffile_iformat = nullptr;
  std::unique_ptr<TStreamAvio> Finput_file;
  AVFormatContext* Finput_context = nullptr;
  AVCodecContext* Fdecoder = nullptr;
  AVFrame* FPict = nullptr;  // the last decoded picture
  AVFrame* FFrame = nullptr; // the one being received
  AVPacket* FPacket = nullptr;
  bool Fraw = false, Fhave_picture = false;
  std::unique_ptr<TQelScaler> FScaler;
  int Fscaled_from[3] = {0, 0, -1}; // width, height, format the scaler takes
  int Fscaled_to[2] = {0, 0};
};

// How the transcode loop offers its output to the writers.
// Points both writer lists at the snapshot folder; either may be null.
void SetSnapFolder(TVideo_Snap_writers* video, Taudio_snap_writers* audio, const std::string& folder);
// Closes both writer lists after a title set; either may be null.
void CloseSnaps(TVideo_Snap_writers* video, Taudio_snap_writers* audio);

int FeedVideoSnaps(TVideo_Snap_writers& writers, std::int64_t pts, const AVFrame& picture);
// Interleaved float samples.
int FeedAudioSnaps(Taudio_snap_writers& writers, int streamIndex, const float* samples, int sampleFrames,
                   int sampleRate, int channels, std::int64_t pts);

} // namespace qv
