#include "production/conversion_plan.h"

#include "foundation/iso639.h"
#include "foundation/log.h"
#include "project/chapters.h"
#include "project/dvd_project.h"

#include <algorithm>

namespace qv {

namespace {

AVCodecID codecOf(const Tbase_output_stream& s)
{
  switch (s.audio_format) {
  case af_ac3_6ch:
  case af_ac3_2ch:
    return AV_CODEC_ID_AC3;
  case af_mpeg_2ch:
    return AV_CODEC_ID_MP2;
  case af_pcm_2ch:
  case af_pcm_6ch:
    return AV_CODEC_ID_PCM_S16BE;
  default:
    break;
  }
  return s.st_codec_id ? static_cast<AVCodecID>(s.st_codec_id) : AV_CODEC_ID_AC3;
}

std::string language2(const std::string& code)
{
  char two[2];
  return !code.empty() && Iso639Code2(code, two) ? std::string(two, 2) : std::string();
}

} // namespace

std::vector<TConversionTitleSet> PlanConversion(const Tinput_titlesets& project)
{
  std::vector<TConversionTitleSet> plan;
  for (int i = 0; i < project.Count(); ++i) {
    auto* t = project.ItemAs<Tinput_titleset>(i);
    if (!t) continue;
    TConversionTitleSet p;
    p.duration = t->duration();
    p.output_audio_size = t->output_audio_size();
    p.output_audio_bitrate = t->output_audio_bitrate();
    p.output_stt_bitrate = t->output_stt_bitrate();
    p.pass_count = t->pass_count();
    p.pal = t->Pal();
    p.wide = t->Wide();
    p.resolution = t->output_resolution();
    p.default_audio = t->output.audio.default_stream_index() + 1;
    p.default_subtitle = t->output.subtitle.default_stream_index() + 1;

    // The source first in the play sequence.
    Tinput_file* first = nullptr;
    int sources = 0;
    for (int f = 0; f < t->FileSet.Count(); ++f) {
      auto* file = t->FileSet.Files(f);
      if (!file || !file->Active) continue;
      ++sources;
      if (!first || file->Queue_Pos() < first->Queue_Pos()) first = file;
    }
    if (sources > 1)
      LogAddFmt(LK_WARNING, "Title set %d plays several sources; only the first is converted", {i + 1});
    if (first) {
      p.name = first->file_name;
      for (int e = 0; e < first->File_Cluster.Count(); ++e) {
        auto* entry = first->File_Cluster.Files(e);
        p.files.push_back(entry->GetFileName());
        p.physical_size += entry->FileSize;
      }
      if (p.files.empty() && !first->file_name.empty()) p.files.push_back(first->file_name);
      p.logical_size = p.physical_size;
      if (first->video_stream_count() > 0 && first->video_stream(0)->frame_rate > 0)
        p.source_frame_rate = first->video_stream(0)->frame_rate;
      else if (first->frame_rate > 0)
        p.source_frame_rate = first->frame_rate;
    }

    for (int a = 0; a < t->output.audio.Count() && a < 8; ++a) {
      auto* out = t->output.audio.Streams(a);
      if (!out) continue;
      TConversionAudio track;
      track.codec = codecOf(*out);
      track.channels = out->channels > 0 ? out->channels : 2;
      track.bit_rate = out->bit_rate > 0 ? out->bit_rate : 192000;
      track.language = language2(out->language);
      track.source_audio = a;
      auto source = std::find_if(out->input_sources.begin(), out->input_sources.end(),
                                 [&](TBase_stream* s) { return s && s->container() == first; });
      if (source != out->input_sources.end()) track.source_stream = (*source)->stream_index;
      p.audio.push_back(track);
    }
    for (int c = 0; c < t->Chapters.Count(); ++c)
      if (auto* ch = t->Chapters.Chapter(c)) p.chapters.push_back(ch->best_pts());
    std::sort(p.chapters.begin(), p.chapters.end());
    plan.push_back(std::move(p));
  }
  return plan;
}

void AvConverter::SetInput_TitleSets(const Tinput_titlesets& project)
{
  titlesets = PlanConversion(project);
}

} // namespace qv
