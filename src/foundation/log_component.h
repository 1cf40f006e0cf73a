#pragma once
// The program's log: every line of the session in memory, handed to the owner's window
// and written to the log files.
#include "foundation/log.h"
#include "foundation/log_files.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv {

class TCustomLog;

// Delphi-style date-time text: yyyy yy mmmm mmm mm m dd d hh h nn n ss s zzz, text in
// quotes kept as it stands, ':' the time separator; other characters are copied.
std::string FormatLogTime(std::string_view fmt, std::chrono::system_clock::time_point when);

struct TLogRecord
{
  std::uint32_t Id = 0;
  const void* Source = nullptr;
  std::string Unlocalised;
  std::string localised;
  TLog_Kind Kind = LK_INFO;
  std::chrono::system_clock::time_point When;
  std::int64_t Ticks = 0;

  std::string_view Kind_AsText() const { return LogKindText(Kind); }
  // Sets the kind whose 12-character text equals text exactly; otherwise no change.
  void SetKind_AsText(std::string_view text);

  // "yyyy-mm-dd hh:nn:ss", tab, kind text, tab, the chosen text: one log file line.
  std::string GetLine(bool use_localised) const;
  // fmt with {id} {date} {time} {datetime} {kind} {engtext} {loctext} {tick} replaced.
  std::string GetFormatedLine(std::string_view fmt) const;
};
using TLogRecordPtr = std::shared_ptr<const TLogRecord>;

// An exception record as the processor or the operating system reports it.
struct TExceptionRecord
{
  std::uint32_t code = 0;
  std::uint32_t flags = 0; // bit 0: not continuable
  std::uint64_t address = 0;
  std::vector<std::uint64_t> parameters;
  const TExceptionRecord* nested = nullptr;
};
// "ACCESS VIOLATION" and the other names of exception codes; "?" for unknown codes.
std::string_view ExceptionCodeName(std::uint32_t code);

class TCustomLog
{
public:
  using TranslationEvent = std::function<void(TCustomLog& sender, TLog_Kind kind, std::string& text)>;
  using LogAddedEvent = std::function<void(TCustomLog& sender, const TLogRecord& record)>;
  using CrashFilePresentEvent =
      std::function<void(TCustomLog& sender, const std::string& file_name, TLogFile& file)>;

  // Becomes the process-wide log of the global calls. A second log throws
  // std::logic_error "Log component can be only added once per application". The
  // creating thread is taken as the main thread.
  TCustomLog();
  ~TCustomLog();
  TCustomLog(const TCustomLog&) = delete;
  TCustomLog& operator=(const TCustomLog&) = delete;

  // The process-wide log, or nullptr.
  static TCustomLog* Current();

  std::vector<std::unique_ptr<TLogFile>>& Files() { return files_; }
  TLogFile& AddFile();
  void ClearFiles();

  std::atomic<TLog_Kinds> Accept_kinds{0x0FFF};
  std::atomic<bool> Thread_Translation_Requests{true};
  // Records keep the text as written even when every file writes the translation: the
  // program recognises some of its own lines by their English text.
  std::atomic<bool> Keep_unlocalised{false};

  void SetOnTranslationRequest(TranslationEvent handler);
  void SetOnLogAdded(LogAddedEvent handler);
  void SetOnCrashFilePresent(CrashFilePresentEvent handler);

  // The thread on which OnLogAdded runs. Lines logged on other threads are queued for
  // it; the wake-up function (called on the logging thread) tells the owner to call
  // ProcessNotifications soon, e.g. by posting an event to its loop.
  void SetMainThread(std::thread::id id);
  std::thread::id MainThread() const;
  void SetNotificationWakeup(std::function<void()> wakeup);
  // Runs OnLogAdded for every queued record, in order; on the main thread only.
  // Returns how many were handled.
  int ProcessNotifications();

  bool ThreadSave() const { return thread_save_; }
  void SetThreadSave(bool on);

  void AddLog(const void* sender, TLog_Kind kind, std::string_view text);
  void AddLog(TLog_Kind kind, std::string_view text) { AddLog(nullptr, kind, text); }
  void AddLog(const void* sender, TLog_Kind kind, std::string_view fmt, FormatArgs args);
  void AddLog(TLog_Kind kind, std::string_view fmt, FormatArgs args) { AddLog(nullptr, kind, fmt, args); }
  void AddLogComposed(const void* sender, TLog_Kind kind, std::string_view tmpl,
                      const std::vector<std::string>& values);
  void AddLogComposed(TLog_Kind kind, std::string_view tmpl, const std::vector<std::string>& values)
  {
    AddLogComposed(nullptr, kind, tmpl, values);
  }
  void AddBoolean(const void* sender, std::string_view text, TLog_Kind kind, bool value);
  void AddBoolean(std::string_view text, bool value, TLog_Kind kind)
  {
    AddBoolean(nullptr, text, kind, value);
  }

  void AddBasicInfo(TLog_Kind kind);
  // One line per argument of the process, the program first; hide_key leaves out
  // arguments that contain "key".
  void AddCommandLine(bool hide_key, TLog_Kind kind);
  void AddCommandLine(const std::vector<std::string>& arguments, bool hide_key, TLog_Kind kind);
  void AddException(const std::exception& e);
  void AddException(const TExceptionRecord& record);
  void AddMemory(TLog_Kind kind);
  // A system error code (errno); nothing for 0.
  void AddWinError(int error_code);

  void Start();
  void Stop();
  bool Started() const { return started_; }
  int SaveLog();
  void Clear();

  std::string LastLogEntry() const;
  // A copy of the records, in insertion order.
  std::vector<TLogRecordPtr> LogEvents() const;
  TLog_Kinds ContentKinds() const { return content_; }
  std::uint32_t CurrentId() const { return current_id_; }

private:
  friend class TLogFile;

  std::string DoGetTranslation(TLog_Kind kind, std::string_view text);
  void AddRecord(const void* sender, TLog_Kind kind, std::string unlocalised, std::string localised);
  void DoLogAdded(const TLogRecordPtr& record);
  void Notify(const TLogRecordPtr& record);
  void AddSessionLine(bool start);
  void SaveThreadLoop();

  std::vector<std::unique_ptr<TLogFile>> files_;

  mutable std::mutex list_mutex_;
  std::vector<TLogRecordPtr> records_;
  std::string last_entry_;
  std::atomic<std::uint32_t> current_id_{0};
  std::atomic<TLog_Kinds> content_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> needs_unlocalised_{false};

  std::recursive_mutex save_mutex_;

  mutable std::mutex event_mutex_;
  TranslationEvent on_translation_;
  LogAddedEvent on_log_added_;
  CrashFilePresentEvent on_crash_file_;
  std::function<void()> wakeup_;
  std::thread::id main_thread_;

  std::mutex queue_mutex_;
  std::deque<TLogRecordPtr> pending_;

  std::atomic<bool> thread_save_{false};
  std::mutex save_thread_mutex_;
  std::condition_variable save_signal_;
  bool save_requested_ = false;
  bool save_thread_stop_ = false;
  std::thread save_thread_;
};

// Mirrors TCustomLog for the owner that places it: the window's one log.
using Tlog = TCustomLog;

// Starts log, first looking for crash logs that earlier runs left behind (a run that never
// reached Stop). Once the session has started, each one found is reported as a warning
// followed by its last lines (at most max_lines), then removed, so that it is reported once
// and crash logs do not pile up. Another running instance's crash log is left alone.
// Returns the crash logs reported.
std::vector<std::string> StartReportingCrashLogs(TCustomLog& log, int max_lines = 200);

} // namespace qv
