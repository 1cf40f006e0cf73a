#pragma once
// The engine over a burning back end: availability, the mapping of every operation, the
// state the burn control reads (WriteAllowed, CancelAllowed, BurnMode) and the events,
// which reach OnNotify and OnLog on the owner's thread.
#include "burn/burn_backend.h"
#include "burn/headless_engine.h"

#include <atomic>
#include <memory>

namespace qv {

// Display name of an MMC profile (taken as a 16-bit value); empty when unknown or negative.
std::string MediaTypeName(int profile);

// "x4", "x2.4": a speed factor as the speed list shows it.
std::string SpeedFactorText(float factor);

// Where a back end log line belongs: its kind and the text without its severity prefix.
struct TBurnLogLine
{
  TLog_Kind Kind = LK_INFO;
  std::string Text;
};
TBurnLogLine ClassifyBurnLogLine(std::string_view line);

// MediaStatus number of a medium state: 0 blank, 1 rewritable with data that writing
// erases; other numbers do not allow writing.
int MediaStatusOf(TMediaState state);

class TBurningEngine : public TAbstractHeadlessEngine
{
public:
  // Runs a closure on the owner's thread (queued or blocking); empty: run directly.
  using THook = std::function<void(std::function<void()>)>;

  // Takes the back end (none: nothing is available) and initialises it with path. The
  // hook is in place before the first event can arrive.
  TBurningEngine(std::unique_ptr<IBurnBackend> backend, const std::string& path = {}, THook hook = {});
  ~TBurningEngine() override;
  TBurningEngine(const TBurningEngine&) = delete;
  TBurningEngine& operator=(const TBurningEngine&) = delete;

  bool Zav_Available() const { return FHWe_Available; }
  bool WriteAllowed() const { return FWriteAllowed; }
  bool CancelAllowed() const { return FCancelAllowed; }
  std::string Dll_Details() const;
  TZavBurnMode GetBurnMode() const { return FBurnMode; }

  void SetOnLog(TLogAddFormatedEvent event);
  std::string GetWriterName(int index);
  // 0 while nothing is written.
  int GetWriteStatus();
  // The medium's speeds as "x8" texts, each with its kB/s value, fastest first.
  void GetMediaWriteSpeeds(TEngineList* s);
  void SetWriteSpeed(const TEngineList* s, int index);
  // Why the chosen writer cannot take a disc as it is now (a write-protected disk); empty
  // when nothing is known against it.
  std::string WriterRefusal();
  // Why the last write refused the drive's disc, or the file or disk named as the drive, as its
  // end told (empty for any other end); set before OnNotify hears of the end.
  const std::string& EndReason() const { return FEndReason; }
  // Holds the running write while the user is asked whether to cancel it, or lets it go on.
  void HoldWrite(bool hold);
  // Answers the back end's questions (BE_QUESTION) on the owner's thread: true goes on.
  // Unset, every question is answered no.
  void SetOnQuestion(std::function<bool(const std::string& question)> ask) { FOnQuestion = std::move(ask); }

  // TAbstractHeadlessEngine
  THWENotifyEvent GetOnNotify() override { return FOnNotify; }
  void SetOnNotify(THWENotifyEvent event) override { FOnNotify = std::move(event); }
  int GetWriterCount() override;
  void GetWriterList(TEngineList* s) override;
  std::string DeviceName(int letter) override;
  bool SetWriterByDosDevice(int letter) override;
  int GetMediaStatus() override;
  int GetMediaType() override;
  std::int64_t EmptyMediaSize() override;
  std::string SuitableMediaList(std::int64_t sectors_to_write) override;
  bool OpenTray() override;
  void SetEnablePolling(bool v) override { SetOption(TBurnOption::EnablePolling, v); }
  void SetSendWebStats(bool v) override { SetOption(TBurnOption::SendWebStats, v); }
  void SetDontAutoEject(bool v) override { SetOption(TBurnOption::DontAutoEject, v); }
  void SetDVDRWritingModeAffinity(int value) override;
  std::string GetIsoPath() override;
  void SetIsoPath(const std::string& path) override;
  void AsyncStart(const std::string& folder, const std::string& volume_name) override;
  void AsyncISOStart(const std::string& iso_path) override;
  void AsyncBlank(bool eject_on_success, bool eject_on_fail) override;
  void Cancel() override;

private:
  struct TEventGate;

  bool Available() const { return FHWe_Available && FBackend; }
  void SetOption(TBurnOption option, bool value);
  void RegisterCallback();
  void HandleEvent(const TBurnEvent& event);
  void AnswerQuestion(const std::string& question);
  // Ends a start the engine cannot pass on as the back end's own refusal would: a log line,
  // then BE_DONE with result, both on the owner's thread.
  void Refuse(const std::string& line, TBurnResult result);
  void RefuseUnavailable();

  std::unique_ptr<IBurnBackend> FBackend;
  THook FHook;
  TBurnCallback FDeliver; // hands a back end's event to the owner's thread
  // Events queued on the owner's thread check it: after destruction they do nothing.
  std::shared_ptr<TEventGate> FGate;
  THWENotifyEvent FOnNotify;
  TLogAddFormatedEvent FOnLog;
  std::function<bool(const std::string&)> FOnQuestion;
  bool FHWe_Available = false;
  std::atomic<bool> FWriteAllowed{false};
  std::atomic<bool> FCancelAllowed{false};
  TZavBurnMode FBurnMode = BM_ERASE;
  std::string FEndReason;
};

} // namespace qv
