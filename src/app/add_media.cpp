/*
 * Turns a list of file names into titlesets of a project. AddOrder expands and sorts the names;
 * AddFiles then checks, opens and judges each source, and hands the accepted ones to
 * AddFileToTitleSet, which copies the source and sets the titleset up around it. ProbeSources can
 * do the opening beforehand: it walks the same order and leaves a map from which AddFiles takes
 * its sources by name. AddAudioStream is a separate way in that ends in the same
 * AddFileToTitleSet. A refused file is logged and passed over, so the rest of the list still goes
 * through.
 */
#include "app/add_media.h"
#include "foundation/utils.h"

#include "app/prompt.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/log_component.h"
#include "foundation/log_global.h"
#include "dvdvideo/ifo_file.h"
#include "input/av_input_file.h"
#include "input/dvd_demuxer.h"
#include "project/dvd_project.h"
#include "project/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavcodec/codec_id.h>
}

namespace fs = std::filesystem;

namespace qv {

namespace {

std::string FileNamePart(const std::string& p)
{
  return fs::path(p).filename().string();
}

// Whether a file holds a subtitle track of text, which the program draws with its styles.
bool HoldsTextSubtitles(const TBase_av_file& f)
{
  // Missing streams and codecs FFmpeg has no descriptor for are passed over. One text track is
  // enough; bitmap subtitles lack the text property and do not count.
  for (int i = 0; i < f.base_stream_count(); ++i)
    if (const TBase_stream* s = f.base_stream(i); s && s->st_stream_type == kMediaSubtitle)
      if (const AVCodecDescriptor* d = avcodec_descriptor_get(AVCodecID(s->st_codec_id));
          d && (d->props & AV_CODEC_PROP_TEXT_SUB))
        return true;
  return false;
}

// The program's main log saved now, so that the file it names holds the lines just
// written; empty when the process writes no log file.
std::string SavedLogFile()
{
  LogCall call;
  if (!call.log) return {};
  for (const auto& file : call.log->Files())
    if (file->trigger != LST_CRASH_LOG_FILE) {
      // The first log file that is not the crash log is used. It is saved before its name is
      // returned, so a user who opens it finds the latest lines.
      file->DoSave();
      return file->FqFileName();
    }
  return {};
}

// "hh:nn:ss.zzz" of a time in microseconds.
std::string ClockText(std::int64_t us)
{
  if (us < 0) us = 0;
  // The time is cut, not rounded, to milliseconds, then split: 3725004000 microseconds are 3725004
  // ms, giving 1 hour, 2 minutes, 5 seconds and 4 ms, "01:02:05.004".
  const std::int64_t ms = us / 1000;
  return SafeFormat("%.2d:%.2d:%.2d.%.3d", {ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000});
}

// A folder given as a source stands for the DVD in it: its VIDEO_TS.IFO, found in the folder
// itself or in its VIDEO_TS sub-folder (names in any case); empty when there is none.
std::string DvdManagerIfoIn(const std::string& folder)
{
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  // The folder itself is tried before its sub-folder. The name "VIDEO_TS" is taken literally here,
  // so on a case-sensitive file system other spellings are found by the scan below.
  for (const fs::path& dir : {fs::path(folder), fs::path(folder) / "VIDEO_TS"}) {
    const auto found = FindFileNoCase(dir.string(), "VIDEO_TS.IFO");
    if (found) return *found;
  }
  // A lower-case "video_ts" folder.
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_directory(ec) && AsciiLower(e.path().filename().string()) == "video_ts")
      if (auto found = FindFileNoCase(e.path().string(), "VIDEO_TS.IFO")) return *found;
  return {};
}

// Opens a source by name as an add does.
bool OpenSource(TAv_input_file& source, const std::string& name)
{
  std::error_code ec;
  const auto size = fs::file_size(name, ec);
  // The source gets its file before open() is called. When the size cannot be read, 0 is entered
  // and the function returns false without trying to open.
  source.File_Cluster.AddFile(name, ec ? 0 : std::int64_t(size));
  if (source.file_name.empty()) source.file_name = name;
  return !ec && source.open();
}

} // namespace

