// The subtitle side of source files: codec headers of subtitle streams in containers, and
// subtitle files read through the subtitle readers as one more source of a titleset.
#include "input/subtitle_input.h"

#include "foundation/clock_text.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "subtitles/ssa_file.h"
#include "subtitles/subtitle_registry.h"
#include "subtitles/vobsub_file.h"

#include <algorithm>
#include <cstdio>

namespace qv {

namespace {

// Negative durations become zero and whole days are dropped: 25 hours are 90000000 ms, which
// leaves 3600000 ms, shown as one hour.
std::string DurationText(std::int64_t us)
{
  // A time of day, as the duration is shown as a date-time value.
  std::int64_t ms = us > 0 ? us / 1000 : 0;
  return ClockTextMs(ms % 86400000);
}

} // namespace

std::string TAv_input_file::estimated_duration_dt() const
{
  return DurationText(duration_from_file);
}

std::string TAv_input_file::user_duration_dt() const
{
  return DurationText(duration_from_user());
}

void TAv_input_file::log_stream_count() const
{
  // With a subtitle file open, the count comes from the stream list rather than from the
  // container.
  LogAddFmt(
      LK_INFO, "%d Stream(s) found - est. duration %s, reference %s",
      {FSubtitle_File ? streams.Count() : av_stream_count(), estimated_duration_dt(), user_duration_dt()});
}

// True once a subtitle stream has an output stream attached; merely having subtitle streams is not
// enough.
bool TAv_input_file::have_stt_in_use() const
{
  if (!have_stt()) return false;
  for (int i = 0; i < streams.Count(); ++i) {
    const auto* s = streams.segment_stream(i);
    if (s->st_stream_type == AVMEDIA_TYPE_SUBTITLE && s->output_stream) return true;
  }
  return false;
}

void ReadSubtitleCodecHeader(AVCodecParameters& p, std::string_view file_type, bool reopening,
                             TAV_Input_Stream& s, TTypeSettingList& styles, TSub_Palette& palette)
{
  const std::uint8_t* extra = p.extradata;
  // Missing extradata counts as size zero, so the size tests below also keep a null pointer from
  // being read.
  const int extra_size = extra ? p.extradata_size : 0;
  if (p.codec_id == AV_CODEC_ID_ASS || p.codec_id == AV_CODEC_ID_SSA) {
    if (!reopening && extra_size > 0) {
      TSSaSubtitleFile ssa(nullptr);
      ssa.Memory_Stream.assign(extra, extra + extra_size);
      if (ssa.Load(0)) {
        // Width and height are filled separately, so a size the container gave stays.
        if (p.width == 0) p.width = ssa.PlayResX();
        if (p.height == 0) p.height = ssa.PlayResY();
        ssa.define_mkv_styles();
        styles.Merge(&ssa.TypeSettings, false);
      }
    } else if (reopening && (p.width == 0 || p.height == 0)) {
      // One missing dimension replaces both: 720x0 with a stream of 640x480 becomes 640x480, not
      // 720x480.
      p.width = s.Width;
      p.height = s.Height;
    }
    return;
  }
  if (p.codec_id != AV_CODEC_ID_DVD_SUBTITLE) {
    if (reopening && (p.width == 0 || p.height == 0)) {
      p.width = s.Width;
      p.height = s.Height;
    }
    return;
  }
  // QuickTime keeps the colour lookup table in its sample description.
  const bool mov_table =
      reopening ? !s.Copy && extra_size >= 99 : file_type.starts_with("mov") && extra_size > 98;
  // Both cases need at least 99 bytes, which covers the 64 table bytes at offsets 34 to 97. The
  // first opening goes by the container's name, a later one by the stream not being copied.
  if (mov_table) {
    palette.load_YUV32(extra + 34, 64);
    return;
  }
  if (extra_size < 1) return;
  // Other extradata is read as the text of a VobSub index; if it does not load, sizes and palette
  // stay as they were.
  TSubIdxSubtitleFile idx(nullptr);
  idx.Memory_Stream.assign(extra, extra + extra_size);
  if (!idx.Load(0)) return;
  if (p.width == 0) p.width = idx.PlayResX();
  if (p.height == 0) p.height = idx.PlayResY();
  if (s.Width == 0) s.Width = idx.PlayResX();
  if (s.Height == 0) s.Height = idx.PlayResY();
  if (idx.Have_Palette() && palette.empty()) palette = idx.Internal_Palette();
}

void TAv_input_file::read_subtitle_header(TAV_Input_Stream& s, bool reopening)
{
  // Streams without a container stream behind them have no codec header to read.
  if (s.st)
    ReadSubtitleCodecHeader(*s.st->codecpar, file_type, reopening, s, TypeSettings, Fsubtitle_palette);
}

void TAv_input_file::free_subtitle_file()
{
  FStt_Frames.reset(); // its events point at the reader
  FSubtitle_File.reset();
}

// Opens the subtitle file in place of a container. The reader and its frame list are built in
// locals and stored in the members only once both are ready, so a file no reader accepts returns
// false before Fopened is set.
bool TAv_input_file::open_subtitle_file()
{
  close();
  audio_count_ = video_count_ = stt_count_ = 0;
  Fvideo_stream_index = -1;
  Frelative_demux_duration = 0;
  feof_reached = false;
  // The name comes from the first file of the cluster; with an empty cluster the present file_name
  // is used.
  if (File_Cluster.Count() > 0) file_name = File_Cluster.Files(0)->GetFileName();

  auto frames = std::make_unique<TSubtitleFrameList>();
  const std::uint32_t cp = TypeSettings.GetDefaultSetting()->CodePage;
  const std::string language = streams.Count() > 0 ? streams.segment_stream(0)->language : std::string();
  auto reader = TSubtitleCollection::Instance().Get_Instance(file_name, language, cp, frames.get(), &streams);
  if (!reader) {
    LogAddFmt(LK_ERROR, "Cannot open subtitle file \"%s\"", {file_name});
    return false;
  }
  std::vector<std::string> files;
  // The cluster is rebuilt from the reader's own list, since one subtitle source may consist of
  // several files. A negative size is stored as zero.
  reader->GetFileList(&files);
  File_Cluster.Clear();
  for (const auto& f : files)
    File_Cluster.AddFile(f, std::max<std::int64_t>(0, FileSizeOf(f)));
  reader->TypeSettings.Merge(&TypeSettings, true);
  const std::string default_style = TypeSettings.Getdefault_style_name();
  if (!default_style.empty()) reader->TypeSettings.Setdefault_style_name(default_style);
  // Guarantees at least one style, even if neither the file nor the project supplied one.
  if (reader->TypeSettings.Count() == 0) reader->TypeSettings.Add();

  int w = reader->PlayResX(), h = reader->PlayResY();
  // VobSub pictures keep the size of their index. Text formats have no fixed picture size, so they
  // are rendered at 720x576, or 720x480 when the titleset is not PAL; no titleset counts as PAL.
  if (reader->Format() != SFF_SUBIDX) {
    const Tinput_titleset* ts = Owner_segment();
    w = 720;
    h = !ts || ts->Pal() ? 576 : 480;
    for (int i = 0; i < reader->TypeSettings.Count(); ++i)
      reader->TypeSettings.Settings(i)->ScaleRenderResolution(w, h);
  }
  for (int i = 0; i < streams.Count(); ++i) {
    auto* s = streams.segment_stream(i);
    s->Width = w;
    s->Height = h;
  }
  stt_count_ = reader->Streams().Count();
  if (reader->duration_from_file > 0) duration_from_file = reader->duration_from_file;
  if (reader->Have_Palette()) Fsubtitle_palette = reader->Internal_Palette();
  frames->Init();
  // Moving the pointers leaves both objects where they are, so the events' references to the
  // reader remain valid.
  FStt_Frames = std::move(frames);
  FSubtitle_File = std::move(reader);
  Fopened = true;
  // A file without events is at its end right after opening.
  feof_reached = !FStt_Frames->have_remaining_frame();
  Frelative_demux_duration = FStt_Frames->have_remaining_frame() ? FStt_Frames->next_stt_pts() : 0;
  if (With_Log) {
    LogAddFmt(LK_INFO, "Opening file \"%s\"", {file_name});
    log_stream_count();
  }
  reset_sections();
  return true;
}

// Builds the next drawable event into pkt and sets the timing of its stream. False means no event
// was left, with in_stream null and feof_reached set; a missing frame list or packet also gives
// false, but leaves feof_reached alone.
bool TAv_input_file::read_stt_frame(AVPacket* pkt, TAV_Input_Stream*& in_stream, TSub_Palette& sub_palette,
                                    bool PalVideo)
{
  in_stream = nullptr;
  if (!FStt_Frames || !pkt) return false;
  // An event that cannot be drawn gives no packet; the next one is tried.
  int size = 0;
  while (size <= 0 && FStt_Frames->have_remaining_frame()) {
    size = FStt_Frames->build_avpacket(pkt, PalVideo, sub_palette);
    // An event whose stream index has no input stream is dropped like an undrawable one, and the
    // loop goes on.
    in_stream = size > 0 ? av_input_stream(pkt->stream_index) : nullptr;
    if (!in_stream) {
      av_packet_unref(pkt);
      size = 0;
    }
  }
  if (size <= 0) {
    feof_reached = true;
    return false;
  }
  // Only the first section's offset is applied; without sections the times stay as in the file.
  const std::int64_t offset = FSections.empty() ? 0 : FSections.front().DTS_Offset;
  // 90 kHz ticks to microseconds in 64 bits: times past 238 s do not wrap.
  in_stream->current_dts = pkt->dts * 100 / 9 + offset;
  in_stream->Timing_ok = true;
  // The same conversion from 90 kHz: 180000 ticks become 2000000 microseconds, two seconds.
  in_stream->current_duration = pkt->duration * 100 / 9;
  in_stream->Duration_ok = true;
  in_stream->next_dts = in_stream->current_dts + in_stream->current_duration;
  if (FStt_Frames->have_remaining_frame()) {
    Frelative_demux_duration = FStt_Frames->next_stt_pts();
  } else {
    // The last event is returned and the end is flagged in the same call, so a caller must still
    // use this packet when it sees feof_reached.
    Frelative_demux_duration = in_stream->next_dts;
    feof_reached = true;
  }
  return true;
}

} // namespace qv
