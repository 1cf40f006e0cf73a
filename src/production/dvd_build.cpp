#include "production/dvd_build.h"

#include "foundation/clock_text.h"
#include "foundation/file_cluster.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/standard_folders.h"
#include "platform/file_replace.h"
#include "production/av_converter.h"
#include "production/encoder_post_box.h"
#include "production/menu_builder.h"
#include "production/menu_snapshot.h"
#include "production/mux_title_set.h"
#include "production/video_frame_encoder.h"
#include "project/dvd_project.h"
#include "project/image_processing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qv {

namespace {

// The menus' own sound follows the title's first audio track, except DTS: FFmpeg's DTS encoder
// is experimental, so a title that keeps its DTS gets AC-3 menus, which every disc allows.
AVCodecID MenuAudioCodec(const TConversionTitleSet& ts)
{
  if (ts.audio.empty()) return AV_CODEC_ID_NONE;
  const AVCodecID codec = ts.audio.front().codec;
  return codec == AV_CODEC_ID_DTS ? AV_CODEC_ID_AC3 : codec;
}

} // namespace

TFrameRateChoice ChooseFrameDivisor(double sourceRate, bool pal)
{
  TFrameRateChoice c;
  double ratio = pal ? sourceRate / 25.0 : sourceRate * 1001.0 / 30000.0;
  c.divisor = std::max(1, static_cast<int>(std::trunc(ratio + 0.1)));
  c.adjusted = sourceRate / c.divisor;
  c.pulldown_denied =
      pal ? (c.adjusted < 16.5 || c.adjusted >= 25.0) : (c.adjusted < 19.5 || c.adjusted >= 29.97);
  return c;
}

void ReturnFreedMemory()
{
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

std::string RunFileFolder()
{
  std::string base = LogStateFolder();
  std::error_code ec;
  if (base.empty()) base = std::filesystem::temp_directory_path(ec).string();
  const std::string folder = base + "/qel";
  std::filesystem::create_directories(folder, ec);
  return folder;
}

std::string EngineLogPath()
{
  return RunFileFolder() + "/engine.log";
}

std::string MultipassStatsPath()
{
  return RunFileFolder() + "/multipass_stats_" + std::to_string(::getpid()) + ".log";
}

namespace {

// The statistics file this process made last, as it was when it took its name; its name is
// the process's own, so one record serves every conversion of the process.
std::mutex statsLock;
std::optional<struct stat> statsMade;

// Removes the statistics file once the passes are over: only the file the first pass made.
void removeMultipassStats()
{
  std::lock_guard hold(statsLock);
  if (statsMade) RemoveIfSame(MultipassStatsPath(), *statsMade);
  statsMade.reset();
}

} // namespace

bool CommitMultipassStats(ReplacingFile& stats)
{
  struct stat made
  {
  };
  if (!stats.Commit(&made)) return false;
  std::lock_guard hold(statsLock);
  statsMade = made;
  return true;
}

} // namespace qv

// ---- the build ----

