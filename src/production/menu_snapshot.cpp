/*
 * Records chosen stretches of picture and sound into files, points the customizers that asked for
 * them at those files, and reads video files back as bitmaps. A folder comes from SetSnapFolder,
 * add_snap turns a customizer into a writer, Cleanup merges writers with equal file names, and the
 * feed functions offer pictures or samples to the whole list. A writer makes its file when a pts
 * first falls inside the span of its request and closes it when one falls outside, so feeding has
 * to go forward in time. Tvideo_snap_reader shares no state with the writers, just the headerless
 * ".yuv" layout, whose size its caller must supply.
 */
#include "production/menu_snapshot.h"

#include "foundation/file_stream.h"
#include "foundation/log.h"
#include "foundation/thread_pool.h"
#include "foundation/utils.h"
#include "input/cluster_avio.h"
#include "input/ffmpeg_binding.h"
#include "picture/bitmap32.h"
#include "picture/pixel_format.h"
#include "platform/folder_handle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace qv {

namespace fs = std::filesystem;

namespace {

// The tag opens the file name and keeps snapshots of different locations apart, since Cleanup
// merges writers whose names are equal. A location without a case gives an empty tag, so its name
// starts with the parameter.
const char* videoTag(EMenuLocation l)
{
  switch (l) {
  case ML_PAGE_TITLE:
    return "tit";
  case ML_PAGE_BACKGROUND:
    return "bg";
  case ML_PAGE_INDEX:
    return "index";
  case ML_PLAY_EPISODE:
    return "eps";
  case ML_PLAY_CHAPTER:
    return "chp";
  case ML_SET_AUD:
    return "audset";
  case ML_SET_STT:
    return "sttset";
  case ML_RESET_STT:
    return "sttreset";
  case ML_RESUME:
    return "resumeplay";
  case ML_BACK:
    return "back";
  case ML_NEXT:
    return "next_page";
  case ML_PREV:
    return "prev_page";
  case ML_GO_CHAPTER_MENU:
    return "chapter_menu";
  case ML_GO_SETTINGS_MENU:
    return "audiostt_menu";
  default:
    return "";
  }
}

// The audio tags differ from the video ones for some locations ("titleset" against "eps"), and
// ML_UNSPECIFIED has a tag of its own here.
const char* audioTag(EMenuLocation l)
{
  switch (l) {
  case ML_UNSPECIFIED:
    return "audio_snap";
  case ML_PAGE_TITLE:
    return "title";
  case ML_PAGE_BACKGROUND:
    return "background";
  case ML_PAGE_INDEX:
    return "index";
  case ML_PLAY_EPISODE:
    return "titleset";
  case ML_PLAY_CHAPTER:
    return "chapter";
  case ML_SET_AUD:
    return "audioset";
  case ML_SET_STT:
    return "sttset";
  case ML_RESET_STT:
    return "sttreset";
  case ML_RESUME:
    return "resumeplay";
  case ML_BACK:
    return "back";
  case ML_NEXT:
    return "next_page";
  case ML_PREV:
    return "prev_page";
  case ML_GO_CHAPTER_MENU:
    return "chapter_menu";
  case ML_GO_SETTINGS_MENU:
    return "audiostt_menu";
  default:
    return "";
  }
}

// An empty folder stays empty, so the file name remains relative instead of turning into a path
// from the root.
std::string withDelimiter(const std::string& folder)
{
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// Copies the request out of the customizer. Assign has to call this before it resets the
// customizer's start to 0, or the source position would be lost.
TSnapRequest requestOf(const TMenu_customizer& c)
{
  TSnapRequest r;
  r.Location = c.Location;
  r.menu_style = c.menu_style;
  r.param = c.param;
  r.Width = c.Width;
  r.Height = c.Height;
  r.src_start_pts = c.src_start_pts();
  for (int i = 0; i < c.time_slices.Count(); ++i)
    r.slices.emplace_back(c.time_slices.Fragments(i)->start_pts, c.time_slices.Fragments(i)->end_pts);
  return r;
}

// Thirty seconds from the start when the customizer names no stretch of its own.
void defaultSlice(TMenu_customizer& c, TSnapRequest& r)
{
  // From here on the request holds at least one slice, which first() and last() need to give a
  // usable span. The customizer's own time_slices get the same start and length (30000000
  // microseconds), so both sides agree on the stretch.
  if (!r.slices.empty()) return;
  r.slices.emplace_back(r.src_start_pts, r.src_start_pts + 30000000);
  c.time_slices.Build_time_slices(r.src_start_pts, 30000000, 1, 0);
}

// A customizer that already has a value is left alone. Assign stores the file name as the value,
// so the same customizer isn't taken twice.
bool wanted(const TMenu_customizer& c)
{
  return c.cust_action != SNAPACTION_DELETE && c.value().empty();
}

bool deleteFile(const std::string& name)
{
  return RemoveOutputPath(name);
}

// A snapshot file of this run, made afresh: frames of an interrupted run never lead it.
std::unique_ptr<TQelFileStream> newSnapFile(const std::string& name)
{
  // CREATE_ALWAYS empties a file that already exists, so opening the same name twice in a run
  // drops what was recorded before.
  auto file = std::make_unique<TQelFileStream>(name, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                               CREATE_ALWAYS);
  if (!file->Opened()) return nullptr;
  return file;
}

} // namespace

// The start is cut to whole milliseconds: 95500999 microseconds gives "95500ms". Requests with the
// same tag, parameter, size and millisecond therefore share one name, and Cleanup relies on that
// to merge them.
std::string VideoSnapFileName(const std::string& folder, EMenuLocation location, int param, int width,
                              int height, std::int64_t startPts)
{
  return withDelimiter(folder) + videoTag(location) + std::to_string(param) + "_" + std::to_string(width) +
         "x" + std::to_string(height) + "_" + std::to_string(startPts / 1000) + "ms.yuv";
}

// No picture size goes into this name, so two requests that differ just in thumbnail size share
// one audio file. Parameter 3 is written as 4.
std::string AudioSnapFileName(const std::string& folder, EMenuLocation location, int param,
                              std::int64_t startPts)
{
  return withDelimiter(folder) + audioTag(location) + std::to_string(param + 1) + "_" +
         std::to_string(startPts / 1000) + "ms.wav";
}

// The end is exclusive, so where one slice ends at 2000000 and the next starts there, a picture at
// 2000000 belongs to the second alone.
bool TSnapRequest::InSlice(std::int64_t pts) const
{
  return std::any_of(slices.begin(), slices.end(), [&](auto& s) { return s.first <= pts && pts < s.second; });
}

// Earliest start of the slices, which need not be sorted. Together with last() it spans the gaps
// between slices as well. With no slices both return 0, and the writers' range test then refuses
// every pts.
std::int64_t TSnapRequest::first() const
{
  std::int64_t v = INT64_MAX;
  for (auto& s : slices)
    v = std::min(v, s.first);
  return slices.empty() ? 0 : v;
}

// Latest end of the slices, itself outside the span: the writers close their file at a pts equal
// to it.
std::int64_t TSnapRequest::last() const
{
  std::int64_t v = INT64_MIN;
  for (auto& s : slices)
    v = std::max(v, s.second);
  return slices.empty() ? 0 : v;
}

// ---- video ----

TVideo_Snap_writer::~TVideo_Snap_writer()
{
  Close();
}

// Order matters here: the request and the file name are taken from the customizer while it still
// holds its source start, and only then is it rewritten to describe the recorded file. A refusal
// comes before the customizer is changed.
bool TVideo_Snap_writer::Assign(TMenu_customizer& cust, const std::string& folder)
{
  if (!wanted(cust) || cust.Width <= 0 || cust.Height <= 0) return false;
  request = requestOf(cust);
  src_width = cust.Width;
  src_height = cust.Height;
  file_name =
      VideoSnapFileName(folder, cust.Location, cust.param, cust.Width, cust.Height, cust.src_start_pts());
  // Files for these two menu styles survive delete_snap_files(false) and go with
  // delete_snap_files(true).
  PostPoneDeletion = cust.menu_style == MNUS_LANGUAGE || cust.menu_style == MNUS_TITLE;
  defaultSlice(cust, request);
  // The recording begins at its own time zero and has a single stream, so the old source position
  // and stream index no longer apply.
  cust.Setsrc_start_pts(0);
  cust.src_stream_index = 0;
  cust.Setsrc_width(src_width);
  cust.Setsrc_height(src_height);
  cust.Setvalue(file_name);
  cust.cust_action = SNAPACTION_REPLACE;
  // A plain pointer that the writer doesn't own.
  sources = {&cust};
  return true;
}

// Called from write_snap for the first picture in the span, so a writer that never gets one leaves
// no file behind. A failed open is tried again with the next picture.
bool TVideo_Snap_writer::open()
{
  file_ = newSnapFile(file_name);
  opened_ = file_ != nullptr;
  written_ = 0;
  return opened_;
}

bool TVideo_Snap_writer::write_snap(std::int64_t pts, const AVFrame& picture)
{
  // Outside the whole span the file is finished. A later picture back inside the span would open
  // it afresh and lose the earlier frames, so pts must not jump back.
  if (pts < request.first() || pts >= request.last()) {
    if (opened_) Close();
    return false;
  }
  if (!opened_ && !open()) return false;
  // A gap between slices skips the picture but keeps the file open. With slices [0, 1 s) and [5 s,
  // 6 s), a picture at 3 s is dropped, recording goes on at 5 s, and the file is closed by a
  // picture at 6 s or later.
  if (!request.InSlice(pts)) return false;

  const std::uint8_t* planes[3];
  int strides[3];
  // A picture of the right size is taken straight from its own planes, without the scaler. The
  // pixel format isn't compared here, so it has to be the planar 4:2:0 that the file holds.
  if (picture.width == src_width && picture.height == src_height) {
    for (int p = 0; p < 3; ++p) {
      planes[p] = picture.data[p];
      strides[p] = picture.linesize[p];
    }
  } else {
    // The scaler is kept from picture to picture and rebuilt when the input size or format
    // changes.
    if (!scaler_ || in_width_ != picture.width || in_height_ != picture.height ||
        in_format_ != picture.format) {
      // The picture chain's own cubic scaler, on this thread alone: the thumbnails are taken
      // on the thread that feeds the encoder.
      const EPixelFormat own = AvToPixelFormat(AVPixelFormat(picture.format));
      // Formats with an EPixelFormat of their own use that constructor; the others pass the FFmpeg
      // format through.
      if (own != PFMT_UNKNOWN)
        scaler_ = std::make_unique<TQelScaler>(picture.width, picture.height, own, src_width, src_height,
                                               PFMT_YUV420P, SCALER_QEL_CUBIC, 1);
      else
        scaler_ =
            std::make_unique<TQelScaler>(picture.width, picture.height, AVPixelFormat(picture.format),
                                         src_width, src_height, AV_PIX_FMT_YUV420P, SCALER_QEL_CUBIC, 1);
      if (!scaler_->Initialized()) scaler_->Init();
      in_width_ = picture.width;
      in_height_ = picture.height;
      in_format_ = picture.format;
      scaled_.assign(std::size_t(frame_bytes()) + 64, 0);
    }
    // The input size was stored even if Init failed, so later pictures of that size end here
    // without another attempt to build the scaler.
    if (!scaler_->Initialized()) return false;
    // The three planes lie one after another in a single buffer. For 160x120 the luma takes 19200
    // bytes, the first chroma plane starts at 19200 and the second at 19200 * 5 / 4 = 24000, which
    // ends the frame at 28800.
    std::uint8_t* dst[4] = {scaled_.data(), scaled_.data() + std::size_t(src_width) * src_height,
                            scaled_.data() + std::size_t(src_width) * src_height * 5 / 4, nullptr};
    int dstStride[4] = {src_width, src_width / 2, src_width / 2, 0};
    PlaneView from, to;
    for (int i = 0; i < 4; ++i) {
      from.data[i] = picture.data[i];
      from.linesize[i] = picture.linesize[i];
      to.data[i] = dst[i];
      to.linesize[i] = dstStride[i];
    }
    scaler_->scale(&from, &to);
    for (int p = 0; p < 3; ++p) {
      planes[p] = dst[p];
      strides[p] = dstStride[p];
    }
  }
  // One write per picture: the rows are gathered first.
  frame_.resize(std::size_t(frame_bytes()));
  std::uint8_t* to = frame_.data();
  for (int p = 0; p < 3; ++p) {
    int w = p ? src_width / 2 : src_width, h = p ? src_height / 2 : src_height;
    // Rows are copied one at a time because a stride may be larger than the visible width. The
    // file must hold no padding, as the reader finds frames by their size alone. The signed offset
    // also allows a negative stride.
    for (int y = 0; y < h; ++y, to += w)
      std::memcpy(to, planes[p] + std::ptrdiff_t(y) * strides[p], std::size_t(w));
  }
  const auto bytes = std::int64_t(to - frame_.data());
  // A short write isn't counted in written_, so a file that never got a whole frame is still
  // removed by Close.
  if (file_->Write(frame_.data(), bytes) != bytes) return false;
  written_ += frame_bytes();
  return true;
}

// Can be called repeatedly: once opened_ is false, the file is not touched again. The scaler goes
// in either case and is rebuilt on demand.
void TVideo_Snap_writer::Close()
{
  scaler_.reset();
  if (!opened_) return;
  // The stream is released before the file is deleted, since it would otherwise still hold the
  // file open.
  file_.reset();
  opened_ = false;
  if (written_ == 0) deleteFile(file_name);
}

// Takes bitmap and video customizers. The writer keeps a pointer to cust, and its file name is
// built from path as it stands now, so the folder has to be set beforehand.
bool TVideo_Snap_writers::add_snap(TMenu_customizer& cust)
{
  if (!wanted(cust) || (cust.gfx_type != GT_BITMAP && cust.gfx_type != GT_VIDEO)) return false;
  auto w = std::make_unique<TVideo_Snap_writer>();
  if (!w->Assign(cust, path)) return false;
  items.push_back(std::move(w));
  return true;
}

// Belongs between the add_snap calls and the first picture: two writers with one file name would
// otherwise each create the file and wipe the other's frames. The earlier writer stays and keeps
// its own request. It takes over the sources of the later one, and its file is held back from
// early deletion if either asked for that. Returns the number of writers dropped.
int TVideo_Snap_writers::Cleanup()
{
  int removed = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& w = *items[i];
    // k moves on only when nothing was erased, because erasing brings the next item to the same
    // index.
    for (std::size_t k = i + 1; k < items.size();) {
      if (items[k]->file_name == w.file_name) {
        w.PostPoneDeletion = w.PostPoneDeletion || items[k]->PostPoneDeletion;
        w.sources.insert(w.sources.end(), items[k]->sources.begin(), items[k]->sources.end());
        items.erase(items.begin() + std::ptrdiff_t(k));
        ++removed;
      } else {
        ++k;
      }
    }
  }
  // The count is taken between remove_if and erase, while the distance to the old end still tells
  // how many writers go.
  auto end = std::remove_if(items.begin(), items.end(),
                            [](auto& w) { return w->src_width <= 0 || w->src_height <= 0; });
  removed += static_cast<int>(items.end() - end);
  items.erase(end, items.end());
  return removed;
}

