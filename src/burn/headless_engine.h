#pragma once
// The interface the rest of the program burns through. Every operation throws
// EAbstractMethod until a derived engine overrides it, so a partial stand-in (in the
// dialogs' tests) only writes what it uses.
#include "foundation/format.h"
#include "foundation/log.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// What the last start call began.
enum TZavBurnMode : std::uint8_t
{
  BM_ERASE,
  BM_DVDVIDEO,
  BM_DATA,
  BM_AUDIO,
  BM_ISOIMAGE,
  BM_STREAM,
  BM_BLURAYVIDEO,
};

class EAbstractMethod : public std::logic_error
{
public:
  explicit EAbstractMethod(const char* name) : std::logic_error(std::string("Abstract method: ") + name) {}
};

class TAbstractHeadlessEngine;

// Sender, event type, event data. Log lines (type 10) reach it only when no OnLog is set,
// with data 0: their text goes to OnLog.
using THWENotifyEvent =
    std::function<void(TAbstractHeadlessEngine& sender, std::uint32_t write_op, std::uint32_t progress)>;
// Sender, kind, format text, its arguments.
using TLogAddFormatedEvent = std::function<void(TAbstractHeadlessEngine& sender, TLog_Kind kind,
                                                std::string_view text, FormatArgs args)>;

// A text and the number it stands for (a drive letter or a speed).
struct TEngineListItem
{
  std::string Text;
  int Object = 0;
  bool operator==(const TEngineListItem&) const = default;
};
using TEngineList = std::vector<TEngineListItem>;

class TAbstractHeadlessEngine
{
public:
  virtual ~TAbstractHeadlessEngine() = default;

  virtual int GetUserLayerBreak() { throw EAbstractMethod("GetUserLayerBreak"); }
  virtual void SetUserLayerBreak(int) { throw EAbstractMethod("SetUserLayerBreak"); }

  virtual int GetMediaStatus() { throw EAbstractMethod("GetMediaStatus"); }
  virtual int GetWriterCount() { throw EAbstractMethod("GetWriterCount"); }
  virtual int GetReaderCount() { throw EAbstractMethod("GetReaderCount"); }
  virtual int GetWriteStatus() { throw EAbstractMethod("GetWriteStatus"); }
  virtual int GetLayerStatus() { throw EAbstractMethod("GetLayerStatus"); }
  virtual int GetMediaType() { throw EAbstractMethod("GetMediaType"); }

  virtual std::string GetWriterName(int) { throw EAbstractMethod("GetWriterName"); }

  virtual THWENotifyEvent GetOnNotify() { throw EAbstractMethod("GetOnNotify"); }
  virtual void SetOnNotify(THWENotifyEvent) { throw EAbstractMethod("SetOnNotify"); }

  virtual bool GetEnablePolling() { throw EAbstractMethod("GetEnablePolling"); }
  virtual void SetEnablePolling(bool) { throw EAbstractMethod("SetEnablePolling"); }
  virtual bool GetSendWebStats() { throw EAbstractMethod("GetSendWebStats"); }
  virtual void SetSendWebStats(bool) { throw EAbstractMethod("SetSendWebStats"); }
  virtual bool GetDontAutoEject() { throw EAbstractMethod("GetDontAutoEject"); }
  virtual void SetDontAutoEject(bool) { throw EAbstractMethod("SetDontAutoEject"); }
  virtual bool GetPreferDVDRSAO() { throw EAbstractMethod("GetPreferDVDRSAO"); }
  virtual void SetPreferDVDRSAO(bool) { throw EAbstractMethod("SetPreferDVDRSAO"); }
  virtual bool GetCheckAndFixIfo() { throw EAbstractMethod("GetCheckAndFixIfo"); }
  virtual void SetCheckAndFixIfo(bool) { throw EAbstractMethod("SetCheckAndFixIfo"); }
  virtual int GetDVDRWritingModeAffinity() { throw EAbstractMethod("GetDVDRWritingModeAffinity"); }
  virtual void SetDVDRWritingModeAffinity(int) { throw EAbstractMethod("SetDVDRWritingModeAffinity"); }

