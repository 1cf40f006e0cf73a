// Subtitle files joining a titleset: those lying beside a video whose names contain the
// video's name, and those the user adds to a titleset by hand.
#include "app/add_media.h"

#include "foundation/log.h"
#include "project/dvd_project.h"
#include "project/settings.h"
#include "subtitles/subtitle_registry.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace qv {

// Works from the first file of the owner's cluster, or from its own file name when the cluster is
// empty, and returns how many subtitle files joined. A candidate that AddSttFromfile turns down is
// not counted, and the rest are still tried.
int TAddMediaEngine::AutoAddSubtitles(Tinput_file& owner)
{
  const std::string video =
      owner.File_Cluster.Count() > 0 ? owner.File_Cluster.Files(0)->GetFileName() : owner.file_name;
  if (video.empty()) return 0;
  const fs::path folder = fs::path(video).parent_path();
  const std::string video_name = fs::path(video).filename().string();

  // Sorted, so that the queues come out the same whatever order the folder lists them in.
  std::vector<std::string> candidates;
  // With an error code the listing does not throw: a folder that cannot be read ends the loop, and
  // the names gathered so far are still added.
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Kept apart from ec, so that one entry whose type cannot be read does not end the whole
    // listing.
    std::error_code e2;
    if (it->is_directory(e2)) continue;
    if (SubtitleNameMatches(video_name, it->path().filename().string()))
      candidates.push_back(it->path().string());
  }
  std::sort(candidates.begin(), candidates.end());

  int added = 0;
  for (const auto& c : candidates)
    if (AddSttFromfile(owner, c)) ++added;
  return added;
}

Tinput_file* TAddMediaEngine::AddSttFromfile(Tinput_file& owner, const std::string& fic)
{
  Tinput_titleset* ts = owner.Owner_segment();
  if (!ts) return nullptr;
  const TTypeSettingEntry* style = settings_.Stt_TypeSettings.GetDefaultSetting();
  // Without a default type setting, code page 0 is passed.
  auto stt = TSubtitleCollection::Instance().Get_Instance(fic, settings_.Stt_default_language,
                                                          style ? style->CodePage : 0, nullptr, nullptr);
  if (!stt) return nullptr;
  const std::string name_part = fs::path(fic).filename().string();
  // A missing code page only logs a warning; the file still joins.
  for (int i = 0; i < stt->TypeSettings.Count(); ++i)
    if (const TTypeSettingEntry* s = stt->TypeSettings.Settings(i); s && !CodePageAvailable(s->CodePage))
      LogAdd(LK_WARNING, CodePageWarning(name_part, s->CodePage));
  // The subtitle gets a queue ID from the owner and the owner's own position within its queue.
  return AddSttToTitleSet(*ts, *stt, owner.Next_Queue_ID(), owner.Queue_Pos());
}

// Checks the queue before adding, so a refusal leaves the titleset as it was. For queue_pos 2, a
// file found at position 1 of the same queue must be a subtitle with the same base stream count;
// finding none there is accepted.
Tinput_file* TAddMediaEngine::AddSttToTitleSet(Tinput_titleset& ts, const TAbstractSubtitleFile& stt,
                                               int queue_id, int queue_pos)
{
  // A file that follows another in its queue continues that file's tracks.
  if (queue_pos > 0)
    if (const TBase_av_file* before = ts.FileSet.av_file_at_posid(queue_pos - 1, queue_id))
      if (before->av_file_type != AVF_SUBTITLE || before->base_stream_count() != stt.base_stream_count())
        return nullptr;
  auto* file = dynamic_cast<Tinput_file*>(ts.FileSet.Add());
  if (!file) return nullptr;
  file->Assign(stt);
  file->SetQueue_Pos(queue_pos);
  file->Queue_ID = queue_id;
  if (stt.Text_Format()) file->TypeSettings.override_duplicates(settings_.Stt_TypeSettings);
  return file;
}

// Returns the names without a subtitle extension, in their given order, for the caller to handle.
// Subtitles that fail are logged, not returned.
std::vector<std::string> TAddMediaEngine::AddSubtitlesToTitleSet(Tinput_titleset& ts,
                                                                 const std::vector<std::string>& names)
{
  std::vector<std::string> rest;
  // The titleset's first file acts as owner for each subtitle; in an empty titleset none can be
  // added.
  Tinput_file* first = ts.FileSet.Count() > 0 ? ts.FileSet.Files(0) : nullptr;
  for (const auto& n : names) {
    if (!ExtensionHasKind(n, MK_SUBTITLE)) {
      rest.push_back(n);
      continue;
    }
    if (first && AddSttFromfile(*first, n))
      ts.FileSet.map_dvd_output();
    else
      LogAddFmt(LK_WARNING, LocalisedText("Subtitle track not added, file \"%s\" is invalid."),
                {fs::path(n).filename().string()});
  }
  return rest;
}

} // namespace qv
