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

  TLogAddFormatedEvent GetOnLog() const { return FOnLog; }
  void SetOnLog(TLogAddFormatedEvent event);

  void SetLogfile(const std::string& path);
  // Not available: nothing is started and the answer is null.
  TInputStreamContext* AsyncStreamStart(TBurnReadDataProc read_func, std::uint32_t size, bool stats);
  void GetWriteSpeeds(TEngineList* s);
  void GetMediaWriteSpeeds(TEngineList* s);
  void SetWriteSpeed(const TEngineList* s, int index);

  // TAbstractHeadlessEngine
  int GetUserLayerBreak() override;
  void SetUserLayerBreak(int value) override;
  int GetMediaStatus() override;
  int GetWriterCount() override;
  int GetReaderCount() override;
  int GetWriteStatus() override;
  int GetLayerStatus() override;
  int GetMediaType() override;
  std::string GetWriterName(int index) override;
  THWENotifyEvent GetOnNotify() override { return FOnNotify; }
  void SetOnNotify(THWENotifyEvent event) override { FOnNotify = std::move(event); }
  bool GetEnablePolling() override { return Option(TBurnOption::EnablePolling); }
  void SetEnablePolling(bool v) override { SetOption(TBurnOption::EnablePolling, v); }
  bool GetSendWebStats() override { return Option(TBurnOption::SendWebStats); }
  void SetSendWebStats(bool v) override { SetOption(TBurnOption::SendWebStats, v); }
  bool GetDontAutoEject() override { return Option(TBurnOption::DontAutoEject); }
  void SetDontAutoEject(bool v) override { SetOption(TBurnOption::DontAutoEject, v); }
  bool GetPreferDVDRSAO() override { return Option(TBurnOption::PreferDVDRSAO); }
  void SetPreferDVDRSAO(bool v) override { SetOption(TBurnOption::PreferDVDRSAO, v); }
  bool GetCheckAndFixIfo() override { return Option(TBurnOption::CheckAndFixIfo); }
  void SetCheckAndFixIfo(bool v) override { SetOption(TBurnOption::CheckAndFixIfo, v); }
  int GetDVDRWritingModeAffinity() override;
  void SetDVDRWritingModeAffinity(int value) override;
  TZavBurnMode GetBurnMode() override { return FBurnMode; }
  std::string GetIsoPath() override;
  void SetIsoPath(const std::string& path) override;
  bool GetStrictMediaEnforcment() override { return Option(TBurnOption::StrictMediaEnforcment); }
  void SetStrictMediaEnforcment(bool v) override { SetOption(TBurnOption::StrictMediaEnforcment, v); }
  bool GetHookProgramActive() override;
  // Reads true when nothing is available: nothing is hidden from the log then.
  bool GetLogDiscDetectionStatus() override;
  void SetLogDiscDetectionStatus(bool v) override { SetOption(TBurnOption::LogDiscDetectionStatus, v); }

  void GetWriterList(TEngineList* s) override;
  void GetDeviceList(TEngineList* s) override;
  void AsyncStart(const std::string& folder, const std::string& volume_name) override;
  void AsyncBdvStart(const std::string& folder, const std::string& volume_name) override;
  void AsyncDataStart(const std::string& folder, const std::string& volume_name) override;
  void AsyncISOStart(const std::string& iso_path) override;
  void AsyncBlank(bool eject_on_success, bool eject_on_fail) override;
  void SetWriter(int index) override;
  void AbortQuery() override;
  // Holds the running write while the user is asked whether to cancel it, or lets it go on.
  void HoldWrite(bool hold);
  bool OpenTray() override;
  bool CloseTray() override;
  bool LockTray() override;
  bool UnlockTray() override;
  std::string MediaVolumeName() override;
  std::int64_t EmptyMediaSize() override;
  std::string SuitableMediaList(std::int64_t sectors_to_write) override;
  int GetWriterMode(bool plus_rw) override;
  bool SetWriterMode(bool plus_rw, bool to_rom) override;
  bool SetMediaToRom(bool to_rom) override;
  int GetDriveStatus(int letter) override;
  std::string DeviceName(int letter) override;
  bool SetWriterByDosDevice(int letter) override;
  int GetWriterDosDevice(int index) override;
  int DmaEnabled(int letter) override;
  std::string DmaName(int letter) override;
  std::string GetSupportedMediaList() override;
  bool IsDvdWriter() override;
  bool SetAnyDVDActive(bool active) override;

private:
  struct TEventGate;

  bool Available() const { return FHWe_Available && FBackend; }
  bool Available(TBurnCapability capability) const
  {
    return Available() && FBackend->Capabilities().Has(capability);
  }
  bool Option(TBurnOption option);
  void SetOption(TBurnOption option, bool value);
  void RegisterCallback();
  void HandleEvent(const TBurnEvent& event);
  // Ends a start the back end cannot take as its own refusal would: a log line, then BE_DONE
  // with result, both on the owner's thread.
  void Refuse(const std::string& line, TBurnResult result);

  std::unique_ptr<IBurnBackend> FBackend;
  THook FHook;
  TBurnCallback FDeliver; // hands a back end's event to the owner's thread
  // Events queued on the owner's thread check it: after destruction they do nothing.
  std::shared_ptr<TEventGate> FGate;
  THWENotifyEvent FOnNotify;
  TLogAddFormatedEvent FOnLog;
  bool FHWe_Available = false;
  std::atomic<bool> FWriteAllowed{false};
  std::atomic<bool> FCancelAllowed{false};
  TZavBurnMode FBurnMode = BM_ERASE;
  std::unique_ptr<TInputStreamContext> FIsc;
};

} // namespace qv
