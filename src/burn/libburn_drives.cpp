#include "burn/libburn_drives.h"

#include <libburn/libburn.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

using namespace burn;

namespace qv {

namespace {

std::mutex g_library_mutex;
int g_library_refs = 0;
bool g_library_ok = false;

// libburn's write thread goes on briefly after the drive reports idle; releasing the drive
// or the library before it ends pulls memory from under it. Its one sign of ending is a
// DEBUG message, counted here as the queue is drained.
constexpr int WriteThreadEndedCode = 0x00020178;
std::atomic<int> g_write_threads_running{0};

// libburn's signal setup either wraps or resets every handler; the program's own
// handlers are put back afterwards so the library never takes its signals.
void KeepProgramSignals()
{
  std::vector<struct sigaction> saved(NSIG);
  for (int s = 1; s < NSIG; ++s)
    sigaction(s, nullptr, &saved[s]);
  burn_set_signal_handling(nullptr, nullptr, 1);
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &saved[s], nullptr);
}

bool AcquireLibrary()
{
  std::lock_guard lock(g_library_mutex);
  if (g_library_refs++ == 0) {
    g_library_ok = burn_initialize() == 1;
    if (g_library_ok) {
      KeepProgramSignals();
      // Queue down to DEBUG, which carries the end of each write thread; print nothing.
      burn_msgs_set_severities(const_cast<char*>("DEBUG"), const_cast<char*>("NEVER"),
                               const_cast<char*>("libburn: "));
    }
  }
  return g_library_ok;
}

void ReleaseLibrary()
{
  std::lock_guard lock(g_library_mutex);
  if (--g_library_refs == 0 && g_library_ok) {
    burn_finish();
    g_library_ok = false;
  }
}

void Sleep()
{
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::uint32_t Scale(long long done, long long total)
{
  if (total <= 0) return 0;
  if (done >= total) return BurnProgressMax;
  return static_cast<std::uint32_t>(done < 0 ? 0 : done * BurnProgressMax / total);
}

// The pull source libburn reads the track from, one sector per call.
struct TPullSource
{
  TLibburnPullProc Pull;
  std::uint64_t Bytes = 0;
  std::atomic<std::uint64_t> Delivered{0};
  off_t FixedSize = 0;
  const std::atomic<bool>* Cancelled = nullptr;
  std::atomic<bool> Failed{false};
  // Held by every call from libburn's thread. Write() takes it once after the thread ended, so
  // that nothing it frees is freed under a call (libburn only reports its end through fields
  // polled without a lock).
  std::mutex InUse;
};

int PullRead(burn_source* source, unsigned char* buffer, int size)
{
  auto* data = static_cast<TPullSource*>(source->data);
  std::lock_guard lock(data->InUse);
  if (data->Failed || (data->Cancelled && *data->Cancelled)) return -1;
  const std::uint64_t left = data->Bytes - data->Delivered;
  if (left == 0) return 0;
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size)));
  if (!data->Pull(std::span<std::uint8_t>(buffer, count))) {
    data->Failed = true;
    return -1;
  }
  data->Delivered += count;
  return static_cast<int>(count);
}

off_t PullSize(burn_source* source)
{
  auto* data = static_cast<TPullSource*>(source->data);
  std::lock_guard lock(data->InUse);
  return data->FixedSize > 0 ? data->FixedSize : static_cast<off_t>(data->Bytes);
}

int PullSetSize(burn_source* source, off_t size)
{
  auto* data = static_cast<TPullSource*>(source->data);
  std::lock_guard lock(data->InUse);
  data->FixedSize = size;
  return 1;
}

void PullFree(burn_source*) {} // the data belongs to Write()

template <class T, void (*Free)(T*)> struct TFree
{
  void operator()(T* p) const
  {
    if (p) Free(p);
  }
};
void FreeDisc(burn_disc* d)
{
  burn_disc_free(d);
}
void FreeSession(burn_session* s)
{
  burn_session_free(s);
}
void FreeTrack(burn_track* t)
{
  burn_track_free(t);
}
void FreeSource(burn_source* s)
{
  burn_source_free(s);
}
void FreeOpts(burn_write_opts* o)
{
  burn_write_opts_free(o);
}

} // namespace