// One picture can land in several files. Returns how many writers stored it.
int TVideo_Snap_writers::write_snap(std::int64_t pts, const AVFrame& picture)
{
  int n = 0;
  for (auto& w : items)
    n += w->write_snap(pts, picture) ? 1 : 0;
  return n;
}

// Returns the size of the list, not how many files were open.
int TVideo_Snap_writers::Close()
{
  for (auto& w : items)
    w->Close();
  return static_cast<int>(items.size());
}

// Bytes the files will take: frame size times duration, divided by the length of a frame in
// microseconds, 40000 at 25 frames a second and 33367 at 29.97. For 160x120 over 30 seconds of PAL
// that is 28800 * 30000000 / 40000 = 21600000 bytes, or 750 frames. Multiplying first keeps the
// division from cutting the frame count.
std::int64_t TVideo_Snap_writers::temp_space_needed(bool pal) const
{
  std::int64_t n = 0;
  for (auto& w : items) {
    std::int64_t d = 0;
    for (auto& s : w->request.slices)
      d += s.second - s.first;
    n += w->frame_bytes() * d / (pal ? 40000 : 33367);
  }
  return n;
}

// With all false the postponed files stay, and a later call with true takes the rest. The flag is
// set even when deletion fails, so a file is tried once; the result counts successes.
int TVideo_Snap_writers::delete_snap_files(bool all)
{
  int n = 0;
  for (auto& w : items)
    if ((all || !w->PostPoneDeletion) && !w->deleted) {
      w->Close();
      n += deleteFile(w->file_name) ? 1 : 0;
      w->deleted = true;
    }
  return n;
}

