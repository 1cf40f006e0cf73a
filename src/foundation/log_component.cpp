/*
 * Turns log calls into records, keeps them in memory and passes them on to the log files and to
 * the owner's handler. AddLog filters by kind, translates and formats the text; AddRecord appends
 * the record under the list lock, and then saving runs on the calling thread or is handed to the
 * save thread. Last comes the notification, run at once on the main thread or queued for it.
 * Handlers are copied under the event lock and called outside it, so they may log themselves.
 * Files belong in place before Start, which derives from them which texts the records must keep.
 */
#include "foundation/log_component.h"

#include "foundation/log.h"
#include "foundation/log_global.h"
#include "platform/file_replace.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <deque>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

// Set as the constructor's last step and cleared by the destructor; null means that no log exists.
std::atomic<TCustomLog*> g_process_log{nullptr};
// The destructor clears g_process_log first, then waits for this count to reach zero before it
// lets the files go.
std::atomic<int> g_log_calls_in_flight{0};

namespace {

// Indexed by tm_mon, which counts from 0. The English names are also the keys given to
// LocalisedText.
constexpr std::array<std::string_view, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> kLongMonths = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};

// Fills with zeros up to width but never cuts: Padded(7, 2) gives "07", Padded(123, 2) gives
// "123".
std::string Padded(long value, int width)
{
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width)
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

// Number of times c repeats at the start of text.
std::size_t RunLength(std::string_view text, std::size_t pos)
{
  // The character at pos counts itself, so pos must lie inside text.
  std::size_t n = 1;
  // Setting bit 0x20 folds ASCII capitals to lower case, so "Yy" is one run of two.
  char c = static_cast<char>(text[pos] | 0x20);
  while (pos + n < text.size() && static_cast<char>(text[pos + n] | 0x20) == c)
    ++n;
  return n;
}

// The steady clock does not jump when the wall clock is set, so differences between two ticks are
// true intervals; a single value is no date.
std::int64_t NowTicks()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// what must not be empty, as an empty text matches at every position and the loop would not end.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with)
{
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    // Stepping over the inserted text keeps a replacement that contains what from being replaced
    // again.
    pos += with.size();
  }
}

} // namespace

