#include "production/conversion_plan.h"

#include "foundation/iso639.h"
#include "foundation/log.h"
#include "project/chapters.h"
#include "project/dvd_project.h"
#include "project/type_settings.h"

#include <algorithm>
#include <optional>

namespace qv {

namespace {

// The codec the output stream settled on (the NTSC rule may have turned MPEG audio into AC-3);
// DVD LPCM is big-endian whatever the stream's own order.
AVCodecID codecOf(const Tbase_output_stream& s)
{
  if (s.audio_format == af_pcm_2ch || s.audio_format == af_pcm_6ch || s.st_codec_id == AV_CODEC_ID_PCM_S16LE)
    return AV_CODEC_ID_PCM_S16BE;
  return s.st_codec_id ? static_cast<AVCodecID>(s.st_codec_id) : AV_CODEC_ID_AC3;
}

// The n-th stream of its kind (audio, subtitles) in its file that a source stream is.
int ordinalOf(const TBase_stream& s)
{
  const TBase_av_file* f = s.container();
  int n = 0;
  for (int i = 0; f && i < f->base_stream_count(); ++i) {
    const TBase_stream* other = f->base_stream(i);
    if (other == &s) return n;
    if (other && other->st_stream_type == s.st_stream_type) ++n;
  }
  return 0;
}

std::string language2(const std::string& code)
{
  char two[2];
  return !code.empty() && Iso639Code2(code, two) ? std::string(two, 2) : std::string();
}

bool hasVideo(const TBase_av_file* f)
{
  return f->av_file_type == AVF_VIDEO || f->av_file_type == AVF_AUDIOVIDEO;
}

// Whether an audio-only file sits at the queue place of a video.
bool besideVideo(const Tinput_titleset& t, const Tinput_file* file)
{
  if (file->av_file_type != AVF_AUDIO) return false;
  for (int f = 0; f < t.FileSet.Count(); ++f)
    if (auto* other = t.FileSet.Files(f);
        other && other != file && other->Active && other->Queue_Pos() == file->Queue_Pos() && hasVideo(other))
      return true;
  return false;
}

// Where in the play order the source at a queue place stands; -1 when no source is there.
int sourceAt(const std::vector<Tinput_file*>& order, int queuePos)
{
  auto at = std::find_if(order.begin(), order.end(),
                         [&](const Tinput_file* f) { return f->Queue_Pos() == queuePos; });
  return at == order.end() ? -1 : int(at - order.begin());
}

// The sources in their play sequence.
// Subtitle files are no sources of their own: they play beside the source they belong to.
// Audio-only files beside a video play with it: they are no sources either.
std::vector<Tinput_file*> playOrder(const Tinput_titleset& t)
{
  std::vector<Tinput_file*> order;
  for (int f = 0; f < t.FileSet.Count(); ++f)
    if (auto* file = t.FileSet.Files(f);
        file && file->Active && file->av_file_type != AVF_SUBTITLE && !besideVideo(t, file))
      order.push_back(file);
  std::stable_sort(order.begin(), order.end(), [](const Tinput_file* x, const Tinput_file* y) {
    return x->Queue_Pos() < y->Queue_Pos();
  });
  return order;
}

// The user's delays of a file's picture, sound and subtitle streams.
TStreamDelays streamDelays(const Tinput_file& file)
{
  TStreamDelays delays;
  for (int i = 0; i < file.base_stream_count(); ++i)
    if (const TBase_stream* s = file.base_stream(i);
        s && s->delay != 0 &&
        (s->st_stream_type == kMediaVideo || s->st_stream_type == kMediaAudio ||
         s->st_stream_type == kMediaSubtitle))
      delays[s->stream_index] = s->delay;
  return delays;
}

// A source's frame rate: its first video stream's, or the file's; 0 when neither is known.
double frameRateOf(const Tinput_file& file)
{
  if (file.video_stream_count() > 0 && file.video_stream(0)->frame_rate > 0)
    return file.video_stream(0)->frame_rate;
  return file.frame_rate > 0 ? file.frame_rate : 0;
}

// A copy of the text styles the project gives a file (the user's, and those edited for it),
// so the build never sees later edits; null when it holds none.
std::shared_ptr<const TTypeSettingList> textStylesOf(const TBase_av_file& file)
{
  if (file.TypeSettings.Count() == 0) return nullptr;
  auto copy = std::make_shared<TTypeSettingList>(file.TypeSettings.Usage);
  copy->Assign(file.TypeSettings);
  return copy;
}

// The files of each source, their size, picture settings and stream delays; the title set's
// name and frame rate are its first source's.
void planSources(TConversionTitleSet& p, Tinput_titleset& t, const std::vector<Tinput_file*>& order)
{
  for (Tinput_file* file : order) {
    std::vector<std::string> parts;
    for (int e = 0; e < file->File_Cluster.Count(); ++e) {
      auto* entry = file->File_Cluster.Files(e);
      parts.push_back(entry->GetFileName());
      p.physical_size += entry->FileSize;
    }
    if (parts.empty() && !file->file_name.empty()) parts.push_back(file->file_name);
    p.files.insert(p.files.end(), parts.begin(), parts.end());
    p.sources.push_back(std::move(parts));
    // Each source's own picture settings, copied so the build never sees later edits.
    std::shared_ptr<const TImageProcessing> settings;
    TImageProcessing* vp = nullptr;
    if (file->video_stream_count() > 0 && t.img_processings.Find(file->video_stream(0)->stream_uid, vp) &&
        vp) {
      auto copy = std::make_shared<TImageProcessing>();
      vp->CopyTo(*copy);
      settings = std::move(copy);
    }
    p.picture_settings.push_back(std::move(settings));
    p.stream_delays.push_back(streamDelays(*file));
    p.text_styles.push_back(textStylesOf(*file));
    p.source_frame_rates.push_back(frameRateOf(*file));
  }
  if (Tinput_file* first = order.empty() ? nullptr : order.front()) {
    p.name = first->file_name;
    p.logical_size = p.physical_size;
    if (const double fps = frameRateOf(*first); fps > 0) p.source_frame_rate = fps;
  }
}

// A track of audio files may also hold the own sound of sources without a file beside them
// (the first such source's stream tells which one, by its order).
void takeSourcesToo(const Tinput_titleset& t, const Tbase_output_stream& out,
                    const std::vector<Tinput_file*>& order, TConversionAudio& track)
{
  for (TBase_stream* s : out.input_sources) {
    auto* file = s ? dynamic_cast<Tinput_file*>(s->container()) : nullptr;
    if (!file || !file->Active || besideVideo(t, file)) continue;
    const int at = sourceAt(order, file->Queue_Pos());
    if (at < 0 || track.FileFor(at)) continue;
    if (!track.sources_too || at == 0) track.source_audio = ordinalOf(*s);
    if (at == 0) track.source_stream = s->stream_index;
    track.sources_too = true;
  }
}

// One audio track: its stream in the first source, and the audio files beside the sources.
TConversionAudio planAudio(const Tinput_titleset& t, Tbase_output_stream& out, int a,
                           const std::vector<Tinput_file*>& order)
{
  Tinput_file* first = order.empty() ? nullptr : order.front();
  TConversionAudio track;
  track.codec = codecOf(out);
  track.channels = out.channels > 0 ? out.channels : 2;
  track.bit_rate = out.bit_rate > 0 ? out.bit_rate : 192000;
  track.language = language2(out.language);
  track.source_audio = a;
  track.copy = out.source_copy;
  auto source = std::find_if(out.input_sources.begin(), out.input_sources.end(),
                             [&](TBase_stream* s) { return s && s->container() == first; });
  if (source != out.input_sources.end()) {
    track.source_audio = ordinalOf(**source);
    track.source_stream = (*source)->stream_index;
  }
  // Audio files beside the sources.
  for (TBase_stream* s : out.input_sources) {
    auto* file = s ? dynamic_cast<Tinput_file*>(s->container()) : nullptr;
    if (!file || !file->Active || !besideVideo(t, file)) continue;
    const int at = sourceAt(order, file->Queue_Pos());
    if (at < 0) continue;
    TAudioFilePart part;
    part.file = file->File_Cluster.Count() > 0 ? file->File_Cluster.Files(0)->GetFileName() : file->file_name;
    part.file_stream = s->stream_index;
    part.source = at;
    part.delay = s->delay;
    track.files.push_back(part);
  }
  std::stable_sort(track.files.begin(), track.files.end(),
                   [](const TAudioFilePart& x, const TAudioFilePart& y) { return x.source < y.source; });
  if (!track.files.empty()) {
    track.copy = false;
    takeSourcesToo(t, out, order, track);
  }
  track.audio_boost = out.audio_boost;
  track.audio_format = out.audio_format;
  track.no_dts = out.no_dts;
  return track;
}

// One subtitle track; none when it has no source.
std::optional<TConversionSubtitle> planSubtitle(Tbase_output_stream& out, int k,
                                                const std::vector<Tinput_file*>& order)
{
  Tinput_file* first = order.empty() ? nullptr : order.front();
  TConversionSubtitle track;
  track.language = language2(out.language);
  track.source_subtitle = k;
  track.copy = out.source_copy;
  // The stream of a source (the first one's when it has it), and the subtitle files beside
  // each source.
  TBase_stream* source = nullptr;
  std::vector<TSubtitleFilePart> files;
  for (TBase_stream* s : out.input_sources) {
    TBase_av_file* c = s ? s->container() : nullptr;
    if (!c) continue;
    if (c->av_file_type != AVF_SUBTITLE) {
      if (!source || (c == first && source->container() != first)) source = s;
    } else {
      const int at = sourceAt(order, c->Queue_Pos());
      if (at < 0) continue;
      auto* file = dynamic_cast<Tinput_file*>(c);
      TSubtitleFilePart part;
      part.file =
          file && file->File_Cluster.Count() > 0 ? file->File_Cluster.Files(0)->GetFileName() : c->file_name;
      part.file_stream = s->Index();
      part.source = at;
      part.delay = s->delay;
      part.styles = textStylesOf(*c);
      files.push_back(part);
    }
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& x, const auto& y) { return x.source < y.source; });
  if (!source && files.empty()) {
    LogAddFmt(LK_WARNING, "Subtitle track %d has no source and is left out", {k + 1});
    return std::nullopt;
  }
  if (source) {
    track.source_subtitle = ordinalOf(*source);
    if (source->container() == first) track.source_stream = source->stream_index;
  }
  if (!files.empty()) {
    // A track of subtitle files; the sources without one show their own stream, if any.
    track.file = files.front().file;
    track.file_stream = files.front().file_stream;
    track.source = files.front().source;
    track.file_delay = files.front().delay;
    track.file_styles = files.front().styles;
    track.copy = false;
    track.later_files.assign(files.begin() + 1, files.end());
    track.sources_too = source != nullptr;
  } else {
    track.copy = track.copy || source->Copy;
  }
  return track;
}

TConversionTitleSet planTitleSet(Tinput_titleset& t)
{
  TConversionTitleSet p;
  // The menus' share is estimated again when the build prepares them.
  p.duration = t.duration() - t.menu_duration;
  p.output_audio_size = t.output_audio_size();
  p.output_audio_bitrate = t.output_audio_bitrate();
  p.output_stt_bitrate = t.output_stt_bitrate();
  p.pass_count = t.pass_count();
  p.pal = t.Pal();
  p.wide = t.Wide();
  p.resolution = t.output_resolution();
  p.default_audio = t.output.audio.default_stream_index() + 1;
  p.default_subtitle = t.output.subtitle.default_stream_index() + 1;

  const std::vector<Tinput_file*> order = playOrder(t);
  planSources(p, t, order);
  for (int a = 0; a < t.output.audio.Count() && a < 8; ++a)
    if (auto* out = t.output.audio.Streams(a)) p.audio.push_back(planAudio(t, *out, a, order));
  for (int k = 0; k < t.output.subtitle.Count() && k < 32; ++k)
    if (auto* out = t.output.subtitle.Streams(k))
      if (std::optional<TConversionSubtitle> track = planSubtitle(*out, k, order))
        p.subtitles.push_back(*track);
  for (int c = 0; c < t.Chapters.Count(); ++c)
    if (auto* ch = t.Chapters.Chapter(c)) p.chapters.push_back(ch->best_pts());
  std::sort(p.chapters.begin(), p.chapters.end());
  return p;
}

} // namespace