std::vector<std::string> AddOrder(std::vector<std::string> names,
                                  const std::function<std::vector<std::string>(const std::string&)>& list_dvd,
                                  std::string* project_file, std::string* dvd_manager)
{
  // Folders are replaced before the sort, so a DVD folder is ordered by the path of its
  // VIDEO_TS.IFO.
  for (auto& n : names)
    if (std::string ifo = DvdManagerIfoIn(n); !ifo.empty()) n = ifo;
  // The loop below stops at the first project file or VIDEO_TS.IFO, so when several are given the
  // sort order decides which one wins.
  std::sort(names.begin(), names.end());
  // A project file or a DVD folder takes the place of the whole list.
  for (const auto& n : names) {
    if (IsProjectFile(n)) {
      if (project_file) *project_file = n;
      // The empty list alone does not tell the caller why; project_file does, and AddFiles tests
      // it first.
      return {};
    }
    if (AsciiLower(FileNamePart(n)) == "video_ts.ifo") {
      if (dvd_manager) *dvd_manager = n;
      // n refers to an element of names, so it must be read before names is cleared. The break
      // after the refill is needed too, because clearing and pushing invalidate the loop's
      // iterators.
      std::vector<std::string> list = list_dvd ? list_dvd(n) : std::vector<std::string>{};
      names.clear();
      for (auto& f : list)
        if (AsciiLower(fs::path(f).extension().string()) == ".ifo") names.push_back(f);
      break;
    }
  }
  return names;
}

std::vector<std::string> DvdTitleSetFiles(const std::string& video_ts_ifo)
{
  // Only the folder of the given path is used; the files come from a scan of that folder, and an
  // empty result stays empty.
  TTitleSetReAllocator dvd(fs::path(video_ts_ifo).parent_path().string());
  std::vector<std::string> files;
  dvd.BuildDvdfileList(files);
  // The first entry is the video manager's own file.
  if (!files.empty()) files.erase(files.begin());
  return files;
}

// The number of title sets a VIDEO_TS.IFO declares; 0 when it cannot be read as one.
int DeclaredTitleSets(const std::string& video_ts_ifo)
{
  TIfo ifo;
  try {
    ifo.LoadFromFile(video_ts_ifo);
  } catch (const std::exception&) {
    return 0;
  }
  const int count = ifo.VMGNumberOfTitleSets();
  // A file that is not a good IFO, is a title set's own IFO, or claims more than 99 sets counts as
  // 0. Callers therefore cannot tell an unreadable manager from one that declares none.
  return ifo.GoodIFO() && !ifo.VTS() && count <= 99 ? count : 0;
}

std::vector<std::string> TitleSetsLeftOut(const std::string& video_ts_ifo, const std::vector<std::string>& listed)
{
  const std::string folder = fs::path(video_ts_ifo).parent_path().string();
  // Only the file name is compared, without regard to ASCII case, so the listed files may carry
  // full paths.
  auto isListed = [&](const std::string& ifo) {
    return std::any_of(listed.begin(), listed.end(),
                       [&](const std::string& f) { return AsciiLower(FileNamePart(f)) == AsciiLower(ifo); });
  };
  std::vector<std::string> texts;
  const int declared = DeclaredTitleSets(video_ts_ifo);
  // Title sets are numbered from 1. With 3 declared and the IFOs of 1 and 3 listed, one text comes
  // back, for number 2.
  for (int n = 1; n <= declared; ++n)
    if (const std::string ifo = DvdIfoName(n); !isListed(ifo))
      texts.push_back(SafeFormat(LocalisedText("Title set %d of the DVD \"%s\" ignored. Its file %s is missing or "
                                               "cut short."),
                                 {n, folder, ifo}));
  // When the manager gives no count but some title sets were listed, nothing is reported, since
  // those can still be added.
  if (declared == 0 && listed.empty())
    texts.push_back(
        SafeFormat(LocalisedText("DVD \"%s\" ignored. None of its title sets can be read."), {folder}));
  return texts;
}

TProbedSources ProbeSources(const std::vector<std::string>& names,
                            const std::function<std::vector<std::string>(const std::string&)>& list_dvd)
{
  TProbedSources probed;
  for (const std::string& name : AddOrder(names, list_dvd)) {
    // These are the names AddFiles skips as well, so opening them would be wasted work.
    if (ExtensionHasKind(name, MK_SUBTITLE) || AsciiLower(FileNamePart(name)) == "thumbs.db") continue;
    // The file check comes before the open because a pipe could block the worker. A name already
    // in the map is not opened twice.
    if (probed.count(name) || !SourceFileProblem(name).empty()) continue;
    try {
      TProbedSource p;
      p.file = std::make_unique<TAv_input_file>(nullptr);
      // A source that failed to open is stored too, with opened false, so that AddFiles reports it
      // without trying again.
      p.opened = OpenSource(*p.file, name);
      probed.emplace(name, std::move(p));
    } catch (const std::exception&) {
      // Left to the add, which reports it in its place.
    }
  }
  return probed;
}

