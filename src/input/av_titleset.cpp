// The titleset reader of a conversion: the streams of each queue position in turn, and the
// next packet of the position from whichever of its files is furthest behind.
#include "foundation/file_cluster.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "input/av_input_file.h"
#include "input/av_time_text.h"
#include "input/dvd_demuxer.h"

#include <algorithm>
#include <climits>

namespace qv {

void TAv_input_file::SetFirstSectionOffset(std::int64_t offset)
{
  if (FSection_Index < 0) reset_sections();
  FSections.front().DTS_Offset = offset;
}

// ---------------------------------------------------------------------------------------------
// Titlesets

Tav_titleset::Tav_titleset(Collection* c) : Tinput_titleset(c) {}

Tav_titleset::~Tav_titleset() = default;

std::unique_ptr<Tinput_file> Tav_titleset::GetFileClass(Collection* c)
{
  return std::make_unique<TAv_input_file>(c);
}

std::unique_ptr<Tbase_output_stream> Tav_titleset::GetOutputStreamClass(Collection* c)
{
  return std::make_unique<TAV_output_stream>(c);
}

TAv_input_file* Tav_titleset::av_file(int i) const
{
  return dynamic_cast<TAv_input_file*>(FileSet.Files(i));
}

TAV_Input_Stream* Tav_titleset::av_input_stream(int i) const
{
  return dynamic_cast<TAV_Input_Stream*>(input_stream(i));
}

void Tav_titleset::Init(TSub_Palette* P)
{
  FUsed_Palette = P;
  current_queue_pos = 0;
  LoadQueue();
  Apply_Delays(0);
  if (!P) return;
  // The first source with subtitles in use that carries a palette decides it.
  for (int i = 0; i < FileSet.Count(); ++i) {
    TAv_input_file* f = av_file(i);
    if (!f || !f->have_stt_in_use()) continue;
    if (!f->subtitle_palette().empty()) {
      LogAddFmt(LK_INFO, "Subtitle palette from file %s is used", {UniExtractFileName(f->file_name)});
      *P = f->subtitle_palette();
      break;
    }
    // A DVD title set carries the palette of its longest title.
    if (const auto* dvd = dynamic_cast<const TDvdDemuxer*>(f->own_demuxer());
        dvd && f->opened() && !dvd->menu()) {
      LogAddFmt(LK_INFO, "Subtitle palette from file %s is used", {UniExtractFileName(f->file_name)});
      dvd->FillPalette(*P);
      break;
    }
  }
}

int Tav_titleset::LoadQueue()
{
  FCurrent_Queue.clear();
  FileSet.list_stream_at_pos(current_queue_pos, FCurrent_Queue);
  return int(FCurrent_Queue.size());
}

bool Tav_titleset::Apply_Delays(std::int64_t Starting_DTS)
{
  std::int64_t dmin = INT64_MAX;
  for (auto* s : FCurrent_Queue)
    dmin = std::min(dmin, s->delay);
  for (auto* b : FCurrent_Queue) {
    auto* s = dynamic_cast<TAV_Input_Stream*>(b);
    if (!s) continue;
    if (auto* f = s->file()) f->SetFirstSectionOffset(Starting_DTS - dmin);
    s->current_dts = s->next_dts = Starting_DTS;
    s->current_duration = 0;
  }
  return true;
}

bool Tav_titleset::queue_finished() const
{
  // A position lasts as long as its longest file: its video's, and every sound file's beside
  // it, which plays to its end while the video's last picture holds. Subtitle files end with
  // the pictures.
  const auto soundFilesEnded = [this](const TAv_input_file* video) {
    for (auto* b : FCurrent_Queue)
      if (auto* s = dynamic_cast<TAV_Input_Stream*>(b); s && s->file() && s->file() != video &&
                                                        s->file()->av_file_type != AVF_SUBTITLE &&
                                                        !s->file()->eof_reached())
        return false;
    return true;
  };
  for (auto* b : FCurrent_Queue)
    if (auto* s = dynamic_cast<TAV_Input_Stream*>(b);
        s && s->st_stream_type == AVMEDIA_TYPE_VIDEO && !s->is_discarded())
      return s->file() ? s->file()->eof_reached() && soundFilesEnded(s->file()) : true;
  // Without a video stream the position ends when every file of it has ended.
  for (auto* b : FCurrent_Queue)
    if (auto* s = dynamic_cast<TAV_Input_Stream*>(b); s && s->file() && !s->file()->eof_reached())
      return false;
  return true;
}

bool Tav_titleset::next_frame(AVPacket* pkt, TAV_Input_Stream*& in_stream)
{
  for (int guard = 0; guard < 1 << 20; ++guard) {
    if (queue_finished()) {
      std::int64_t start = 0;
      for (auto* b : FCurrent_Queue)
        if (auto* s = dynamic_cast<TAV_Input_Stream*>(b);
            s && (s->st_stream_type == AVMEDIA_TYPE_VIDEO || s->st_stream_type == AVMEDIA_TYPE_AUDIO))
          start = std::max(start, s->next_dts);
      ++current_queue_pos;
      if (LoadQueue() == 0) {
        --current_queue_pos;
        LoadQueue();
        return false;
      }
      Apply_Delays(start);
    }
    TAv_input_file* chosen = nullptr;
    if (FileSet.Count() == 1) {
      chosen = av_file(0);
    } else {
      for (auto* b : FCurrent_Queue) {
        auto* s = dynamic_cast<TAV_Input_Stream*>(b);
        TAv_input_file* f = s ? s->file() : nullptr;
        if (!f || f->eof_reached()) continue;
        if (!chosen || f->relative_demux_duration() < chosen->relative_demux_duration()) chosen = f;
      }
    }
    if (!chosen) return false;
    if (chosen->av_file_type == AVF_SUBTITLE) {
      if (FUsed_Palette) {
        if (chosen->read_stt_frame(pkt, in_stream, *FUsed_Palette, Pal())) return true;
      } else {
        TSub_Palette scratch; // no titleset palette given: the coder picks its own colours
        if (chosen->read_stt_frame(pkt, in_stream, scratch, Pal())) return true;
      }
      continue;
    }
    if (chosen->read_frame(pkt, in_stream)) return true;
    // The file has ended: the next round moves on to another file or position.
  }
  return false;
}

std::int64_t Tav_titleset::file_progress() const
{
  std::int64_t sum = 0;
  for (int i = 0; i < FileSet.Count(); ++i)
    if (auto* f = av_file(i); f && f->av_file_type != AVF_SUBTITLE) sum += f->io_position();
  return sum;
}

std::int64_t Tav_titleset::logical_file_size() const
{
  std::int64_t sum = 0;
  for (int i = 0; i < FileSet.Count(); ++i)
    if (auto* f = FileSet.Files(i)) sum += f->File_Cluster.GetSize();
  return sum;
}

std::int64_t Tav_titleset::physical_file_size()
{
  std::int64_t sum = 0;
  for (int i = 0; i < FileSet.Count(); ++i)
    if (auto* f = av_file(i)) sum += f->physical_file_cluster().GetSize();
  return sum;
}

std::unique_ptr<Tinput_titleset> TAvConv_titlesets::GetTitlesetClass(Collection* c)
{
  return std::make_unique<Tav_titleset>(c);
}

} // namespace qv