// ---- audio ----

Taudio_snap_writer::~Taudio_snap_writer()
{
  Close();
}

// Works like the video Assign but needs no picture size. The name ends in ".wav" for now;
// write_raw_snap changes the extension once it knows the codec.
bool Taudio_snap_writer::Assign(TMenu_customizer& cust, const std::string& folder)
{
  if (!wanted(cust)) return false;
  request = requestOf(cust);
  file_name = AudioSnapFileName(folder, cust.Location, cust.param, cust.src_start_pts());
  PostPoneDeletion = cust.menu_style == MNUS_LANGUAGE || cust.menu_style == MNUS_TITLE;
  // Not bound to a stream yet: the first stream offered to the writer is adopted, and the others
  // are refused from then on.
  src_stream_index = -1;
  defaultSlice(cust, request);
  cust.Setsrc_start_pts(0);
  cust.src_stream_index = 0;
  cust.Setvalue(file_name);
  cust.cust_action = SNAPACTION_REPLACE;
  sources = {&cust};
  return true;
}

// Builds the muxer, its single stream and the file, then writes the header. Each failure path
// frees the context and clears out_, so Close finds nothing to do and the next packet can try
// again.
bool Taudio_snap_writer::openOutput(const char* muxer, const AVCodecParameters& par, AVRational timeBase)
{
  if (avformat_alloc_output_context2(&out_, nullptr, muxer, file_name.c_str()) < 0 || !out_) {
    LogAdd(LK_ERROR, "Output context can't be allocated");
    return false;
  }
  AVStream* st = avformat_new_stream(out_, nullptr);
  if (!st || avcodec_parameters_copy(st->codecpar, &par) < 0) {
    avformat_free_context(out_);
    out_ = nullptr;
    return false;
  }
  // The tag belongs to the source container; zero lets the new muxer choose one that suits it.
  st->codecpar->codec_tag = 0;
  st->time_base = timeBase;
  if (auto file = newSnapFile(file_name)) io_ = TStreamAvio::Create(std::move(file), true);
  if (!io_) {
    LogAdd(LK_ERROR, "Output AVIOContext can't be allocated");
    avformat_free_context(out_);
    out_ = nullptr;
    return false;
  }
  // The context merely borrows the I/O object, which io_ keeps alive until Close.
  out_->pb = io_->context();
  if (avformat_write_header(out_, nullptr) < 0) {
    io_.reset();
    avformat_free_context(out_);
    out_ = nullptr;
    return false;
  }
  // Set after the header has been written, because Close writes a trailer just for an opened
  // output.
  opened_ = true;
  frames_ = 0;
  return true;
}

