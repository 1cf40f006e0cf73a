// The titleset report of the log: what the build converts of each titleset, its sources and
// their streams, as the build begins it.
#include "app/main_job_state.h"

#include "foundation/file_cluster.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "input/av_input_file.h"
#include "input/dvd_demuxer.h"
#include "production/av_converter.h"
#include "production/menu_snapshot.h"
#include "project/dvd_project.h"
#include "project/language_names.h"

#include <memory>

namespace qv {

namespace {

// Media types of the codec library beside video, audio and subtitles.
constexpr int kMediaData = 2, kMediaAttachment = 4, kMediaTypeCount = 5;

// One line of the titleset report, its text as given.
void ReportLine(const char* text, FormatArgs args)
{
  LogAddFmt(LK_INFO, text, args);
}

// One line for the stream s (0-based) of a source, by its kind and its state.
void ReportStream(const Tinput_stream* st, int s)
{
  // By the stream's state: unsupported, left out by the user, copied, no room for another
  // source's stream, converted.
  static const char* videoLines[] = {
      "VIDEO Stream #%d [REMOVED (unsupported)]: %s, %.2f FPS",
      "VIDEO Stream #%d [REMOVED (user request)]: %s, %.2f FPS", "VIDEO Stream #%d [RAW COPY]: %s, %.2f FPS",
      "VIDEO Stream #%d [REMOVED (1 source allowed)]: %s, %.2f FPS", "VIDEO Stream #%d : %s, %.2f FPS"};
  static const char* audioLines[] = {
      "AUDIO Stream #%d [REMOVED (unsupported)]: %s", "AUDIO Stream #%d [REMOVED (user request)]: %s",
      "AUDIO Stream #%d [RAW COPY]: %s", "AUDIO Stream #%d [REMOVED (1 source allowed)]: %s",
      "AUDIO Stream #%d : %s"};
  static const char* subtitleLines[] = {
      "SUBTITLE Stream #%d [REMOVED (unsupported)]: %s", "SUBTITLE Stream #%d [REMOVED (user request)]: %s",
      "SUBTITLE Stream #%d [RAW COPY]: %s", "SUBTITLE Stream #%d [REMOVED (1 source allowed)]: %s",
      "SUBTITLE Stream #%d : %s"};
  // The other kinds of stream a container holds, by the codec library's media type
  // (data 2, attachment 4, the count of types 5), whatever their state.
  static const char* otherLines[] = {"DATA Stream #%d : %s", "ATTACHMENT #%d : %s", "NB Stream #%d : %s",
                                     "UNKNOWN Stream #%d : %s"};
  const int state = st->Unsupported ? 0 : st->Discard ? 1 : st->Copy ? 2 : st->is_discarded() ? 3 : 4;
  // Its kind and its language in the language the log is written in.
  const std::string description = LocalisedStreamDescription(st->language, st->description);
  switch (st->st_stream_type) {
  case kMediaVideo:
    ReportLine(videoLines[state], {s + 1, description, st->frame_rate});
    break;
  case kMediaAudio:
    ReportLine(audioLines[state], {s + 1, description});
    break;
  case kMediaSubtitle:
    ReportLine(subtitleLines[state], {s + 1, description});
    break;
  case kMediaData:
    ReportLine(otherLines[0], {s + 1, description});
    break;
  case kMediaAttachment:
    ReportLine(otherLines[1], {s + 1, st->description});
    break;
  case kMediaTypeCount:
    ReportLine(otherLines[2], {s + 1, st->description});
    break;
  default:
    ReportLine(otherLines[3], {s + 1, st->description});
  }
}

// The source file f (0-based) of a titleset: the files it reads, its kind and its streams.
void ReportSourceFile(Tinput_file* file, int f)
{
  static const char* kinds[] = {"Audio/Video file with %d stream(s) - Playback order:%d - Queue:%d",
                                "Video file with %d stream(s) - Playback order:%d - Queue:%d",
                                "Audio file with %d stream(s) - Playback order:%d - Queue:%d",
                                "Subtitle file with %d stream(s) - Playback order:%d - Queue:%d",
                                "Unknown file with %d stream(s) - Playback order:%d - Queue:%d"};
  LogAddFmt(LK_DECORATION, "*********** Source file #%d BEGIN DETAILS ***********", {f + 1});
  if (file->File_Cluster.Count() > 0)
    LogAddFmt(LK_INFO, "Logical file: %s - %d file(s) %s",
              {file->File_Cluster.Files(0)->GetFileName(), file->File_Cluster.Count(),
               ByteSizeToMBStr(file->File_Cluster.GetSize())});
  // A DVD source reads other files than the one named (its IFO): the VOB set.
  std::unique_ptr<TFileCluster> vobs;
  const TFileCluster* physical = nullptr;
  if (auto* av = dynamic_cast<TAv_input_file*>(file); av && av->physical_file_cluster().Count() > 0) {
    physical = &av->physical_file_cluster();
  } else if (file->file_type == kDvdFormatName && file->File_Cluster.Count() > 0) {
    const TDvdDomain domain = DvdDomainOf(file->File_Cluster.Files(0)->GetFileName(), false);
    vobs = TFileCluster::CreateVobSetReaderCluster(domain.ifo_path, domain.menu);
    physical = vobs.get();
  }
  if (physical && physical->Count() > 0 &&
      (physical->Count() != file->File_Cluster.Count() ||
       physical->Files(0)->GetFileName() != file->File_Cluster.Files(0)->GetFileName()))
    LogAddFmt(LK_INFO, "Physical file: %s - %d file(s) %s",
              {physical->Files(0)->GetFileName(), physical->Count(), ByteSizeToMBStr(physical->GetSize())});
  const int kind = int(file->av_file_type);
  ReportLine(kinds[kind >= 0 && kind < 4 ? kind : 4],
             {file->streams.Count(), file->Queue_Pos() + 1, file->Queue_ID});
  for (int s = 0; s < file->streams.Count(); ++s)
    ReportStream(file->streams.segment_stream(s), s);
  LogAddFmt(LK_DECORATION, "************ Source file #%d END DETAILS ************", {f + 1});
}

} // namespace

void TMainJob::Impl::LogTitlesetReport(AvConverter& c)
{
  const int i = c.Current_Ts_Index();
  Tinput_titlesets& converted = Converted();
  if (i < 0 || i >= converted.Count()) return;
  const Tinput_titleset& ts = *converted.Segment(i);
  LogAdd(LK_DECORATION, "*");
  LogAddFmt(LK_DECORATION, "======================= TITLESET #%d =======================", {i + 1});
  LogAdd(LK_DECORATION, "*");
  LogAddFmt(LK_INFO, "OUTPUT ==> Resolution: %s [%d*%d], Format: %s, Aspect ratio: %s",
            {ts.output_resolution_name(), ts.width(), ts.height(), std::string(ts.Pal() ? "PAL" : "NTSC"),
             std::string(ts.Wide() ? "16:9" : "4:3")});
  LogAddFmt(LK_INFO, "Video bitrate %d/%d/%d Kbps (min/avg/max)",
            {c.video_rc_min_rate() / 1000, c.video_bit_rate() / 1000, c.video_rc_max_rate() / 1000});
  if (c.max_bitrate_reached())
    LogAdd(LK_INFO,
           "Video bitrate has been set to the maximum the DVD-Video standard allows. Target size may not "
           "be reached.");
  for (int f = 0; f < ts.FileSet.Count(); ++f)
    ReportSourceFile(ts.FileSet.Files(f), f);
  // The pictures the chapter and title menus will show are kept in the working folder
  // until the menus are made.
  const TConversionTitleSet* plan = c.Current_Ts();
  const std::int64_t snaps = plan && plan->video_snaps ? plan->video_snaps->temp_space_needed(ts.Pal()) : 0;
  LogAddFmt(LK_INFO, "Chapter sequences require %s temp space", {ByteSizeToMBStr(snaps)});
}

} // namespace qv