std::string LibburnSeverityPrefix(const std::string& severity)
{
  if (severity == "ABORT" || severity == "FATAL") return "Critical error: ";
  if (severity == "FAILURE" || severity == "SORRY" || severity == "MISHAP") return "Error: ";
  if (severity == "WARNING") return "Warning: ";
  return "Info: ";
}

std::vector<std::string> OpticalDeviceNodes(const std::string& folder)
{
  std::vector<std::string> nodes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 2 && name.compare(0, 2, "sr") == 0 &&
        std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      nodes.push_back(it->path().string());
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

TMediaState LibburnMediaState(int disc_status, bool erasable)
{
  switch (static_cast<burn_disc_status>(disc_status)) {
  case BURN_DISC_BLANK:
    return TMediaState::Blank;
  case BURN_DISC_EMPTY:
    return TMediaState::NoMedium;
  case BURN_DISC_APPENDABLE:
    return erasable ? TMediaState::ErasableData : TMediaState::Appendable;
  case BURN_DISC_FULL:
    return erasable ? TMediaState::ErasableData : TMediaState::Closed;
  case BURN_DISC_UNSUITABLE:
    return TMediaState::Unsuitable;
  default:
    return TMediaState::Unknown;
  }
}

// ---- TLibburnDrives

TLibburnDrives::TLibburnDrives(TLibburnLogSink log) : log_(std::move(log)), initialised_(AcquireLibrary())
{
  if (!initialised_ && log_) log_("Critical error: the drive library could not be initialised");
}

TLibburnDrives::~TLibburnDrives()
{
  DrainMessages();
  ReleaseLibrary();
}

std::string TLibburnDrives::Version()
{
  int major = 0, minor = 0, micro = 0;
  burn_version(&major, &minor, &micro);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

void TLibburnDrives::DrainMessages(bool stopped) const
{
  if (!initialised_) return;
  int code = 0, os_errno = 0;
  std::vector<char> text(BURN_MSGS_MESSAGE_LEN);
  char severity[80];
  while (burn_msgs_obtain(const_cast<char*>("ALL"), &code, text.data(), &os_errno, severity) == 1) {
    if (code == WriteThreadEndedCode && g_write_threads_running > 0) --g_write_threads_running;
    if (!log_ || std::strcmp(severity, "DEBUG") == 0) continue;
    std::string prefix = LibburnSeverityPrefix(severity);
    // Once the write is stopped on purpose, what the library says of the missing rest follows
    // from the stop: no fault of the drive or the disc.
    if (stopped && prefix == "Error: ") prefix = "Info: ";
    std::string line = prefix + text.data();
    if (os_errno != 0) line += std::string(" (") + std::strerror(os_errno) + ")";
    log_(line);
  }
}

std::vector<TLibburnDriveInfo> TLibburnDrives::Scan()
{
  std::vector<TLibburnDriveInfo> found;
  if (!initialised_ || open_drives_ > 0) return found;
  burn_drive_info* infos = nullptr;
  unsigned int count = 0;
  int rc = 0;
  while ((rc = burn_drive_scan(&infos, &count)) == 0) // 0: still scanning
    Sleep();
  if (rc > 0 && infos) {
    for (unsigned int i = 0; i < count; ++i) {
      char address[BURN_DRIVE_ADR_LEN] = {};
      burn_drive_get_adr(&infos[i], address);
      found.push_back({address, infos[i].vendor, infos[i].product});
    }
    burn_drive_info_free(infos);
  }
  DrainMessages();
  return found;
}

std::unique_ptr<TLibburnDrive> TLibburnDrives::Open(const std::string& address)
{
  if (!initialised_) return nullptr;
  burn_drive_info* infos = nullptr;
  std::string adr = address;
  const int rc = burn_drive_scan_and_grab(&infos, adr.data(), 1);
  // A drive found but not grabbed stays known to the library until its list is freed: till
  // then it cannot be opened again, and no scan runs.
  if (rc <= 0 && infos) {
    burn_drive_info_free(infos);
    infos = nullptr;
  }
  DrainMessages();
  if (!infos) {
    if (log_) log_("Error: cannot open the drive " + address);
    return nullptr;
  }
  TLibburnDriveInfo info{address, infos[0].vendor, infos[0].product};
  return std::unique_ptr<TLibburnDrive>(new TLibburnDrive(*this, infos, std::move(info)));
}

// ---- TLibburnDrive

TLibburnDrive::TLibburnDrive(TLibburnDrives& owner, burn_drive_info* infos, TLibburnDriveInfo info)
    : owner_(owner), infos_(infos), drive_(infos[0].drive), info_(std::move(info))
{
  ++owner_.open_drives_;
}

TLibburnDrive::~TLibburnDrive()
{
  Cancel();
  while (busy_)
    Sleep();
  if (grabbed_) burn_drive_release(drive_, 0);
  burn_drive_info_free(infos_);
  --owner_.open_drives_;
  Log();
}

void TLibburnDrive::Log() const
{
  owner_.DrainMessages(cancelled_);
}

void TLibburnDrive::WaitForWriteThreads() const
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool waited = false;
  for (;;) {
    Log();
    if (g_write_threads_running == 0 || std::chrono::steady_clock::now() > deadline) break;
    waited = true;
    Sleep();
  }
  // The message comes just before the thread unlists itself.
  if (waited) Sleep();
}

bool TLibburnDrive::IsPseudoDrive() const
{
  return burn_drive_get_drive_role(drive_) != 1;
}

bool TLibburnDrive::SupportsTray() const
{
  return !IsPseudoDrive();
}

// libburn ejects only on release; the drive is grabbed again without loading, so the tray
// stays open and the polling sees the next disc once it is in.
bool TLibburnDrive::OpenTray()
{
  if (!SupportsTray() || busy_) return false;
  burn_drive_release(drive_, 1);
  grabbed_ = burn_drive_grab(drive_, 0) > 0;
  Log();
  return grabbed_;
}

int TLibburnDrive::ProfileNumber() const
{
  int number = 0;
  char name[80] = {};
  burn_disc_get_profile(drive_, &number, name);
  return number;
}

std::string TLibburnDrive::ProfileName() const
{
  int number = 0;
  char name[80] = {};
  burn_disc_get_profile(drive_, &number, name);
  return name;
}

TMediaState TLibburnDrive::MediaState() const
{
  // libburn calls a pseudo drive blank for as long as it is grabbed, whatever happens to
  // its file; the file or its folder must be there to be written.
  constexpr std::string_view Stdio = "stdio:";
  if (IsPseudoDrive() && info_.Address.compare(0, Stdio.size(), Stdio) == 0) {
    const std::filesystem::path target = info_.Address.substr(Stdio.size());
    std::error_code ec;
    if (!std::filesystem::exists(target, ec) &&
        !std::filesystem::is_directory(target.has_parent_path() ? target.parent_path() : ".", ec))
      return TMediaState::NoMedium;
  }
  const burn_disc_status status = burn_disc_get_status(drive_);
  return LibburnMediaState(status, burn_disc_erasable(drive_) == 1);
}

bool TLibburnDrive::Reassess()
{
  const bool known = burn_drive_re_assess(drive_, 0) == 1;
  Log();
  return known;
}

std::int64_t TLibburnDrive::FreeSectors() const
{
  return static_cast<std::int64_t>(burn_disc_available_space(drive_, nullptr) / 2048);
}

std::vector<int> WriteSpeedsOf(const burn_speed_descriptor* list)
{
  std::vector<int> speeds;
  for (auto* d = list; d; d = d->next)
    if (d->write_speed > 0 && std::find(speeds.begin(), speeds.end(), d->write_speed) == speeds.end())
      speeds.push_back(d->write_speed);
  return speeds;
}

std::vector<int> TLibburnDrive::WriteSpeeds() const
{
  burn_speed_descriptor* list = nullptr;
  if (burn_drive_get_speedlist(drive_, &list) != 1) return {};
  std::vector<int> speeds = WriteSpeedsOf(list);
  burn_drive_free_speedlist(&list);
  return speeds;
}

int TLibburnDrive::MaxWriteSpeed() const
{
  return burn_drive_get_write_speed(drive_);
}

bool TLibburnDrive::WaitIdle(const TLibburnProgressProc& progress) const
{
  while (burn_drive_get_status(drive_, nullptr) == BURN_DRIVE_SPAWNING)
    Sleep();
  burn_progress p{};
  // The library's count can step back between its phases (its sector count is re-read when a
  // track closes): the progress shown never goes back.
  std::uint32_t shown = 0;
  while (burn_drive_get_status(drive_, &p) != BURN_DRIVE_IDLE) {
    shown = std::max(shown, Scale(p.sector, p.sectors));
    if (progress) progress(shown);
    Log();
    Sleep();
  }
  Log();
  return true;
}

bool TLibburnDrive::PrepareForWriting(const TLibburnProgressProc& progress)
{
  const int profile = ProfileNumber();
  const burn_disc_status status = burn_disc_get_status(drive_);
  busy_ = true;
  bool changed = false;
  // Sequential rewritables (CD-RW, DVD-RW sequential) holding data are blanked.
  if ((profile == 0x0a || profile == 0x14) && (status == BURN_DISC_FULL || status == BURN_DISC_APPENDABLE) &&
      burn_disc_erasable(drive_)) {
    burn_disc_erase(drive_, 1);
    WaitIdle(progress);
    changed = true;
  }
  // Overwriteables (DVD+RW, DVD-RAM, BD-RE) need a format once, never an erase.
  if (profile == 0x1a || profile == 0x12 || profile == 0x43) {
    int format_status = 0, formats = 0;
    off_t size = 0;
    unsigned block = 0;
    if (burn_disc_get_formats(drive_, &format_status, &size, &block, &formats) == 1 &&
        format_status == BURN_FORMAT_IS_UNFORMATTED) {
      burn_disc_format(drive_, 0, 0);
      WaitIdle(progress);
      changed = true;
    }
  }
  busy_ = false;
  if (changed && progress) progress(BurnProgressMax);
  return !changed;
}

TLibburnWriteOutcome TLibburnDrive::Write(const TLibburnWriteRequest& request)
{
  if (request.Bytes == 0 || !request.Pull) {
    if (owner_.log_) owner_.log_("Error: nothing to write");
    return TLibburnWriteOutcome::WriteError;
  }
  if (busy_.exchange(true)) return TLibburnWriteOutcome::WriteError;
  cancelled_ = false;
  refusal_.clear();
  struct TBusy
  {
    std::atomic<bool>& b;
    ~TBusy() { b = false; }
  } busy_guard{busy_};

  TPullSource data;
  data.Pull = request.Pull;
  data.Bytes = request.Bytes;
  data.Cancelled = &cancelled_;

  auto* raw = static_cast<burn_source*>(std::calloc(1, sizeof(burn_source)));
  raw->refcount = 1;
  raw->read = PullRead;
  raw->get_size = PullSize;
  raw->set_size = PullSetSize;
  raw->free_data = PullFree;
  raw->data = &data;
  std::unique_ptr<burn_source, TFree<burn_source, FreeSource>> source(raw);

  std::unique_ptr<burn_disc, TFree<burn_disc, FreeDisc>> disc(burn_disc_create());
  std::unique_ptr<burn_session, TFree<burn_session, FreeSession>> session(burn_session_create());
  std::unique_ptr<burn_track, TFree<burn_track, FreeTrack>> track(burn_track_create());
  burn_track_define_data(track.get(), 0, 0, 1, BURN_MODE1);
  if (burn_track_set_source(track.get(), source.get()) != BURN_SOURCE_OK)
    return TLibburnWriteOutcome::WriteError;
  burn_session_add_track(session.get(), track.get(), BURN_POS_END);
  burn_disc_add_session(disc.get(), session.get(), BURN_POS_END);

  std::unique_ptr<burn_write_opts, TFree<burn_write_opts, FreeOpts>> opts(burn_write_opts_new(drive_));
  // Destroyed before the libburn objects above: the last call from the thread has returned.
  struct TCallsEnded
  {
    std::mutex& m;
    ~TCallsEnded() { std::lock_guard lock(m); }
  } calls_ended{data.InUse};
  burn_write_opts_set_perform_opc(opts.get(), 0);
  burn_write_opts_set_simulate(opts.get(), request.Simulate ? 1 : 0);
  burn_write_opts_set_underrun_proof(opts.get(), 1);
  burn_write_opts_set_multi(opts.get(), request.CloseSession ? 0 : 1);
  burn_drive_set_speed(drive_, 0, request.SpeedKbps);
  if (!ChooseWriteType(opts.get(), disc.get(), request.Type)) return TLibburnWriteOutcome::Refused;

  std::vector<char> reasons(BURN_REASONS_LEN);
  if (burn_precheck_write(opts.get(), disc.get(), reasons.data(), 0) <= 0) {
    Log();
    if (owner_.log_)
      owner_.log_(std::string("Error: the medium cannot be written this way: ") + reasons.data());
    return TLibburnWriteOutcome::WriteError;
  }

  WaitForWriteThreads();
  burn_disc_write(opts.get(), disc.get());
  // The start was refused unless the drive left idle (or the thread already read).
  if (burn_drive_get_status(drive_, nullptr) != BURN_DRIVE_IDLE || data.Delivered > 0 || data.Failed)
    ++g_write_threads_running;
  WaitIdle(request.Progress);
  const bool well = burn_drive_wrote_well(drive_) == 1;
  WaitForWriteThreads();

  if (cancelled_) return TLibburnWriteOutcome::Aborted;
  if (!well || data.Failed || data.Delivered < data.Bytes) return TLibburnWriteOutcome::WriteError;
  if (request.Progress) request.Progress(BurnProgressMax);
  return TLibburnWriteOutcome::Success;
}

// Sets the write type on opts, libburn's choice for Automatic, once drive and medium are
// found to take it; false with the reasons kept when they do not.
bool TLibburnDrive::ChooseWriteType(burn_write_opts* opts, burn_disc* disc, TLibburnWriteType type)
{
  std::vector<char> reasons(BURN_REASONS_LEN);
  burn_write_types chosen = BURN_WRITE_NONE;
  if (type == TLibburnWriteType::Automatic) {
    chosen = burn_write_opts_auto_write_type(opts, disc, reasons.data(), 2);
  } else {
    const bool sao = type == TLibburnWriteType::Sao;
    burn_write_opts_set_write_type(opts, sao ? BURN_WRITE_SAO : BURN_WRITE_TAO,
                                   sao ? BURN_BLOCK_SAO : BURN_BLOCK_MODE1);
    // Checks the type just set instead of choosing one.
    chosen = burn_write_opts_auto_write_type(opts, disc, reasons.data(), 1);
  }
  Log();
  if (chosen != BURN_WRITE_NONE) return true;
  refusal_ = reasons.data();
  while (!refusal_.empty() && (refusal_.back() == '\n' || refusal_.back() == ' '))
    refusal_.pop_back();
  if (refusal_.empty()) refusal_ = "the drive gives no reason";
  return false;
}

void TLibburnDrive::Cancel()
{
  if (!busy_) return;
  cancelled_ = true;
  burn_drive_cancel(drive_);
}

} // namespace qv