// Has to run before openOutput, so that the file is created under its final name. It writes
// through the source pointers, so the customizers must still exist when the first copied packet
// arrives.
void Taudio_snap_writer::rename(const std::string& extension)
{
  file_name = fs::path(file_name).replace_extension(extension).string();
  for (auto* c : sources)
    c->Setvalue(file_name);
}

bool Taudio_snap_writer::write_snap(int streamIndex, const std::uint8_t* samples, int sampleFrames,
                                    int sampleRate, int channels, AVSampleFormat format, std::int64_t pts)
{
  // The stream is adopted before the time check, so even a block outside the span settles which
  // stream is recorded.
  if (src_stream_index < 0) src_stream_index = streamIndex;
  if (streamIndex != src_stream_index) return false;
  if (pts < request.first() || pts >= request.last()) {
    if (opened_) Close();
    return false;
  }
  // The first block in the span fixes the sample rate and channel count of the WAV header; later
  // blocks are expected to match. For 48000 Hz stereo the bit rate is 48000 * 2 * 16 = 1536000 and
  // a sample frame takes 4 bytes.
  if (!opened_) {
    AVCodecParameters* par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_S16LE;
    par->sample_rate = sampleRate;
    av_channel_layout_default(&par->ch_layout, channels);
    par->format = AV_SAMPLE_FMT_S16;
    par->bits_per_coded_sample = 16;
    par->bit_rate = std::int64_t(sampleRate) * channels * 16;
    par->block_align = channels * 2;
    bool ok = openOutput("wav", *par, AVRational{1, sampleRate});
    avcodec_parameters_free(&par);
    if (!ok) return false;
  }
  if (!request.InSlice(pts)) return false;
  std::vector<std::int16_t> pcm;
  // Counts single values, not sample frames: 1536 stereo frames make 3072 values.
  std::size_t n = std::size_t(sampleFrames) * std::size_t(channels);
  if (samples && format == AV_SAMPLE_FMT_S16) {
    pcm.assign(reinterpret_cast<const std::int16_t*>(samples),
               reinterpret_cast<const std::int16_t*>(samples) + n);
  } else if (samples && format == AV_SAMPLE_FMT_S32) {
    // Keeps the upper 16 bits, so 0x12345678 becomes 0x1234.
    auto* s = reinterpret_cast<const std::int32_t*>(samples);
    for (std::size_t i = 0; i < n; ++i)
      pcm.push_back(static_cast<std::int16_t>(s[i] >> 16));
  } else if (samples && format == AV_SAMPLE_FMT_FLT) {
    // Clamping comes before the conversion, so loud samples saturate instead of wrapping around:
    // 1.5 is stored as 32767 and -1.5 as -32767.
    auto* s = reinterpret_cast<const float*>(samples);
    for (std::size_t i = 0; i < n; ++i)
      pcm.push_back(static_cast<std::int16_t>(std::lrint(std::clamp(s[i], -1.0f, 1.0f) * 32767.0f)));
  }
  AVPacket* pkt = av_packet_alloc();
  if (!pcm.empty() && av_new_packet(pkt, static_cast<int>(pcm.size() * 2)) == 0)
    std::memcpy(pkt->data, pcm.data(), pcm.size() * 2);
  // Time in the file is the count of sample frames written so far, in units of one over the sample
  // rate, not the source pts. Slices with a gap between them are therefore joined without silence.
  pkt->pts = pkt->dts = frames_;
  pkt->duration = pcm.empty() ? 0 : sampleFrames;
  frames_ += pcm.empty() ? 0 : sampleFrames;
  bool ok = av_write_frame(out_, pkt) >= 0;
  av_packet_free(&pkt);
  return ok;
}

