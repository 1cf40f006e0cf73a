#pragma once
// The checks and names the Convert action settles before a build starts: the space it
// needs, the quality gate, the DVD folder's name, and which folders may be erased.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/output_lock.h"

namespace qv {

class Tinput_titlesets;

// Target bytes, doubled when an ISO image is made beside the folder.
std::int64_t SpaceNeeded(std::int64_t target_size_mb, bool iso_destination);

// Free bytes of the volume holding a folder; nothing when it cannot be asked.
using FreeSpaceQuery = std::function<std::optional<std::int64_t>(const std::string& folder)>;
FreeSpaceQuery SystemFreeSpace();
bool EnoughFreeSpace(const FreeSpaceQuery& query, const std::string& folder, std::int64_t needed);

// Project bytes: the target less 30 MiB kept for the file system and the menus.
std::int64_t ProjectSizeFor(std::int64_t target_size_mb);
// The average video rate passes the quality gate at 1,000,000 bit/s and above. A project
// without duration has no rate to judge and passes.
bool QualityAcceptable(std::int64_t size_left, std::int64_t total_duration_us);

// Label of the file system mounted where a path lies; nothing when unlabelled or unknown.
struct TMountInfo
{
  std::string mount_point;
  std::string label;
};
using MountLookup = std::function<std::optional<TMountInfo>(const std::string& path)>;
MountLookup SystemMountLookup();

// The DVD folder's and the disc's name from the project's first file (and the project's
// name when the user gave one): at most 32 characters, "converted_DVD" when nothing fits.
std::string VolumeNameFor(const std::string& first_file, const std::string& project_name,
                          bool project_name_changed, const MountLookup& mounts);

// The DVD folder of an output cluster path (its VIDEO_TS folder or a file in it).
std::string DvdFolderOf(const std::string& output_cluster_path);

// A folder the program may erase: every entry in it, at any depth, is one the build
// writes (VIDEO_TS and its DVD files, an empty AUDIO_TS, MENU_SNAPS and its snapshots, the
// run files earlier versions left beside VIDEO_TS, the image named after the folder); never
// a link, /, the home folder, the working folder itself or one of their parents.
// DvdFolderRefusal says why a folder may not be erased (the first foreign entry, say); empty
// when it may.
std::string DvdFolderRefusal(const std::string& folder, const std::string& working_folder);
bool IsDeletableDvdFolder(const std::string& folder, const std::string& working_folder);
// The first of the files that lies inside folder, links and ".." resolved; empty when none does.
// A DVD folder about to be replaced must not hold a source of the disc that replaces it (a disc
// made again from its own VIDEO_TS): erasing it would lose the source before it is read.
std::string FileInsideFolder(const std::vector<std::string>& files, const std::string& folder);
// What must hold, beyond the guard, for a DVD folder to be erased.
struct TFolderProof
{
  const struct stat* held = nullptr; // it is still this folder (one the run holds open)
  long long held_birth_s = 0;        // born then too, where known (0: not recorded)
  long held_birth_ns = 0;
  std::string token;                 // it carries the run mark with this token
  bool whole_disc_too = false;       // a complete DVD may go too (the user said so)
};
// The file a run writes inside the DVD folder it makes, holding its token; it goes once the
// disc is whole, so no disc or image carries it.
inline constexpr const char* kRunMarkName = ".quivanda-run";
// Erases it when the guard and the proof allow; false, a log line and the reason in why
// otherwise. The folder is judged at its name through its descriptor, and emptied only when
// this user may remove it from its parent and of the names the build writes alone, each
// judged as it goes; the run mark goes last.
bool DeleteDvdFolder(const std::string& folder, const std::string& working_folder, std::string* why = nullptr,
                     const TFolderProof& proof = {});
// Whether the folder holds a whole DVD: its VIDEO_TS.IFO and every title set it names.
bool HoldsCompleteDvd(const std::string& folder);

// Why nothing may be written at the DVD folder's or the image's place: a link (whatever it
// points to, nowhere included) or, for the folder, something that is no folder; for the
// image, something that is no file. Empty when the place is free or holds a folder / file.
std::string OutputPlaceRefusal(const std::string& folder, const std::string& image);

// A source file as it was when a build started.
struct TSourceState
{
  std::string path;
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = -1; // -1: it could not be looked at
};
std::vector<TSourceState> SourceStates(const std::vector<std::string>& files);

// What a finished build left in its DVD folder, judged from the files themselves.
struct TBuildCheck
{
  // The disc cannot be used: a file of a title set is missing or disagrees with its IFO, or
  // a source was cut short, replaced or removed while it was read.
  std::vector<std::string> errors;
  // A title whose length differs from its sources' by more than three frames. The length a
  // source's times give is not always what it holds (a recording whose times jump is bridged
  // over the jump), so a difference alone does not make the disc unusable.
  std::vector<std::string> warnings;
};
// expected_us: each title set's length from its sources, in disc order; sources: the states
// taken when the build started.
TBuildCheck CheckBuiltDvd(const std::string& dvd_folder, const std::vector<std::int64_t>& expected_us,
                          const std::vector<TSourceState>& sources = {});

// The titlesets (numbered from 1) whose only sound is DTS kept as it is. A title with sound
// must carry an AC-3 or PCM track (MPEG audio will do on PAL) for players that keep to the
// DVD-Video rules, which play such a title without sound; the user's choice stands, but is
// told at the conversion's start.
std::vector<int> TitlesetsWithOnlyDtsSound(const Tinput_titlesets& project);

// Name of a target size for the size summary: CD, DVD5, DVD9 or Custom.
std::string TargetSizeName(std::int64_t target_size_mb);

} // namespace qv