namespace qv {

namespace {

std::int64_t tickMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string hms(std::int64_t ms)
{
  std::int64_t s = ms / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return text;
}

// A title set that failed leaves no half-written VOB files behind: a full disk gets its
// space back, and nothing looks like a finished title.
void removeTitleOutput(const std::string& folder, int titleSet)
{
  TFileCluster cluster;
  cluster.SetPath(folder);
  cluster.BuildVobWriterCluster(titleSet, false);
  cluster.Delete();
}

// The title sets from index first to the end, which the full disc leaves out.
void logSkippedTitleSets(int first, int count)
{
  std::string skipped;
  for (int k = first; k < count; ++k)
    skipped += (skipped.empty() ? "" : ", ") + std::to_string(k + 1);
  LogAddFmt(LK_WARNING, "No space left on the disc: title sets %s are not built", {skipped});
}

void logMuxBuffers(const tmux_titleset& mux)
{
  if (mux.overflow_count > 0)
    LogAddFmt(mux.overflow_count > 50 || mux.overflow_peak > 30000 ? LK_WARNING : LK_INFO,
              "P-SDT buffer overflow %d times, %d bytes peak", {mux.overflow_count, mux.overflow_peak});
  if (mux.underflow_count > 0)
    LogAddFmt(mux.underflow_count > 50 || mux.underflow_peak > 30000 ? LK_WARNING : LK_INFO,
              "P-SDT buffer Underflow %d times, %d bytes peak", {mux.underflow_count, mux.underflow_peak});
}

void logGeneratedDuration(std::int64_t made, std::int64_t expected)
{
  LogAddFmt(LK_INFO, "Generated duration %.2f sec., expected %.2f sec.", {made / 1e6, expected / 1e6});
  double ratio = expected ? double(made) / double(expected) : 1.0;
  if (ratio < 0.9 || ratio > 1.1)
    LogAdd(LK_WARNING, "Estimated Duration of the video was inaccurate. Output size may greatly differ from "
                       "target size.");
}

} // namespace

bool AvConverter::prepare_conversion()
{
  FIFO_Builder.Auto_Play = play_options.auto_play;
  FIFO_Builder.Loop_Playback = play_options.loop_playback;
  FIFO_Builder.Link_Title = play_options.sequential_play;
  FIFO_Builder.Direct_play_titles = play_options.direct_tt_play;
  FIFO_Builder.Title_Menu_After_Playback = play_options.title_menu_return;
  if (!prepareMenus()) {
    if (stages) stages->CloseInputs(*this);
    return false;
  }
  if (titlesets.empty() || !stages) {
    if (stages) stages->CloseInputs(*this);
    if (!stages) LogAdd(LK_ERROR, "No encoder is available for the conversion");
    return false;
  }
  for (int i = 0; i < static_cast<int>(titlesets.size()); ++i) {
    std::string failed;
    if (titlesets[std::size_t(i)].files.empty() || !stages->ReopenInputs(*this, i, failed)) {
      if (titlesets[std::size_t(i)].files.empty()) failed = titlesets[std::size_t(i)].name;
      LogAddFmt(LK_ERROR, "File \"%s\" failed to re-open. Can't continue", {failed});
      stages->CloseInputs(*this);
      return false;
    }
    // Checked now so that a missing file stops the build before anything is written; each
    // title set opens its inputs again when its turn comes.
    stages->ReleaseInputs(*this, i);
  }
  return true;
}

bool AvConverter::menusWanted() const
{
  // Title sets handed over without their project have no menus to build.
  return !FInput_TitleSets->menu_template.Empty() && FInput_TitleSets->Count() == int(titlesets.size());
}

bool AvConverter::prepareMenus()
{
  FBG_Snaps->Clear();
  Title_Menu_Duration = 0;
  if (!menusWanted()) return true;
  Tinput_titlesets& project = *FInput_TitleSets;
  TMenu_Template& tmpl = project.menu_template;
  FAME->TypeSettings.Assign(tmpl.TypeSettings);
  FBG_Snaps->Assign(project.snaps);
  if (!tmpl.LoadFromFile(false)) {
    Fail(SafeFormat(LocalisedText("Menu template \"%s\" cannot be read: the menus cannot be built"),
                    {tmpl.file_name}));
    return false;
  }
  tmpl.Select_Locale();
  const std::string folder = FWorking_folder + "MENU_SNAPS";
  for (int i = 0; i < project.Count(); ++i) {
    Tinput_titleset& ts = *project.Segment(i);
    TConversionTitleSet& plan = titlesets[std::size_t(i)];
    // Fresh writers each build: they redirect this build's copy of the customizers.
    plan.video_snaps = std::make_shared<TVideo_Snap_writers>();
    plan.audio_snaps = std::make_shared<Taudio_snap_writers>();
    SetSnapFolder(plan.video_snaps.get(), plan.audio_snaps.get(), folder);
    for (int c = 0; c < ts.Chapters.Count(); ++c)
      plan.video_snaps->add_snap(*ts.Chapters.Chapter(c));
    if (ts.title_menu && ts.title_menu->have_bg) {
      plan.video_snaps->add_snap(*ts.title_menu);
      FBG_Snaps->Add()->Assign(*ts.title_menu);
    }
    for (int k = 0; k < ts.snaps.Count(); ++k)
      plan.video_snaps->add_snap(*ts.snaps.customizers(k));
    for (int k = 0; k < ts.snaps.Count(); ++k)
      if (ts.snaps.customizers(k)->Location == ML_AUDIO_BULLET)
        plan.audio_snaps->add_snap(*ts.snaps.customizers(k));
    plan.video_snaps->Cleanup();
    plan.audio_snaps->Cleanup();
    plan.duration += ts.estimate_menu_duration(tmpl);
  }
  FBG_Snaps->Cleanup();
  Title_Menu_Duration = tmpl.Estimate_VMG_menus_duration(project.Count());
  return true;
}

void AvConverter::setUpMenuBuilder(const TConversionTitleSet& ts, int startingPgc)
{
  if (const TImageProcessing* vp = ts.PictureSettings(0)) {
    FAME->Scaler_type = vp->scaler;
    FAME->Scaler_MaxThreads = vp->Getmax_threads();
  }
  FAME->SetPreviewPostBox(FPostBox);
  if (FPostBox) FPostBox->Flush(true);
  FAME->OnConversionDetails = OnMenuConversionDetails;
  FAME->OnConversionProgress = OnMenuConversionProgress;
  FAME->SetStarting_PGC(startingPgc);
  FAME->menu_audio_codec = MenuAudioCodec(ts);
}

tmux_titleset& AvConverter::provideMenuDomain(int number, const TConversionTitleSet& ts)
{
  tmux_titleset& mux = *FIFO_Builder.provide_titleset(number, true);
  mux.set_Pal(ts.pal);
  mux.display_mode = ts.wide ? DVDDM_WIDE_AUTO_LETTERBOXED : DVDDM_NARROW;
  mux.resolution_code = ORM_FULL_D1;
  mux.set_path(FIFO_Builder.IFO_Path + "/");
  return mux;
}

void AvConverter::menuFailed(const std::string& message)
{
  // A cancel stops the builder too; that is no failure of the menus.
  if (Cancel_state() == CANCEL_NONE) Fail(message);
}

namespace {

// The chapters a title ended before it could start them: the disc has no place for them, and
// the user is told which and why.
void LogChaptersLeftOut(const TChapter_collection& chapters, const tmux_titleset& titles, int number)
{
  const int started = std::min(titles.Build_Cell_List(nullptr, nullptr), chapters.Count());
  for (int k = std::max(started, 1); k < chapters.Count(); ++k) {
    const std::int64_t ms = chapters.Chapter(k)->start_pts() / 1000;
    LogAddFmt(LK_WARNING,
              "Titleset %d: chapter %d at %s is not on the disc: a chapter starts at a key picture, and the "
              "title has none after it.",
              {number, k + 1, ClockTextMs(ms)});
  }
}

} // namespace

bool AvConverter::buildTitleSetMenus(int i, std::int64_t& sectorBytes, std::int64_t& generated)
{
  const TConversionTitleSet& plan = titlesets[std::size_t(i)];
  Tinput_titleset& ts = *FInput_TitleSets->Segment(i);
  const TMenu_Template& tmpl = FInput_TitleSets->menu_template;
  try {
    DoMenuConversionStart();
    FAME->Clear();
    tmux_titleset& mux = provideMenuDomain(i + 1, plan);
    FAME->mux = &mux;
    setUpMenuBuilder(plan, 3);
    FAME->BuildTransition(tmpl);
    std::vector<std::string> audio, subtitles;
    for (int k = 0; k < ts.output.audio.Count(); ++k)
      audio.push_back(ts.output.audio.Streams(k)->thumb_label);
    for (int k = 0; k < ts.output.subtitle.Count(); ++k)
      subtitles.push_back(ts.output.subtitle.Streams(k)->thumb_label);
    FAME->BuildAudioSttMenu(tmpl, ts.snaps, audio, subtitles, false);
    // Chapter buttons for the chapters the titles really hold.
    if (const tmux_titleset* titles = FIFO_Builder.title_titleset(i + 1))
      TAdvanced_menu_encoder::MarkStartedChapters(ts.Chapters, *titles);
    FAME->BuildChapterMenu(tmpl, ts.snaps, ts.Chapters);
    FAME->BuildRootMenu(tmpl, ts.snaps, FInput_TitleSets->title_menu_if_need && titlesets.size() == 1);
    const bool ok = encodeMenus(generated);
    if (plan.video_snaps) plan.video_snaps->delete_snap_files(false);
    if (plan.audio_snaps) plan.audio_snaps->delete_snap_files(false);
    sectorBytes += std::int64_t(mux.video_sector_count) * 2048;
    DoMenuConversionEnd();
    if (!ok) menuFailed(SafeFormat(LocalisedText("The menus of title set %d could not be built"), {i + 1}));
  } catch (const std::exception& e) {
    Fail();
    LogAddFmt(LK_ERROR, "Exception %s [%s] raised when building menu",
              {std::string("std::exception"), std::string(e.what())});
    if (FFailure_message.empty()) FFailure_message = e.what();
  }
  return Cancel_state() == CANCEL_NONE;
}

bool AvConverter::encodeMenus(std::int64_t& generated)
{
  FAME->Setvideo_bit_rate(video_bit_rate());
  FAME->Setvideo_rc_min_rate(video_rc_min_rate());
  FAME->Setvideo_rc_max_rate(video_rc_max_rate());
  FAME->Setvideo_qmin(video_qmin());
  FAME->generated_duration = 0;
  // The builder forgets a cancel that came before it started encoding.
  const bool ok = Cancel_state() == CANCEL_NONE && stages->BuildMenuVobs(*this, *FAME);
  generated += FAME->generated_duration;
  return ok;
}

bool AvConverter::buildTitleMenu(std::int64_t D, std::int64_t S, int built, std::int64_t& generated)
{
  try {
    // A full disc ends the build early: the title menu offers only the title sets it holds.
    for (int k = FInput_TitleSets->Count() - 1; k >= built; --k)
      FInput_TitleSets->Delete(k);
    for (int k = FBG_Snaps->Count() - 1; k >= 0; --k)
      if (FBG_Snaps->customizers(k)->Location == ML_PLAY_EPISODE && FBG_Snaps->customizers(k)->param >= built)
        FBG_Snaps->Delete(k);
    DoMenuConversionStart();
    if (D == 0) D = Title_Menu_Duration;
    Setvideo_bit_rate(TitleMenuBitRateRequest(D, S));
    const TConversionTitleSet& last = Fcurrent_ts ? *Fcurrent_ts : titlesets.front();
    tmux_titleset& mux = provideMenuDomain(0, last);
    FAME->Clear();
    // One title set needs no title menu when the user said so: its root menu is the disc's.
    if (built >= 2 || !FInput_TitleSets->title_menu_if_need) {
      FAME->mux = &mux;
      setUpMenuBuilder(last, 4);
      // The title menu's sound follows the first title.
      FAME->menu_audio_codec = MenuAudioCodec(titlesets.front());
      FAME->BuildTitleMenu(FInput_TitleSets->menu_template, *FBG_Snaps, *FInput_TitleSets);
      const bool ok = encodeMenus(generated);
      for (auto& t : titlesets) {
        if (t.video_snaps) t.video_snaps->delete_snap_files(true);
        if (t.audio_snaps) t.audio_snaps->delete_snap_files(true);
      }
      if (!ok) menuFailed("The title menu could not be built");
    }
    DoMenuConversionEnd();
  } catch (const std::exception& e) {
    Fail();
    LogAddFmt(LK_ERROR, "Exception %s [%s] raised when building title menu",
              {std::string("std::exception"), std::string(e.what())});
    if (FFailure_message.empty()) FFailure_message = e.what();
    return false;
  }
  return Cancel_state() == CANCEL_NONE;
}

tmux_titleset& AvConverter::startTitleSet(int i, const TConversionTitleSet& ts, std::int64_t D,
                                          std::int64_t S)
{
  const std::int64_t request = TitlesetBitRateRequest(D, S);
  Setvideo_bit_rate(request);
  Fmax_bitrate_reached = std::int64_t(video_bit_rate()) < request - 1;

  FCurrent_input_file_progress = 0;
  FCurrent_input_file_size = ts.physical_size;
  tmux_titleset& mux = *FIFO_Builder.provide_titleset(i + 1, false);
  mux.default_audio = static_cast<std::uint8_t>(ts.default_audio);
  mux.default_subtitle = static_cast<std::uint8_t>(ts.default_subtitle);
  mux.display_mode = ts.wide ? DVDDM_WIDE_AUTO_LETTERBOXED : DVDDM_NARROW;
  mux.resolution_code = ts.resolution;
  auto choice = ChooseFrameDivisor(ts.source_frame_rate, ts.pal);
  FPulldown_denied = choice.pulldown_denied;
  mux.set_frame_rate(ts.pal ? 25 : 30);
  mux.set_path(FIFO_Builder.IFO_Path + "/");
  notify(OnInputFileChange);
  return mux;
}

bool AvConverter::reopenInputs(int i)
{
  if (std::string failed; !stages->ReopenInputs(*this, i, failed)) {
    LogAddFmt(LK_ERROR, "File \"%s\" failed to re-open. Can't continue", {failed});
    Fail();
    return false;
  }
  return true;
}

bool AvConverter::encodePasses(int i, const TConversionTitleSet& ts, tmux_titleset& mux, int& result)
{
  auto pass = [&](int number) {
    FPass_number = number;
    if (!stages->OpenOutput(*this, i, number, mux)) {
      Fail();
      return false;
    }
    try {
      result = stages->TranscodeTitle(*this, i, number);
    } catch (const EVideoEncodeError& e) {
      // What stopped the encoder is what the user is told.
      Fail(e.what());
      result = -1;
    }
    return true;
  };
  if (ts.pass_count <= 1) return pass(0);
  bool opened = pass(1);
  if (opened && Cancel_state() == CANCEL_NONE && result == 0 && reopenInputs(i)) opened = pass(2);
  removeMultipassStats();
  return opened;
}

// Logs the buffers and the chapters left out of title set i, frees its inputs and builds its
// menus; made: the duration it generated. False when its menus were not built.
bool AvConverter::closeTitleSet(int i, tmux_titleset& mux, std::int64_t& sectorBytes, std::int64_t& made)
{
  logMuxBuffers(mux);
  if (i < FInput_TitleSets->Count()) LogChaptersLeftOut(FInput_TitleSets->Segment(i)->Chapters, mux, i + 1);

  made = stages->GeneratedDuration(*this, i);
  stages->ReleaseInputs(*this, i);
  ReturnFreedMemory();
  if (menusWanted()) {
    const bool built = buildTitleSetMenus(i, sectorBytes, made);
    ReturnFreedMemory();
    if (!built) return false;
  }
  return true;
}

void AvConverter::encodeTitleSets(std::int64_t& generated, int& result, std::int64_t& D, std::int64_t& S,
                                  int& encoded)
{
  D = Total_Duration(true);
  S = size_left_for_video();
  int count = static_cast<int>(titlesets.size());
  encoded = 0;
  for (int i = 0; i < count; ++i) {
    if (!outputFolderHeld()) {
      result = -1;
      break;
    }
    const TConversionTitleSet& ts = titlesets[std::size_t(i)];
    Fcurrent_ts = &ts;
    Fcurrent_index = i;
    std::int64_t sectorBytes = 0;
    if (D == 0) D = ts.duration;
    tmux_titleset& mux = startTitleSet(i, ts, D, S);
    if (!reopenInputs(i)) {
      result = -1;
      break;
    }
    const bool opened = encodePasses(i, ts, mux, result);
    FPass_number = 0;
    CloseSnaps(ts.video_snaps.get(), ts.audio_snaps.get());
    if (!outputFolderHeld()) result = -1;
    if (Cancel_state() == CANCEL_FAILURE || (result != 0 && Cancel_state() == CANCEL_NONE))
      removeTitleOutput(mux.path(), i + 1);
    if (!opened) break;
    sectorBytes += std::int64_t(mux.video_sector_count) * 2048;
    if (result != 0 || Cancel_state() != CANCEL_NONE) break;
    ++encoded;
    std::int64_t made = 0;
    if (!closeTitleSet(i, mux, sectorBytes, made)) break;

    FCurrent_Input_file_start += FCurrent_input_file_size;
    S -= sectorBytes;
    generated += made;
    logGeneratedDuration(made, ts.duration);
    D -= ts.duration;
    if (S < 0) {
      // The disc is full: what is left is not built, and nothing may point at it.
      if (i + 1 < count) logSkippedTitleSets(i + 1, count);
      break;
    }
    if (D < 0) D = 0;
  }
  // Only what was encoded gets navigation.
  for (int k = encoded + 1; k <= count; ++k)
    FIFO_Builder.remove_titleset(k);
}

bool AvConverter::Build_DVD_sync()
{
  if (FConverting) return false;
  std::int64_t start = tickMs();
  std::int64_t generated = 0;
  // A cancel that comes while preparing stands; an earlier build's outcome does not.
  SetCancel_state(CANCEL_NONE);
  FFailure_message.clear();
  if (FLog_Engine_Messages) SaveEngineLog(EngineLogPath());
  DoConversionStart();
  // Taken by the caller once it checked the folder, else here; a build that removed its
  // snapshot folder takes them all again.
  if (const std::string why = outputFolderTaken() ? std::string() : TakeOutputFolder(); !why.empty()) {
    Fail(why);
    DoConversionEnd();
    return false;
  }
  if (!prepare_conversion()) {
    Fail();
    DoConversionEnd();
    return false;
  }
  cnv_total_file_size = physical_file_size();
  FCurrent_Input_file_start = 0;
  int result = -1;
  if (FPostBox) FPostBox->post_begin();
  std::int64_t D = 0, S = 0;
  int encoded = 0;
  encodeTitleSets(generated, result, D, S, encoded);
  stages->CloseInputs(*this);

  bool ok = result == 0 && Cancel_state() == CANCEL_NONE;
  if (ok && menusWanted()) ok = buildTitleMenu(D, S, encoded, generated);
  if (!ok) {
    outputFolderHeld(); // names the cause when the folder went
    Fail();
  } else {
    try {
      removeSnapFolder();
      ok = outputFolderHeld() && FIFO_Builder.Build_IFO() && outputFolderHeld();
    } catch (const std::exception& e) {
      ok = false;
      Fail();
      LogAddFmt(LK_ERROR, "Exception %s [%s] raised when building IFO's",
                {std::string("std::exception"), std::string(e.what())});
      outputFolderHeld();
    }
  }
  if (ok) {
    std::int64_t elapsed = tickMs() - start;
    LogAddFmt(LK_INFO, "DVD duration (incl. menus) %s (~ %d sec.) - rendering time %s",
              {hms(generated / 1000), generated / 1000000, hms(elapsed)});
    if (elapsed > 0)
      LogAddFmt(LK_INFO, "Rendering rate: %.2f x Realtime", {(generated / 1000.0) / double(elapsed)});
  }
  if (FLog_Engine_Messages) SaveEngineLog(EngineLogPath());
  if (FPostBox) FPostBox->post_end(kPostEnded);
  DoConversionEnd();
  return ok;
}

} // namespace qv