// Stores packets of the source stream without decoding them, in the elementary format of their
// codec. Stream adoption and the span test are those of write_snap.
bool Taudio_snap_writer::write_raw_snap(const AVStream& st, std::int64_t pts, const std::uint8_t* data,
                                        int size)
{
  if (src_stream_index < 0) src_stream_index = st.index;
  if (st.index != src_stream_index) return false;
  if (pts < request.first() || pts >= request.last()) {
    if (opened_) Close();
    return false;
  }
  if (!opened_) {
    const char* muxer = nullptr;
    const char* ext = nullptr;
    // Samples per coded frame when the stream does not say.
    int samples = st.codecpar->frame_size;
    // A codec other than these three is refused before anything is renamed or created. The sample
    // count chosen here is later used for packet durations.
    switch (st.codecpar->codec_id) {
    case AV_CODEC_ID_MP2:
      muxer = "mp2", ext = ".mp2", samples = samples > 0 ? samples : 1152;
      break;
    case AV_CODEC_ID_AC3:
      muxer = "ac3", ext = ".ac3", samples = samples > 0 ? samples : 1536;
      break;
    case AV_CODEC_ID_DTS:
      muxer = "dts", ext = ".dts", samples = samples > 0 ? samples : 512;
      break;
    default:
      return false;
    }
    rename(ext);
    frame_samples_ = samples;
    if (!openOutput(muxer, *st.codecpar, st.time_base)) return false;
  }
  if (!request.InSlice(pts)) return false;
  AVPacket* pkt = av_packet_alloc();
  if (av_new_packet(pkt, size) < 0) {
    av_packet_free(&pkt);
    return false;
  }
  std::memcpy(pkt->data, data, std::size_t(size));
  // Read back from the output stream, because avformat_write_header may replace the time base that
  // openOutput asked for.
  AVRational tb = out_->streams[0]->time_base;
  // From microseconds to the muxer's units: in a time base of 1/90000, a pts of 95500000 becomes
  // 8595000.
  pkt->pts = pkt->dts = av_rescale_q(pts, AVRational{1, 1000000}, tb);
  // A coded frame lasts its sample count at the stream's rate.
  int rate = st.codecpar->sample_rate > 0 ? st.codecpar->sample_rate : 48000;
  // An AC-3 frame of 1536 samples at 48000 Hz lasts 32 ms, which is 2880 ticks of 1/90000.
  pkt->duration = av_rescale_q(frame_samples_, AVRational{1, rate}, tb);
  bool ok = av_write_frame(out_, pkt) >= 0;
  av_packet_free(&pkt);
  return ok;
}

void Taudio_snap_writer::Close()
{
  if (!out_) return;
  // The trailer needs the I/O object still attached, as a muxer may write or go back to complete
  // its header here.
  if (opened_) av_write_trailer(out_);
  // Detached first, so the context holds no pointer to the I/O object while that is destroyed by
  // io_.
  out_->pb = nullptr;
  io_.reset();
  avformat_free_context(out_);
  out_ = nullptr;
  opened_ = false;
}

// Unlike the video list, this one doesn't look at gfx_type; Assign alone decides.
bool Taudio_snap_writers::add_snap(TMenu_customizer& cust)
{
  auto w = std::make_unique<Taudio_snap_writer>();
  if (!w->Assign(cust, path)) return false;
  items.push_back(std::move(w));
  return true;
}

