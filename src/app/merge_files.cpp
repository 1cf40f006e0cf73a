// Merging videos into a titleset: each one joins the queue after a file it can follow, or is
// refused with a warning.
#include "app/add_media.h"

#include "app/media_rules.h"
#include "foundation/log.h"
#include "input/av_input_file.h"
#include "project/dvd_project.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace qv {

int TAddMediaEngine::MergeFiles(Tinput_titleset& ts, std::vector<std::string> names)
{
  // Sorted so that parts of one video are tried in name order: given b.vob and a.vob, a.vob is
  // tried first and b.vob may then follow it.
  std::sort(names.begin(), names.end());
  std::vector<TBase_av_file*> endings;
  // With no file to follow, nothing can be merged, and no name is warned about.
  if (ts.FileSet.list_ending(endings) == 0 || endings.empty()) return 0;

  int merged = 0;
  for (const std::string& name : names) {
    if (ExtensionHasKind(name, MK_SUBTITLE)) continue;
    auto refuse = [&] {
      LogAddFmt(LK_WARNING, LocalisedText("Unable to merge \"%s\" in the titleset. File is ignored."),
                {fs::path(name).filename().string()});
    };
    if (!SourceFileProblem(name).empty()) {
      refuse();
      continue;
    }
    auto source = std::make_unique<TAv_input_file>(nullptr);
    bool opened = false;
    // An exception leaves opened false, so this file is refused and the loop goes on to the next
    // name.
    try {
      std::error_code ec;
      const auto size = fs::file_size(name, ec);
      source->File_Cluster.AddFile(name, ec ? 0 : std::int64_t(size));
      if (source->file_name.empty()) source->file_name = name;
      // A file whose size could not be read is never opened.
      opened = !ec && source->open();
    } catch (const std::exception& e) {
      LogAddFmt(LK_ERROR, "Exception %s", {std::string(e.what())});
    }
    if (!opened) {
      refuse();
      continue;
    }
    const Tinput_file* after = nullptr;
    // The first ending that source can follow wins; endings of another type than Tinput_file are
    // passed over.
    for (TBase_av_file* e : endings)
      if (auto* f = dynamic_cast<const Tinput_file*>(e); f && source->Can_Follow(f)) {
        after = f;
        break;
      }
    if (!after || !CheckInputFileDuration(*source)) {
      refuse();
      continue;
    }
    // Same queue, one place further: after a file at position 2 the new one goes to 3.
    AddFileToTitleSet(ts, *source, after->Queue_ID, after->Queue_Pos() + 1);
    ++merged;
    // Listed afresh so that the next name can follow the file just added.
    endings.clear();
    ts.FileSet.list_ending(endings);
  }
  return merged;
}

} // namespace qv
