#pragma once
// The files a log writes its lines into: where each lives, which lines it takes, in what
// order, and when it is written.
#include "foundation/log.h"
#include "foundation/standard_folders.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace qv {

class TCustomLog;
class ProcessLock;

enum TLog_Sorting : std::uint8_t
{
  LS_NONE = 0,
  LS_MOST_RECENT_FIRST = 1,
  LS_MOST_RECENT_LAST = 2,
  LS_MOST_VERBOSE_FIRST = 3,
  LS_MOST_VERBOSE_LAST = 4,
  LS_ID = 5,
  LS_ALPHABETICAL = 6,
};

enum TLog_Storage_Style : std::uint8_t
{
  LSS_OVERWRITE = 0,
  LSS_APPEND_TOP = 1,
  LSS_APPEND_BOTTOM = 2,
  LSS_TIMED_LOGFILENAME = 3,
};

enum TLog_Save_Trigger : std::uint8_t
{
  LST_AT_PROGRAM_CLOSE = 0,
  LST_ON_EVERY_CHANGE = 1,
  LST_CRASH_LOG_FILE = 2,
  LST_ONCE_PER_SECOND = 3,
  LST_ONCE_PER_TEN_SECOND = 4,
  LST_ONCE_PER_MINUTE = 5,
};

// Inserts text before the last '.' of the file name part; appends it when there is none.
std::string insert_before_extension(std::string_view path, std::string_view text);

class TLogFile
{
public:
  // index is the item's position in its log's file list; it names the item "logfileN".
  TLogFile(TCustomLog* log, int index);
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  std::string name;
  Tspecial_Path location = SP_APPDATA;
  std::string path = "log";
  TLog_Sorting sort_style = LS_MOST_RECENT_FIRST;
  TLog_Storage_Style storage_style = LSS_APPEND_TOP;
  TLog_Save_Trigger trigger = LST_AT_PROGRAM_CLOSE;
  TLog_Kinds save_if_contains = 0x00FF;
  TLog_Kinds save_in_logfile = 0x00FF;
  std::int32_t max_line = 0;
  bool save_localised = true;

  const std::string& filename() const { return filename_; }
  // Setting the same text as name while no file name is set leaves it empty.
  void set_filename(std::string_view value);

  TCustomLog* Log() const { return log_; }

  // Full path of the file, with the process id or the start time inserted as the
  // trigger and the storage style ask.
  std::string FqFileName() const;
  // Makes the location absolute: the folder and the name of value.
  void SetFqFileName(std::string_view value);

  bool SaveRequired(bool closing);
  bool DoSave();
  void FinalSave();
  // Whether a crash log of an earlier run lies beside this file; found gets the first one's
  // path. A crash log counts only when its run has ended: its process is gone and nobody holds
  // its lock (every run holds its own crash log's lock from the log's start). The ones found
  // stay locked by this file item until RemoveEarlierCrashLog or the end of the session.
  bool crashfile_exists(std::string& found);
  // Every crash log of an ended run that crashfile_exists found, in name order.
  std::vector<std::string> EarlierCrashLogs() const;
  // Removes one of them; false when it is there still.
  bool RemoveEarlierCrashLog(const std::string& file);
  // Takes the lock of this run's own crash log (for a crash log item), so that no other run
  // takes it for the log of a crashed run; done by the log's start.
  void LockOwnCrashLog();

private:
  friend class TCustomLog;

  std::string BaseFileName() const;
  bool AppendCrashLines();
  bool WriteWhole(const std::string& file, const std::string& content, bool journal);
  bool NotWritten(const std::string& file, int error);
  void ClearDeadTemporaries(const std::string& file);
  bool ReadPreviousLines(const std::string& file, std::vector<std::string>& previous);
  void ReleaseCrashLocks();

  struct EarlierCrashLog
  {
    std::string file;
    std::unique_ptr<ProcessLock> lock;
    struct stat found; // as it was found: only that file is removed once reported
  };

  TCustomLog* log_;
  std::string filename_;
  std::chrono::system_clock::time_point start_time_;
  std::chrono::steady_clock::time_point last_save_;
  std::uint32_t saved_id_ = 0;
  std::int64_t saved_line_count_ = 0;
  bool crash_checked_ = false;
  bool saving_ = false;
  bool temporaries_cleared_ = false;
  // The file the last whole save made, and for a crash log journal its open descriptor: new
  // lines go there only while the name still leads to it.
  bool made_known_ = false;
  struct stat made_
  {
  };
  int journal_fd_ = -1;
  std::unique_ptr<ProcessLock> own_crash_lock_;
  std::vector<EarlierCrashLog> earlier_crash_logs_;
};

// Replaces the log's files by the program's two: the main log "QuivandaDvd" (newest
// session on top, 5000 lines, written at close) and the crash log "Quivanda_crash"
// (written while running, deleted at a normal end), both in the folder "qel" of the
// user's log folder, both in English.
void ConfigureProgramLogFiles(TCustomLog& log);

} // namespace qv