std::string SourceFileProblem(const std::string& name)
{
  struct stat st
  {
  };
  // stat follows symbolic links, so a link to a regular file passes and a dangling one is reported
  // as not found.
  if (::stat(name.c_str(), &st) != 0) {
    // Copied at once, since later library calls may change errno.
    const int error = errno;
    // ENOTDIR means that a part of the path before the last is not a folder, so the file cannot
    // exist there either.
    if (error == ENOENT || error == ENOTDIR)
      return SafeFormat(LocalisedText("File \"%s\" ignored. File not found."), {name});
    return SafeFormat(LocalisedText("File \"%s\" ignored. It cannot be read: %s."),
                      {name, std::generic_category().message(error)});
  }
  if (S_ISDIR(st.st_mode)) return SafeFormat(LocalisedText("File \"%s\" ignored. It is a folder."), {name});
  // A pipe or a device would hold the probe up, or give no file to convert.
  if (!S_ISREG(st.st_mode))
    return SafeFormat(LocalisedText("File \"%s\" ignored. It is not a regular file."), {name});
  // Opening the file is the real test of the right to read it. It follows the type checks because
  // opening a pipe for reading can wait for a writer.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return SafeFormat(LocalisedText("File \"%s\" ignored. It cannot be read: %s."),
                      {name, std::generic_category().message(errno)});
  ::close(fd);
  return {};
}

TAddMediaEngine::TAddMediaEngine(Tinput_titlesets& project, TLumveroSettings& settings, IPrompt& prompt)
    : project_(project), settings_(settings), prompt_(prompt)
{
}

bool TAddMediaEngine::CheckInputFileDuration(TAv_input_file& f)
{
  // The size and duration test is told to accept any rate when the duration came from an index or
  // the first video stream is raw video, where a high rate is normal.
  bool any_rate = f.duration_from_index();
  if (Tinput_stream* v = f.video_stream(0)) any_rate |= v->st_codec_id == AV_CODEC_ID_RAWVIDEO;
  if (DurationAcceptable(f.duration_from_file, f.File_Cluster.GetSize(), any_rate)) return true;
  // The user is asked only about a duration the test rejects; a yes accepts the file as it is, and
  // a no is logged.
  if (prompt_.AskDuration(f, f.file_name.empty() ? f.File_Cluster.GetPath() : f.file_name)) return true;
  LogAdd(LK_WARNING, LocalisedText("File ") + "\"" + FileNamePart(f.file_name) + "\"" +
                         LocalisedText(" ignored. Unknown duration."));
  return false;
}

int TAddMediaEngine::ApplyChapterSettings(Tinput_titleset& ts)
{
  // The program's own default reads in the user's language, as the settings dialog shows it.
  ts.Chapters.chapter_name_format = LocalisedText(settings_.Chap_name_format);
  // Settings hold milliseconds and the chapter list takes microseconds: 300000 ms become
  // 300000000.
  ts.Chapters.Auto_add_period = settings_.Chap_Duration_Ms() * 1000;
  ts.Chapters.Setmax_chapters(kMaxChapters);
  TChapterSettings cs;
  cs.auto_insert = settings_.Chap_AutoInsertChapter;
  cs.period_ms = settings_.Chap_Duration_Ms();
  cs.skip_small = settings_.Chap_dont_insert_in_small_segments;
  cs.minimum_ms = settings_.Chap_Minimum_Segment_Duration_Ms;
  const int n = RequestedChapterCount(cs, ts.FileSet.TotalDuration());
  if (!ts.Chapters.Add_Chapters(n, cs.period_ms * 1000))
    LogAddFmt(
        LK_WARNING,
        LocalisedText("Some chapters cannot be added: The maximum number of chapters (%d) has been reached."),
        {ts.Chapters.max_chapters()});
  // This is the number asked for, even when the limit kept some chapters out.
  return n;
}

