#pragma once
// The interface the rest of the program burns through: exactly the calls it makes of the
// burning engine, and the events it hears back.
#include "foundation/format.h"
#include "foundation/log.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// What the last start call began.
enum TZavBurnMode : std::uint8_t
{
  BM_ERASE = 0,
  BM_DVDVIDEO = 1,
  BM_ISOIMAGE = 4,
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

  virtual THWENotifyEvent GetOnNotify() = 0;
  virtual void SetOnNotify(THWENotifyEvent event) = 0;

  // Drives: the list is cleared and refilled (nothing happens without a list).
  virtual int GetWriterCount() = 0;
  virtual void GetWriterList(TEngineList* s) = 0;
  virtual std::string DeviceName(int letter) = 0;
  virtual bool SetWriterByDosDevice(int letter) = 0;

  // The inserted medium.
  virtual int GetMediaStatus() = 0;
  virtual int GetMediaType() = 0;
  virtual std::int64_t EmptyMediaSize() = 0;
  virtual std::string SuitableMediaList(std::int64_t sectors_to_write) = 0;
  // Opens the tray of a drive that has one; false when nothing was opened.
  virtual bool OpenTray() = 0;

  // Options.
  virtual void SetEnablePolling(bool value) = 0;
  virtual void SetSendWebStats(bool value) = 0;
  virtual void SetDontAutoEject(bool value) = 0;
  virtual void SetDVDRWritingModeAffinity(int value) = 0;
  virtual std::string GetIsoPath() = 0;
  virtual void SetIsoPath(const std::string& path) = 0;

  // Start calls return at once; each ends with its end event (type 9), a refusal too.
  virtual void AsyncStart(const std::string& folder, const std::string& volume_name) = 0;
  virtual void AsyncISOStart(const std::string& iso_path) = 0;
  virtual void AsyncBlank(bool eject_on_success, bool eject_on_fail) = 0;
  // Cancels the running operation, which ends with BR_ABORTED; never waits for it.
  virtual void Cancel() = 0;
};

} // namespace qv