std::vector<TConversionTitleSet> PlanConversion(const Tinput_titlesets& project)
{
  std::vector<TConversionTitleSet> plan;
  for (int i = 0; i < project.Count(); ++i)
    if (auto* t = project.ItemAs<Tinput_titleset>(i)) plan.push_back(planTitleSet(*t));
  return plan;
}

TPlayOptions PlanPlayOptions(const Tinput_titlesets& project)
{
  TPlayOptions o;
  o.auto_play = project.auto_play;
  o.loop_playback = project.loop_playback;
  o.sequential_play = project.sequential_play;
  o.direct_tt_play = project.direct_tt_play;
  o.title_menu_return = project.title_menu_return;
  return o;
}

std::optional<TAudioFilePart> TConversionAudio::FileFor(int at) const
{
  for (const auto& part : files)
    if (part.source == at) return part;
  return std::nullopt;
}

std::optional<TSubtitleFilePart> TConversionSubtitle::FileFor(int at) const
{
  if (!file.empty() && source == at)
    return TSubtitleFilePart{file, file_stream, source, file_delay, file_styles};
  for (const auto& part : later_files)
    if (part.source == at) return part;
  return std::nullopt;
}

void AvConverter::SetInput_TitleSets(const Tinput_titlesets& project)
{
  titlesets.clear();
  FInput_TitleSets->ClearProject();
  FInput_TitleSets->Assign(project);
  titlesets = PlanConversion(project);
  play_options = PlanPlayOptions(project);
}

} // namespace qv