Tinput_file* TAddMediaEngine::AddFileToTitleSet(Tinput_titleset& ts, TAv_input_file& source, int queue_id,
                                                int queue_pos)
{
  // Queue and position are set on the source before Assign, so that the copy in the titleset
  // carries them.
  source.Queue_ID = queue_id;
  source.SetQueue_Pos(queue_pos);
  // Measured before the new file joins, this is the time at which a file appended to the titleset
  // starts.
  const std::int64_t before = ts.FileSet.TotalDuration();
  auto* file = dynamic_cast<Tinput_file*>(ts.FileSet.Add());
  file->Assign(source);
  // Its text subtitle tracks are drawn with the user's styles of the same names; tracks that
  // bring no styles are drawn with the default style, as a subtitle file's are.
  if (HoldsTextSubtitles(*file)) {
    // The default style must be in place before override_duplicates runs, so that the user's
    // settings can replace it as they do the file's own styles.
    if (file->TypeSettings.Count() == 0) file->TypeSettings.GetDefaultSetting()->SetDefault_style(true);
    file->TypeSettings.override_duplicates(settings_.Stt_TypeSettings);
  }
  // Taken before AutoAddSubtitles, which can add more files to the titleset and so raise the
  // count.
  const bool first = ts.FileSet.Count() == 1;
  ts.Setpass_count(settings_.enc_twopass ? 2 : 1);

  if (file->av_file_type == AVF_AUDIOVIDEO || file->av_file_type == AVF_VIDEO) {
    const std::int64_t after = ts.FileSet.TotalDuration();
    // A chapter marks the join only when the new file lengthens the titleset. Going from 600 s to
    // 900 s puts one at 600 s; a file playing beside the others adds none.
    if (before > 0 && after > before) ts.Chapters.Add_New_Chapter(before);
    AutoAddSubtitles(*file);
    ApplyChapterSettings(ts);
    for (int i = 0; i < file->video_stream_count(); ++i)
      if (Tinput_stream* v = file->video_stream(i))
        ts.img_processings.add_processor(v->stream_uid, settings_.img_processing,
                                         file->has_interlaced_video());
    // The best video stream is kept first: the standard and the shape follow the pictures the
    // title will show, not a cover picture or another stream that happens to come first.
    ts.FileSet.select_best_video();
    // Later files leave the standard and shape alone, so the titleset keeps what its first file
    // chose.
    if (first) {
      // Stream 0 is the fallback when each video stream is unsupported or discarded; v stays null
      // when there is no stream at all.
      Tinput_stream* v = file->video_stream(0);
      for (int i = 0; i < file->video_stream_count(); ++i)
        if (Tinput_stream* s = file->video_stream(i); s && !s->Unsupported && !s->Discard) {
          v = s;
          break;
        }
      // The stream's own rate goes before the file's, which serves when the stream gives none. The
      // aspect ratio below follows the same rule.
      const double fps = v ? (v->frame_rate > 0 ? v->frame_rate : file->frame_rate) : file->frame_rate;
      const double aspect = v && v->aspect_ratio() > 0 ? v->aspect_ratio() : file->aspect_ratio;
      Tinput_titleset* firstTs = project_.Count() > 0 ? project_.Segment(0) : nullptr;
      // With the constant settings on, a later titleset copies the standard or shape of the
      // project's first one; that first one has nothing to copy and is judged by its pictures.
      const bool notFirst = firstTs && firstTs != &ts;
      ts.SetPal(notFirst && settings_.TvFmt_Constant_video_Standard
                    ? firstTs->Pal()
                    : ChooseStandardPal(settings_.TvFmt_Video_Standard, fps));
      ts.SetWide(notFirst && settings_.TvFmt_Constant_TV_Screen
                     ? firstTs->Wide()
                     : ChooseShapeWide(settings_.TvFmt_TV_Screen, aspect));
    }
    ts.Setoutput_resolution(settings_.img_output_resolution);
  }

  // These belong to the whole project and are written again at each add, audio files included, so
  // the current settings replace earlier values.
  project_.default_audio_language = settings_.Aud_default_language;
  project_.default_subtitle_language = settings_.Stt_default_language;
  project_.No_DTS = settings_.Aud_no_DTS_output;
  project_.audio_boost = settings_.Aud_boost();
  project_.audio_format = settings_.Aud_out_format;
  // The outputs are mapped last, once the file, its subtitles and the project's audio settings are
  // in place.
  ts.FileSet.map_dvd_output();

  // A title text already there is kept, so adding another file does not rename the titleset.
  if (ts.title_menu && ts.title_menu->Gettext_value().empty())
    ts.title_menu->Settext_value(TitlesetNameFor(
        source.File_Cluster.Files(0) ? source.File_Cluster.Files(0)->GetFileName() : source.file_name));
  // The result is the titleset's copy; the source remains the caller's and may be freed.
  return file;
}