  virtual TZavBurnMode GetBurnMode() { throw EAbstractMethod("GetBurnMode"); }
  virtual std::string GetIsoPath() { throw EAbstractMethod("GetIsoPath"); }
  virtual void SetIsoPath(const std::string&) { throw EAbstractMethod("SetIsoPath"); }
  virtual bool GetStrictMediaEnforcment() { throw EAbstractMethod("GetStrictMediaEnforcment"); }
  virtual void SetStrictMediaEnforcment(bool) { throw EAbstractMethod("SetStrictMediaEnforcment"); }
  virtual bool GetHookProgramActive() { throw EAbstractMethod("GetHookProgramActive"); }
  virtual bool GetLogDiscDetectionStatus() { throw EAbstractMethod("GetLogDiscDetectionStatus"); }
  virtual void SetLogDiscDetectionStatus(bool) { throw EAbstractMethod("SetLogDiscDetectionStatus"); }

  // Lists are cleared and refilled; nothing happens without a list.
  virtual void GetWriterList(TEngineList*) { throw EAbstractMethod("GetWriterList"); }
  virtual void GetDeviceList(TEngineList*) { throw EAbstractMethod("GetDeviceList"); }
  virtual void AsyncStart(const std::string&, const std::string&) { throw EAbstractMethod("AsyncStart"); }
  virtual void AsyncBdvStart(const std::string&, const std::string&)
  {
    throw EAbstractMethod("AsyncBdvStart");
  }
  virtual void AsyncDataStart(const std::string&, const std::string&)
  {
    throw EAbstractMethod("AsyncDataStart");
  }
  virtual void AsyncISOStart(const std::string&) { throw EAbstractMethod("AsyncISOStart"); }
  virtual void AsyncBlank(bool, bool) { throw EAbstractMethod("AsyncBlank"); }
  virtual void SetWriter(int) { throw EAbstractMethod("SetWriter"); }
  virtual void AbortQuery() { throw EAbstractMethod("AbortQuery"); }
  virtual bool OpenTray() { throw EAbstractMethod("OpenTray"); }
  virtual bool CloseTray() { throw EAbstractMethod("CloseTray"); }
  virtual bool LockTray() { throw EAbstractMethod("LockTray"); }
  virtual bool UnlockTray() { throw EAbstractMethod("UnlockTray"); }
  virtual std::string MediaVolumeName() { throw EAbstractMethod("MediaVolumeName"); }
  virtual std::int64_t EmptyMediaSize() { throw EAbstractMethod("EmptyMediaSize"); }
  virtual std::string SuitableMediaList(std::int64_t) { throw EAbstractMethod("SuitableMediaList"); }
  virtual int GetWriterMode(bool) { throw EAbstractMethod("GetWriterMode"); }
  virtual bool SetWriterMode(bool, bool) { throw EAbstractMethod("SetWriterMode"); }
  virtual bool SetMediaToRom(bool) { throw EAbstractMethod("SetMediaToRom"); }
  virtual int GetDriveStatus(int) { throw EAbstractMethod("GetDriveStatus"); }
  virtual std::string DeviceName(int) { throw EAbstractMethod("DeviceName"); }
  virtual bool SetWriterByDosDevice(int) { throw EAbstractMethod("SetWriterByDosDevice"); }
  virtual int GetWriterDosDevice(int) { throw EAbstractMethod("GetWriterDosDevice"); }
  virtual int DmaEnabled(int) { throw EAbstractMethod("DmaEnabled"); }
  virtual std::string DmaName(int) { throw EAbstractMethod("DmaName"); }
  virtual std::string GetSupportedMediaList() { throw EAbstractMethod("GetSupportedMediaList"); }
  virtual bool IsDvdWriter() { throw EAbstractMethod("IsDvdWriter"); }
  virtual bool SetAnyDVDActive(bool) { throw EAbstractMethod("SetAnyDVDActive"); }
};

} // namespace qv