// Same merging as in the video list, also to be run before feeding. Moving the sources over
// matters more here, since rename has to reach each customizer that shares the file.
int Taudio_snap_writers::Cleanup()
{
  int removed = 0;
  for (std::size_t i = 0; i < items.size(); ++i)
    for (std::size_t k = i + 1; k < items.size();) {
      if (items[k]->file_name == items[i]->file_name) {
        items[i]->PostPoneDeletion = items[i]->PostPoneDeletion || items[k]->PostPoneDeletion;
        items[i]->sources.insert(items[i]->sources.end(), items[k]->sources.begin(), items[k]->sources.end());
        items.erase(items.begin() + std::ptrdiff_t(k));
        ++removed;
      } else {
        ++k;
      }
    }
  return removed;
}

int Taudio_snap_writers::Close()
{
  for (auto& w : items)
    w->Close();
  return static_cast<int>(items.size());
}

// Follows the same rules as the video list: close first, postponed files just on request, one
// attempt per file.
int Taudio_snap_writers::delete_snap_files(bool all)
{
  int n = 0;
  for (auto& w : items)
    if ((all || !w->PostPoneDeletion) && !w->deleted) {
      w->Close();
      n += deleteFile(w->file_name) ? 1 : 0;
      w->deleted = true;
    }
  return n;
}

// Call it before add_snap, which builds the file names from the path; writers already in the list
// keep their old names.
void SetSnapFolder(TVideo_Snap_writers* video, Taudio_snap_writers* audio, const std::string& folder)
{
  if (video) video->path = folder;
  if (audio) audio->path = folder;
}

void CloseSnaps(TVideo_Snap_writers* video, Taudio_snap_writers* audio)
{
  if (video) video->Close();
  if (audio) audio->Close();
}

int FeedVideoSnaps(TVideo_Snap_writers& writers, std::int64_t pts, const AVFrame& picture)
{
  return writers.write_snap(pts, picture);
}

// The samples travel as bytes together with AV_SAMPLE_FMT_FLT, which tells write_snap to read them
// as floats again. Returns how many writers stored the block.
int FeedAudioSnaps(Taudio_snap_writers& writers, int streamIndex, const float* samples, int sampleFrames,
                   int sampleRate, int channels, std::int64_t pts)
{
  int n = 0;
  for (auto& w : writers.items)
    n += w->write_snap(streamIndex, reinterpret_cast<const std::uint8_t*>(samples), sampleFrames, sampleRate,
                       channels, AV_SAMPLE_FMT_FLT, pts)
             ? 1
             : 0;
  return n;
}

// ---- reading snapshots back ----