Tinput_file* TAddMediaEngine::AddAudioStream(Tinput_titleset& ts, const std::string& name)
{
  if (const std::string problem = SourceFileProblem(name); !problem.empty()) {
    LogAddText(LK_WARNING, problem);
    return nullptr;
  }
  // The file plays beside the last position's files, in the next free queue there.
  const int pos = std::max(ts.FileSet.pos_count() - 1, 0);
  // Stays 0 when no file stands at that position, as in an empty titleset. Otherwise the first
  // file found there gives the next free queue.
  int queue = 0;
  for (int i = 0; i < ts.FileSet.Count(); ++i)
    if (Tinput_file* f = ts.FileSet.Files(i); f && f->Queue_Pos() == pos) {
      queue = f->Next_Queue_ID();
      break;
    }

  auto source = std::make_unique<TAv_input_file>(nullptr);
  try {
    std::error_code ec;
    const auto size = fs::file_size(name, ec);
    source->File_Cluster.AddFile(name, ec ? 0 : std::int64_t(size));
    if (source->file_name.empty()) source->file_name = name;
    if (ec || !source->open()) {
      LogAddFmt(LK_WARNING, LocalisedText("File \"%s\" ignored. Unknown file format."), {name});
      return nullptr;
    }
  } catch (const std::exception& e) {
    LogAddFmt(LK_ERROR, "Exception %s", {std::string(e.what())});
    LogAddFmt(LK_WARNING, LocalisedText("File \"%s\" ignored. Unrecoverable error while reading."), {name});
    return nullptr;
  }
  if (source->video_stream_count() > 0 || source->av_file_type == AVF_VIDEO ||
      source->av_file_type == AVF_AUDIOVIDEO) {
    LogAdd(LK_WARNING,
           LocalisedText("File not added, it contains video stream(s) - I need audio only files here"));
    return nullptr;
  }
  bool sound = false;
  for (int i = 0; i < source->base_stream_count(); ++i)
    // A stream without a rate or channels gives no sound (FFmpeg takes any bytes named
    // ".flac" for a FLAC file).
    if (const TBase_stream* s = source->base_stream(i);
        s && s->st_stream_type == kMediaAudio && !s->Unsupported && s->SampleRate > 0 && s->Channels > 0)
      sound = true;
  if (!sound) {
    LogAddFmt(LK_WARNING, LocalisedText("File \"%s\" ignored. Unknown file format."), {name});
    return nullptr;
  }
  // The source is no video type here, so the chapter, standard and shape steps are skipped, while
  // the output mapping still runs.
  return AddFileToTitleSet(ts, *source, queue, pos);
}