// Walks fmt run by run in local time; the letter picks the field and the length of the run its
// form. Minutes are 'n', since 'm' always means the month.
std::string FormatLogTime(std::string_view fmt, std::chrono::system_clock::time_point when)
{
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  if (std::chrono::system_clock::from_time_t(seconds) > when) --seconds; // to_time_t may round up
  // seconds was rounded down, so the remainder is 0 to 999.
  long millis = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      when - std::chrono::system_clock::from_time_t(seconds))
                                      .count());
  std::tm tm{};
  ::localtime_r(&seconds, &tm);

  std::string out;
  std::size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c == '"' || c == '\'') {
      std::size_t end = fmt.find(c, i + 1);
      // An unclosed quote takes the rest of fmt; i then lands one past the end, which still ends
      // the loop.
      if (end == std::string_view::npos) end = fmt.size();
      out += fmt.substr(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    std::size_t n = RunLength(fmt, i);
    switch (c | 0x20) {
    case 'y':
      // For 2024, "yyy" and "yyyy" give "2024", while "y" and "yy" give "24".
      out += n >= 3 ? Padded(tm.tm_year + 1900, 4) : Padded((tm.tm_year + 1900) % 100, 2);
      break;
    case 'm':
      // Month names in the language the program shows.
      if (n >= 4)
        out += LocalisedText(kLongMonths[static_cast<std::size_t>(tm.tm_mon)]);
      else if (n == 3)
        out += LocalisedText(kShortMonths[static_cast<std::size_t>(tm.tm_mon)]);
      else
        out += Padded(tm.tm_mon + 1, static_cast<int>(n));
      break;
    case 'd':
      out += Padded(tm.tm_mday, n >= 2 ? 2 : 1);
      break;
    case 'h':
      out += Padded(tm.tm_hour, n >= 2 ? 2 : 1);
      break;
    case 'n':
      out += Padded(tm.tm_min, n >= 2 ? 2 : 1);
      break;
    case 's':
      out += Padded(tm.tm_sec, n >= 2 ? 2 : 1);
      break;
    case 'z':
      // 7 milliseconds come out as "007" for "zzz" and as "7" for a shorter run.
      out += Padded(millis, n >= 3 ? 3 : 1);
      break;
    default:
      // i moves on by the whole run, so a repeated separator must be written out n times here.
      out.append(n, c);
      break;
    }
    i += n;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// TLogRecord

void TLogRecord::SetKind_AsText(std::string_view text)
{
  for (int k = 0; k < LogKindCount; ++k)
    if (LogKindText(static_cast<TLog_Kind>(k)) == text) {
      Kind = static_cast<TLog_Kind>(k);
      return;
    }
}

std::string TLogRecord::GetLine(bool use_localised) const
{
  std::string line = FormatLogTime("yyyy-mm-dd hh:nn:ss", When);
  line += '\t';
  line += Kind_AsText();
  line += '\t';
  // Unlocalised can be empty: AddLog with arguments builds it only if Start found a need for it.
  line += use_localised ? localised : Unlocalised;
  return line;
}

std::string TLogRecord::GetFormatedLine(std::string_view fmt) const
{
  std::string out(fmt);
  ReplaceAll(out, "{id}", std::to_string(Id));
  ReplaceAll(out, "{datetime}", FormatLogTime("yyyy-mm-dd hh:nn:ss", When));
  ReplaceAll(out, "{date}", FormatLogTime("yyyy-mm-dd", When));
  ReplaceAll(out, "{time}", FormatLogTime("hh:nn:ss", When));
  ReplaceAll(out, "{kind}", Kind_AsText());
  ReplaceAll(out, "{tick}", std::to_string(Ticks));
  // Texts last, so placeholders inside them stay as written.
  std::string marker_eng = "\x01"
                           "E\x01";
  std::string marker_loc = "\x01"
                           "L\x01";
  // The markers keep the two texts apart: without them, a "{loctext}" inside Unlocalised would be
  // filled in by the replacement for the translated text.
  ReplaceAll(out, "{engtext}", marker_eng);
  ReplaceAll(out, "{loctext}", marker_loc);
  ReplaceAll(out, marker_eng, Unlocalised);
  ReplaceAll(out, marker_loc, localised);
  return out;
}

// ---------------------------------------------------------------------------------------
// TCustomLog

TCustomLog::TCustomLog()
{
  main_thread_ = std::this_thread::get_id();
  TLogFile& main = AddFile();
  main.name = "main";
  main.storage_style = LSS_APPEND_TOP;
  main.trigger = LST_AT_PROGRAM_CLOSE;
  main.max_line = 5000;
  TLogFile& crash = AddFile();
  crash.name = "crash";
  crash.storage_style = LSS_OVERWRITE;
  crash.trigger = LST_CRASH_LOG_FILE;

  TCustomLog* expected = nullptr;
  // Registering last keeps global calls from reaching a log without its files. When another log
  // holds the slot, the throw leaves that one registered, and this object's destructor does not
  // run.
  if (!g_process_log.compare_exchange_strong(expected, this))
    throw std::logic_error("Log component can be only added once per application");
}

TCustomLog::~TCustomLog()
{
  {
    // The handlers go first, so the closing session line written by Stop no longer reaches an
    // owner that may itself be shutting down.
    std::lock_guard lock(event_mutex_);
    on_log_added_ = nullptr;
    on_translation_ = nullptr;
  }
  Stop();
  // Joins the save thread, which walks files_, before the files are destroyed below.
  SetThreadSave(false);
  TCustomLog* self = this;
  // Clears the slot only if it holds this log. It must come before the wait, or new calls could
  // keep picking up the pointer.
  g_process_log.compare_exchange_strong(self, nullptr);
  while (g_log_calls_in_flight.load() > 0)
    std::this_thread::yield();
  files_.clear();
}

TCustomLog* TCustomLog::Current()
{
  return g_process_log.load();
}

// A file's number is its position in files_. The returned reference survives later additions,
// because the vector holds pointers, but not ClearFiles. Saving walks files_ without a lock shared
// with this method, so add files before logging begins.
TLogFile& TCustomLog::AddFile()
{
  files_.push_back(std::make_unique<TLogFile>(this, static_cast<int>(files_.size())));
  return *files_.back();
}

void TCustomLog::ClearFiles()
{
  files_.clear();
}

void TCustomLog::SetOnTranslationRequest(TranslationEvent handler)
{
  std::lock_guard lock(event_mutex_);
  on_translation_ = std::move(handler);
}

void TCustomLog::SetOnLogAdded(LogAddedEvent handler)
{
  std::lock_guard lock(event_mutex_);
  on_log_added_ = std::move(handler);
}

void TCustomLog::SetOnCrashFilePresent(CrashFilePresentEvent handler)
{
  std::lock_guard lock(event_mutex_);
  on_crash_file_ = std::move(handler);
}

void TCustomLog::SetMainThread(std::thread::id id)
{
  std::lock_guard lock(event_mutex_);
  main_thread_ = id;
}

std::thread::id TCustomLog::MainThread() const
{
  std::lock_guard lock(event_mutex_);
  return main_thread_;
}

void TCustomLog::SetNotificationWakeup(std::function<void()> wakeup)
{
  std::lock_guard lock(event_mutex_);
  wakeup_ = std::move(wakeup);
}

std::string TCustomLog::LastLogEntry() const
{
  std::lock_guard lock(list_mutex_);
  return last_entry_;
}

std::vector<TLogRecordPtr> TCustomLog::LogEvents() const
{
  std::lock_guard lock(list_mutex_);
  // Copies the pointers, not the records; the caller's list stays valid after Clear.
  return records_;
}

void TCustomLog::Clear()
{
  std::lock_guard lock(list_mutex_);
  // Ids, ContentKinds and LastLogEntry are left as they are, so ids keep rising after a clear.
  records_.clear();
}

std::string TCustomLog::DoGetTranslation(TLog_Kind kind, std::string_view text)
{
  TranslationEvent handler;
  std::thread::id main;
  {
    std::lock_guard lock(event_mutex_);
    handler = on_translation_;
    main = main_thread_;
  }
  if (!handler) return LocalisedText(text);
  // A worker never waits for the main thread: when the handler is meant for the main
  // thread only, workers get the standard translation instead.
  if (!Thread_Translation_Requests && std::this_thread::get_id() != main) return LocalisedText(text);
  // The handler edits the text in place; if it leaves it alone, the original is used.
  std::string result(text);
  handler(*this, kind, result);
  return result;
}

// Records whatever it is given. AddSessionLine relies on this: its line appears even when
// Accept_kinds leaves out LK_DECORATION.
void TCustomLog::AddRecord(const void* sender, TLog_Kind kind, std::string unlocalised, std::string localised)
{
  auto record = std::make_shared<TLogRecord>();
  record->Ticks = NowTicks();
  record->Source = sender;
  record->When = std::chrono::system_clock::now();
  record->Unlocalised = std::move(unlocalised);
  record->localised = std::move(localised);
  record->Kind = kind;
  {
    std::lock_guard lock(list_mutex_);
    // Taken under the list lock, so the order in records_ is the order of ids; the first id is 1.
    record->Id = current_id_.fetch_add(1) + 1;
    records_.push_back(record);
    if (kind < 16) content_.fetch_or(LogKindBit(kind));
    last_entry_ = record->localised;
  }
  // Runs after the list lock is released, since a handler may log or call LogEvents, and this
  // mutex cannot be locked twice by one thread.
  DoLogAdded(record);
}

void TCustomLog::DoLogAdded(const TLogRecordPtr& record)
{
  if (thread_save_) {
    std::lock_guard lock(save_thread_mutex_);
    // A flag, not a count: several records added before the save thread wakes are covered by one
    // save.
    save_requested_ = true;
    save_signal_.notify_one();
  } else {
    SaveLog();
  }
  Notify(record);
}

void TCustomLog::Notify(const TLogRecordPtr& record)
{
  std::function<void()> wakeup;
  {
    std::lock_guard lock(event_mutex_);
    // Without a handler nothing is queued, so pending_ cannot grow unread.
    if (!on_log_added_) return;
    if (std::this_thread::get_id() != main_thread_) {
      wakeup = wakeup_;
    }
  }
  {
    std::lock_guard lock(queue_mutex_);
    pending_.push_back(record);
  }
  // On the main thread wakeup is empty and the queue is drained at once, including records other
  // threads left there. Another thread without a wake-up function only leaves its record queued
  // until the main thread next drains it.
  if (wakeup)
    wakeup();
  else if (std::this_thread::get_id() == MainThread())
    ProcessNotifications();
}

int TCustomLog::ProcessNotifications()
{
  if (std::this_thread::get_id() != MainThread()) return 0;
  int handled = 0;
  while (true) {
    TLogRecordPtr record;
    {
      // One record is taken at a time and the lock dropped before the handler runs; a handler that
      // logs re-enters this method and finds the queue free.
      std::lock_guard lock(queue_mutex_);
      if (pending_.empty()) break;
      record = std::move(pending_.front());
      pending_.pop_front();
    }
    LogAddedEvent handler;
    {
      std::lock_guard lock(event_mutex_);
      handler = on_log_added_;
    }
    // The handler is fetched anew for each record; once it is removed, the remaining records are
    // dropped uncounted.
    if (!handler) continue;
    ++handled;
    std::string failure;
    bool failed = false;
    try {
      handler(*this, *record);
    } catch (const std::exception& e) {
      failed = true;
      failure = e.what();
    } catch (...) {
      failed = true;
    }
    if (failed) {
      // Must precede the AddLog below, whose line would otherwise go to the same failing handler
      // and could recurse without end.
      SetOnLogAdded(nullptr);
      AddLog(LK_CRITICAL, "Exception raised during log notification. Message \"%s\"", {failure});
    }
  }
  return handled;
}

void TCustomLog::AddLog(const void* sender, TLog_Kind kind, std::string_view text)
{
  // The range test comes before the shift, as the set has 16 bits. The default mask 0x0FFF covers
  // kinds 0 to 11, so LK_DBG_5, kind 12 with bit 0x1000, is dropped until enabled.
  if (!started_ || kind >= 16 || !(Accept_kinds.load() & LogKindBit(kind))) return;
  std::string localised = DoGetTranslation(kind, text);
  AddRecord(sender, kind, std::string(text), std::move(localised));
}

void TCustomLog::AddLog(const void* sender, TLog_Kind kind, std::string_view fmt, FormatArgs args)
{
  if (!started_ || kind >= 16 || !(Accept_kinds.load() & LogKindBit(kind))) return;
  // The pattern is translated before the values go in, so one translation serves every set of
  // values.
  std::string localised = SafeFormat(DoGetTranslation(kind, fmt), args);
  std::string unlocalised = needs_unlocalised_ ? SafeFormat(fmt, args) : std::string();
  AddRecord(sender, kind, std::move(unlocalised), std::move(localised));
}

void TCustomLog::AddBoolean(const void* sender, std::string_view text, TLog_Kind kind, bool value)
{
  std::string_view tmpl = value ? "[x] %s" : "[ ] %s";
  // The box and the text are translated separately: true with "Sound" gives "[x] Sound" when
  // neither has a translation.
  std::string localised = SafeFormat(LocalisedText(tmpl), {DoGetTranslation(kind, text)});
  std::string unlocalised = SafeFormat(tmpl, {text});
  AddRecord(sender, kind, std::move(unlocalised), std::move(localised));
}

void TCustomLog::AddSessionLine(bool start)
{
  const std::string stars(20, '*');
  auto now = std::chrono::system_clock::now();
  std::string pid = std::to_string(::getpid());
  std::string title = start ? "Log session start" : "Log session stop";
  // "Log session stop" is one letter shorter than the start title; the second space keeps the
  // times aligned in the untranslated lines.
  std::string gap = start ? " " : "  ";
  std::string unlocalised =
      stars + " " + title + gap + FormatLogTime("yyyy-mm-dd hh:nn:ss.zzz", now) + " PID " + pid + stars;
  // The date pattern is itself translatable, so a language can set its own order; the untranslated
  // line keeps a fixed one.
  std::string localised = stars + " " + LocalisedText(start ? "Log session start" : "Log session stop") +
                          gap + FormatLogTime(LocalisedText("dd-mmm hh:nn:ss.zzz"), now) + " PID " + pid +
                          stars;
  AddRecord(this, LK_DECORATION, std::move(unlocalised), std::move(localised));
}

void TCustomLog::Start()
{
  if (started_) return;
  // Decided once per session: a later change of Keep_unlocalised counts only after Stop and
  // another Start.
  bool unlocalised = Keep_unlocalised.load();
  for (const auto& file : files_)
    unlocalised = unlocalised || !file->save_localised;
  needs_unlocalised_ = unlocalised;

  // Every run holds its own crash log's lock while it runs, so that no other run reports it.
  for (const auto& file : files_)
    file->LockOwnCrashLog();
  CrashFilePresentEvent crash_handler;
  {
    std::lock_guard lock(event_mutex_);
    crash_handler = on_crash_file_;
  }
  if (crash_handler) {
    for (const auto& file : files_) {
      std::string found;
      if (file->crashfile_exists(found)) crash_handler(*this, found, *file);
    }
  }
  // Set after the crash handler has run, so AddLog calls made from that handler are dropped.
  started_ = true;
  AddSessionLine(true);
}

void TCustomLog::Stop()
{
  if (!started_) return;
  // Comes before the final saves so that the closing line is already among the records.
  AddSessionLine(false);
  for (const auto& file : files_)
    file->FinalSave();
  started_ = false;
}

int TCustomLog::SaveLog()
{
  // Keeps the save thread and logging threads from writing at once. The mutex is recursive, so a
  // line logged during a save can enter again on the same thread.
  std::lock_guard lock(save_mutex_);
  int written = 0;
  for (const auto& file : files_)
    if (file->SaveRequired(false) && file->DoSave()) ++written;
  return written;
}

void TCustomLog::SetThreadSave(bool on)
{
  if (on == thread_save_) return;
  if (on) {
    {
      // A stop flag left from an earlier use would end the new thread after a single save.
      std::lock_guard lock(save_thread_mutex_);
      save_requested_ = false;
      save_thread_stop_ = false;
    }
    save_thread_ = std::thread([this] { SaveThreadLoop(); });
    thread_save_ = true;
    return;
  }
  thread_save_ = false;
  {
    std::lock_guard lock(save_thread_mutex_);
    save_thread_stop_ = true;
    save_signal_.notify_one();
  }
  if (save_thread_.joinable()) save_thread_.join();
}

void TCustomLog::SaveThreadLoop()
{
  while (true) {
    bool stop;
    {
      std::unique_lock lock(save_thread_mutex_);
      // The condition is checked before waiting, so a request made during the last save is not
      // lost.
      save_signal_.wait(lock, [this] { return save_requested_ || save_thread_stop_; });
      save_requested_ = false;
      stop = save_thread_stop_;
    }
    // Runs without the signal lock, so other threads can post requests while files are written,
    // and once more on stop, to cover late requests.
    SaveLog();
    if (stop) return;
  }
}

} // namespace qv

namespace qv {

namespace {

// The last lines of a crash log: from its last MiB at most, and only from a regular file.
std::deque<std::string> LastLines(const std::string& path, int max_lines)
{
  constexpr off_t kMaxTail = off_t(1) << 20;
  std::deque<std::string> lines;
  // O_NONBLOCK keeps the open from hanging on a pipe that has no writer; O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  const int fd = OpenNoFollow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return lines;
  struct stat st
  {
  };
  std::string text;
  off_t from = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A file of 3 MiB is read from offset 2 MiB, a smaller one than 1 MiB from 0.
    from = st.st_size > kMaxTail ? st.st_size - kMaxTail : 0;
    text.resize(static_cast<std::size_t>(st.st_size - from));
    const ssize_t n = ::pread(fd, text.data(), text.size(), from);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  std::size_t pos = 0;
  // A start in the middle of the file most likely cuts a line, so reading begins after the first
  // line break; with no break at all nothing is returned.
  if (from > 0) pos = text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    lines.push_back(std::move(line));
    // Dropping from the front keeps the newest lines; a max_lines of 0 leaves none.
    if (int(lines.size()) > max_lines) lines.pop_front();
  }
  return lines;
}

} // namespace

std::vector<std::string> StartReportingCrashLogs(TCustomLog& log, int max_lines)
{
  // The log takes no lines before its start: the finds wait for it.
  std::vector<std::pair<std::string, TLogFile*>> earlier;
  // The lambda refers to the local list, so it must be removed again before this function returns.
  // It ignores the reported name and asks the file for all its earlier crash logs.
  log.SetOnCrashFilePresent([&earlier](TCustomLog&, const std::string&, TLogFile& item) {
    for (std::string& f : item.EarlierCrashLogs())
      earlier.emplace_back(std::move(f), &item);
  });
  log.Start();
  log.SetOnCrashFilePresent(nullptr);
  std::vector<std::string> found;
  for (const auto& [file, item] : earlier) {
    found.push_back(file);
    log.AddLog(LK_WARNING, "An earlier run ended abnormally; its crash log \"%s\" ends with:", {file});
    // The line goes in as a value, so percent signs in it are not read as format codes.
    for (const std::string& line : LastLines(file, max_lines))
      log.AddLog(LK_INFO, "> %s", {line});
    // Removed only after its lines have been logged.
    if (!item->RemoveEarlierCrashLog(file))
      log.AddLog(LK_WARNING, "The crash log \"%s\" cannot be removed", {file});
  }
  return found;
}

} // namespace qv