namespace {

constexpr int kProbeBytes = 0x40000;

// The file's extension in lower case, empty when it has none.
std::string Extension(const std::string& file)
{
  const auto dot = file.find_last_of('.');
  const auto slash = file.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return {};
  return AsciiLower(file.substr(dot + 1));
}

// Looks for the extension as a whole item of a comma-separated list, so "mp" doesn't match
// "mp2,mp3". The list is compared as it is, while the file's extension has been lowered. A null
// list matches nothing.
bool ExtensionListed(const char* list, const std::string& file)
{
  const std::string e = Extension(file);
  if (!list || e.empty()) return false;
  const std::string all = list;
  std::size_t start = 0;
  while (start <= all.size()) {
    const auto comma = all.find(',', start);
    if (all.substr(start, comma == std::string::npos ? std::string::npos : comma - start) == e) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

// Decoder threads for a picture height: a power of two near the processor count, fewer
// for small pictures, where more threads only cost.
int DecoderThreads(int height)
{
  // hardware_concurrency may return 0 when the count is unknown, and the logarithm below needs at
  // least 1.
  const int cores = std::max(1, int(std::thread::hardware_concurrency()));
  // With 12 cores log2 is about 3.58, which rounds to 4 and gives 16 threads. A height of 1080
  // then halves that to 4, since 1080 / 4 = 270 reaches 256; a height of 576 goes down to 2.
  int n = 1 << int(std::lround(std::log2(double(cores))));
  while (n > 1 && height / n < 256)
    n /= 2;
  return n;
}

} // namespace

Tvideo_snap_reader::Tvideo_snap_reader(EScaler aScaler, int CoreCount)
    : scaler_type(aScaler), FCoreCount(std::max(1, CoreCount))
{
}

Tvideo_snap_reader::~Tvideo_snap_reader()
{
  Close();
}

// Releases whatever Open had built so far. The message survives because Close doesn't clear it,
// and the false return lets callers leave with a single statement.
bool Tvideo_snap_reader::fail(const std::string& error)
{
  Flast_error = error;
  Close();
  return false;
}

bool Tvideo_snap_reader::find_file_iformat(const std::string& file_name)
{
  Ffile_iformat = nullptr;
  TQelFileStream in = TQelFileStream::Create_to_read(file_name);
  if (!in.Opened()) return false;
  // Zeroed beyond what the file holds, so a probe never reads undefined bytes.
  std::vector<std::uint8_t> buf(std::size_t(kProbeBytes) + AVPROBE_PADDING_SIZE, 0);
  std::int64_t got = 0;
  // One read may deliver less than asked for, so reading goes on until the buffer is full or the
  // file ends.
  while (got < kProbeBytes) {
    const std::int64_t n = in.Read(buf.data() + got, kProbeBytes - got);
    if (n <= 0) break;
    got += n;
  }
  if (got <= 0) return false;
  AVProbeData pd{file_name.c_str(), buf.data(), int(got), nullptr};
  int score = 0;
  const AVInputFormat* f = av_probe_input_format3(&pd, 1, &score);
  if (!f) return false;
  // A matching extension adds 25 to the score of the content probe, and a total of zero or less is
  // refused.
  if (ExtensionListed(f->extensions, file_name)) score += 25;
  if (score <= 0) return false;
  Ffile_iformat = f;
  return true;
}

// Builds the chain in order: format, I/O object, container, stream, decoder, frames. An earlier
// file is closed first, so one reader can open several in turn. After a failure last_error() tells
// the step and nothing stays open.
bool Tvideo_snap_reader::Open(const std::string& FileName, std::int64_t PTS)
{
  Close();
  Flast_error.clear();
  AVDictionary* opts = nullptr;
  // The extension alone decides this, since raw frames have no header to probe. The size and pixel
  // format are therefore passed as options, and the size must equal the one the snapshot was
  // written with.
  Fraw = Extension(FileName) == "yuv";
  if (Fraw) {
    if (original_width <= 0 || original_height <= 0) return fail("Snapshot size unknown");
    Ffile_iformat = av_find_input_format("rawvideo");
    av_dict_set(&opts, "video_size",
                (std::to_string(original_width) + "x" + std::to_string(original_height)).c_str(), 0);
    av_dict_set(&opts, "pixel_format", "yuv420p", 0);
  } else if (!find_file_iformat(FileName)) {
    return fail("Unknown file format");
  }
  if (!Ffile_iformat) return fail("Unknown file format");

  auto stream = std::make_unique<TQelFileStream>(TQelFileStream::Create_to_read(FileName));
  if (!stream->Opened()) {
    av_dict_free(&opts);
    return fail("File can't be opened");
  }
  Finput_file = TStreamAvio::Create(std::move(stream), false, 32768);
  Finput_context = avformat_alloc_context();
  if (!Finput_file || !Finput_context) {
    av_dict_free(&opts);
    return fail("Input context can't be allocated");
  }
  Finput_context->pb = Finput_file->context();
  // Tells libavformat that the I/O object belongs to the caller, so closing the input leaves it to
  // Finput_file.
  Finput_context->flags |= AVFMT_FLAG_CUSTOM_IO;
  const int opened = avformat_open_input(&Finput_context, FileName.c_str(), Ffile_iformat, &opts);
  av_dict_free(&opts);
  if (opened < 0) {
    Finput_context = nullptr; // freed by the failed open
    return fail("File can't be opened");
  }
  // Raw input needs no analysis, its size and format having been given as options.
  if (!Fraw && avformat_find_stream_info(Finput_context, nullptr) < 0) return fail("No stream information");

  // The preferred stream, else the largest picture.
  decoded_video_stream = -1;
  // Starting at -1 lets even a stream that reports a size of 0x0 be chosen when there is no better
  // one.
  std::int64_t area = -1;
  for (unsigned i = 0; i < Finput_context->nb_streams; ++i) {
    const AVCodecParameters* par = Finput_context->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const std::int64_t a = std::int64_t(par->width) * par->height;
    const bool preferredTaken = decoded_video_stream >= 0 && decoded_video_stream == prefered_video_stream;
    // The preferred index wins whatever its size, and a larger stream after it doesn't replace it.
    // Without a preference, 720x576 followed by 1920x1080 gives the second; of two equal sizes the
    // first stays.
    if (int(i) == prefered_video_stream || (a > area && !preferredTaken)) {
      decoded_video_stream = int(i);
      area = a;
    }
  }
  if (decoded_video_stream < 0) return fail("No video stream");
  AVStream* st = Finput_context->streams[decoded_video_stream];
  source_width = st->codecpar->width;
  source_height = st->codecpar->height;
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  Fdecoder = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!Fdecoder || avcodec_parameters_to_context(Fdecoder, st->codecpar) < 0) return fail("No decoder");
  Fdecoder->workaround_bugs = workaround_bugs;
  Fdecoder->pkt_timebase = st->time_base;
  // The thread count must be set before avcodec_open2, which starts the decoder with it.
  SetupCodecThreads(Fdecoder, DecoderThreads(source_height));
  if (avcodec_open2(Fdecoder, codec, nullptr) < 0) return fail("Decoder can't be opened");
  FPict = av_frame_alloc();
  FFrame = av_frame_alloc();
  FPacket = av_packet_alloc();
  if (!FPict || !FFrame || !FPacket) return fail("Out of memory");

  if (PTS > 0) {
    // A stream index that is no video stream's seeks on stream 0; a failed seek is ignored.
    const int index = decoded_video_stream >= 0 ? decoded_video_stream : 0;
    const AVStream* s = Finput_context->streams[index];
    // Backward means a seek point at or before PTS. Pictures between that point and PTS are not
    // skipped, so the first GetImage may show a somewhat earlier one.
    av_seek_frame(Finput_context, index, av_rescale_q(PTS, AVRational{1, AV_TIME_BASE}, s->time_base),
                  AVSEEK_FLAG_BACKWARD);
  }
  return true;
}

// Raw frames are sought by time on the video stream, other files by going back to byte 0.
bool Tvideo_snap_reader::rewind()
{
  const int r = Fraw ? av_seek_frame(Finput_context, decoded_video_stream, 0, AVSEEK_FLAG_BACKWARD)
                     : av_seek_frame(Finput_context, -1, 0, AVSEEK_FLAG_BYTE);
  // A drained decoder keeps answering end of file until it is flushed, so no picture would come
  // after the rewind without this.
  avcodec_flush_buffers(Fdecoder);
  return r >= 0;
}

// Scales the picture held in FPict, which may be a new one or, at the end of a file, the last one
// again. False before anything has been decoded or for an empty bitmap.
bool Tvideo_snap_reader::show(Bitmap32& Bmp)
{
  if (!Fhave_picture || Bmp.Width() <= 0 || Bmp.Height() <= 0) return false;
  const int w = FPict->width, h = FPict->height, format = FPict->format;
  // The scaler is reused while the source size, source format and bitmap size stay the same.
  // Changing scaler_type alone has no effect until one of these changes or the file is reopened.
  if (!FScaler || Fscaled_from[0] != w || Fscaled_from[1] != h || Fscaled_from[2] != format ||
      Fscaled_to[0] != Bmp.Width() || Fscaled_to[1] != Bmp.Height()) {
    const EPixelFormat own = AvToPixelFormat(AVPixelFormat(format));
    if (own != PFMT_UNKNOWN)
      FScaler = std::make_unique<TQelScaler>(w, h, own, Bmp.Width(), Bmp.Height(), PFMT_BGRA32, scaler_type,
                                             FCoreCount, GlobalMP());
    else
      FScaler = std::make_unique<TQelScaler>(w, h, AVPixelFormat(format), Bmp.Width(), Bmp.Height(),
                                             AV_PIX_FMT_BGRA, scaler_type, FCoreCount, GlobalMP());
    if (!FScaler->Initialized()) FScaler->Init();
    if (!FScaler->Initialized()) {
      // Dropped so that the next call tries to build it again instead of using a scaler that isn't
      // ready.
      FScaler.reset();
      Flast_error = "Picture scaler can't be built";
      return false;
    }
    Fscaled_from[0] = w;
    Fscaled_from[1] = h;
    Fscaled_from[2] = format;
    Fscaled_to[0] = Bmp.Width();
    Fscaled_to[1] = Bmp.Height();
  }
  PlaneView src, dst;
  for (int i = 0; i < 4; ++i) {
    src.data[i] = FPict->data[i];
    src.linesize[i] = FPict->linesize[i];
  }
  dst.data[0] = reinterpret_cast<std::uint8_t*>(Bmp.Bits());
  // Four bytes per pixel with no padding between rows: a bitmap 160 wide has rows of 640 bytes.
  dst.linesize[0] = Bmp.Width() * 4;
  FScaler->scale(&src, &dst);
  return true;
}

// Asks the decoder for a picture first and reads a packet only when it wants more input, so
// pictures still held in the decoder come out before the file is read further.
bool Tvideo_snap_reader::GetImage(Bitmap32& Bmp, bool Still_at_end)
{
  if (!Fdecoder || !Finput_context) return false;
  bool rewound = false, draining = false;
  for (;;) {
    const int got = avcodec_receive_frame(Fdecoder, FFrame);
    if (got == 0) {
      // The new picture replaces the old one only after it is complete, so FPict always has the
      // last good picture to show at the end.
      av_frame_unref(FPict);
      av_frame_move_ref(FPict, FFrame);
      Fhave_picture = true;
      return show(Bmp);
    }
    if (got == AVERROR_EOF) {
      // The end: hold the last picture, or loop once per call.
      if (Still_at_end || rewound || !rewind()) return show(Bmp);
      // A second end within the same call shows the held picture instead of rewinding again, so a
      // file that yields no pictures can't keep the loop running. Reading has to resume, hence
      // draining is cleared.
      rewound = true;
      draining = false;
      continue;
    }
    if (got != AVERROR(EAGAIN)) {
      Flast_error = "Decoding error";
      return false;
    }
    if (draining) return show(Bmp); // a decoder that never signals its end
    const int read = av_read_frame(Finput_context, FPacket);
    if (read < 0) {
      // A null packet starts draining, which brings out the pictures the decoder still holds back.
      // A read error is handled like the end of the file.
      avcodec_send_packet(Fdecoder, nullptr);
      draining = true;
      continue;
    }
    if (FPacket->stream_index != decoded_video_stream) {
      av_packet_unref(FPacket);
      continue;
    }
    const int sent = avcodec_send_packet(Fdecoder, FPacket);
    // The decoder keeps its own reference to the data, so the packet is released whether or not it
    // was accepted.
    av_packet_unref(FPacket);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      Flast_error = "Decoding error";
      return false;
    }
  }
}

// Can be called at any stage of Open and more than once, since the FFmpeg free functions set their
// pointers to null. The input context goes before Finput_file, because its pb points into that
// object.
void Tvideo_snap_reader::Close()
{
  FScaler.reset();
  Fscaled_from[0] = Fscaled_from[1] = 0;
  Fscaled_from[2] = -1;
  av_packet_free(&FPacket);
  av_frame_free(&FFrame);
  av_frame_free(&FPict);
  Fhave_picture = false;
  avcodec_free_context(&Fdecoder);
  if (Finput_context) avformat_close_input(&Finput_context);
  Finput_file.reset();
}

} // namespace qv