TAddResult TAddMediaEngine::AddFiles(std::vector<std::string> names)
{
  TAddResult result;
  std::string projectFile, dvd;
  names = AddOrder(std::move(names), ListDvdTitleSets, &projectFile, &dvd);
  if (!projectFile.empty()) {
    // Without a loader set, the result is simply not loaded. The other names are dropped either
    // way.
    result.project_loaded = LoadProject && LoadProject(projectFile);
    return result;
  }
  // A title set passed over is named, as any file that cannot be converted is.
  if (!dvd.empty())
    for (const std::string& text : TitleSetsLeftOut(dvd, names)) {
      result.problem = true;
      LogAddText(LK_WARNING, text);
    }
  // Holds the names of added sources and of the files in their clusters, so a file that an earlier
  // source brought in is not added again as a titleset of its own.
  std::set<std::string> taken;

  // A copy, because a VOB's name may be replaced by its IFO's below.
  for (std::string name : names) {
    if (ExtensionHasKind(name, MK_SUBTITLE)) continue;
    if (AsciiLower(FileNamePart(name)) == "thumbs.db") continue;
    // Tested for each name before it is opened, as each accepted source makes a titleset. The loop
    // ends here, but a problem noted earlier still brings up the warning box.
    if (project_.Count() >= kMaxTitlesets) {
      LogAddFmt(
          LK_WARNING,
          LocalisedText(
              "The limit in number of titlesets (%d) has been reached. No other titleset can be added."),
          {kMaxTitlesets});
      result.limit_reached = true;
      break;
    }
    if (taken.count(name)) {
      LogAddFmt(LK_WARNING, LocalisedText("File \"%s\" ignored. It is already in the titleset."),
                {FileNamePart(name)});
      continue;
    }
    if (AsciiLower(fs::path(name).extension().string()) == ".vob") {
      const std::string candidate = FileNamePart(VobIfoCandidate(name));
      if (auto ifo = FindFileNoCase(fs::path(name).parent_path().string(), candidate)) {
        TPromptAnswer a = prompt_.Ask(VobToIfoQuestion(FileNamePart(name), FileNamePart(*ifo)));
        // Cancel drops this one file and the loop goes on. An answer other than yes or cancel
        // keeps the VOB itself.
        if (a == PA_CANCEL) continue;
        if (a == PA_YES) name = *ifo;
      }
    }

    // Checked after the possible swap, so it is the file to be opened that gets tested.
    if (const std::string problem = SourceFileProblem(name); !problem.empty()) {
      result.problem = true;
      LogAddText(LK_WARNING, problem);
      continue;
    }

    std::unique_ptr<TAv_input_file> source;
    try {
      bool opened = false;
      if (Probed)
        if (auto it = Probed->find(name); it != Probed->end()) {
          // The probed source is moved out and its entry erased, so it serves one add. A name that
          // was not probed, such as an IFO just swapped in, is opened below.
          source = std::move(it->second.file);
          opened = it->second.opened;
          Probed->erase(it);
        }
      if (!source) {
        source = std::make_unique<TAv_input_file>(nullptr);
        opened = OpenSource(*source, name);
      }
      if (!opened) {
        result.problem = true;
        LogAddFmt(LK_WARNING, LocalisedText("File \"%s\" ignored. Unknown file format."), {name});
        continue;
      }
      if (!source->have_selectable_video()) {
        result.problem = true;
        std::string format = source->file_iformat() ? source->file_iformat()->name : "?";
        LogAddFmt(LK_WARNING, LocalisedText("[%s] File \"%s\" ignored. There is no decodable video stream."),
                  {format, name});
        continue;
      }
      // A refusal here is logged by the check but does not set problem, so on its own it brings up
      // no warning box.
      if (!CheckInputFileDuration(*source)) continue;
      // This is a warning only: an incomplete DVD video is still added with what could be read.
      if (const auto* dvd = dynamic_cast<const TDvdDemuxer*>(source->own_demuxer()); dvd && dvd->incomplete())
        LogAddFmt(LK_WARNING, LocalisedText("The video \"%s\" is incomplete. Expected duration %s, got %s"),
                  {FileNamePart(name), ClockText(dvd->expected_duration()),
                   ClockText(source->context() ? source->context()->duration : 0)});

      for (int i = 0; i < source->File_Cluster.Count(); ++i)
        taken.insert(source->File_Cluster.Files(i)->GetFileName());
      taken.insert(name);
      // Read before Add, which makes the count non-zero. Only the first titleset names the project
      // and sets its encoder preset and target size.
      const bool wasEmpty = project_.Count() == 0;
      auto* ts = dynamic_cast<Tinput_titleset*>(project_.Add());
      AddFileToTitleSet(*ts, *source, 0, 0);
      if (wasEmpty) {
        std::string pn = LocalisedText(settings_.Gen_Default_Project_Name);
        if (pn.empty()) pn = fs::path(name).stem().string();
        project_.SetProject_Name(pn);
        // Cleared after SetProject_Name, so that the name given here does not count as changed.
        project_.project_name_changed = false;
        project_.video_encoder_preset = settings_.Enc_video_preset;
        project_.target_size_mb = settings_.Enc_target_size;
      }
      ++result.added;
    } catch (const std::exception& e) {
      // The failure is caught inside the loop, so one bad file does not stop the names after it.
      result.problem = true;
      LogAddFmt(LK_ERROR, "Exception %s", {std::string(e.what())});
      LogAddFmt(LK_WARNING, LocalisedText("File \"%s\" ignored. Unrecoverable error while reading."), {name});
    }
  }
  // One box covers the whole list. It comes after the loop so that the log saved for it already
  // holds the line for each problem.
  if (result.problem) {
    TPromptQuestion q;
    q.id = "add_problem";
    q.kind = TPromptKind::Warning;
    q.title = "QuivandaDVD";
    q.text = LocalisedText("One or more files can't be converted.") + "\r\n" +
             LocalisedText("See the log for more details.");
    if (const std::string log = SavedLogFile(); !log.empty()) q.text += "\r\n" + log;
    prompt_.Ask(q);
  }
  return result;
}

} // namespace qv
