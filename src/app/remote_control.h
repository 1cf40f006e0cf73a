#pragma once
// The remote-control message "WM_QUIVANDA_CMD": commands sent by other programs to one
// running instance (addressed by its index), and the broadcasts of each conversion's and
// burn's start, progress and end. It travels over the D-Bus session bus: every instance
// serves one object, and broadcasts are signals; without a bus the program goes on alone.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

inline constexpr const char* kRemoteMessageName = "WM_QUIVANDA_CMD";
inline constexpr const char* kRemoteService = "org.quivanda.QuivandaDVD";
inline constexpr const char* kRemoteInterface = "org.quivanda.QuivandaDVD.Remote";

enum TRemoteCode : int
{
  RC_COMMAND = 1,
  RC_CONVERSION_STARTED = 2,
  RC_CONVERSION_PROGRESS = 3,
  RC_CONVERSION_ENDED = 4,
  RC_BURN_STARTED = 8,
  RC_BURN_PROGRESS = 9,
  RC_BURN_ENDED = 10
};

enum TRemoteCommand : int
{
  RCC_SHOW_PREVIEW = 0,
  RCC_HIDE_PREVIEW = 1,
  RCC_SHOW_LOG = 4,
  RCC_HIDE_LOG = 5,
  RCC_PAUSE = 6,
  RCC_RESUME = 7,
  RCC_CLOSE = 8,
  RCC_HALT = 9,
  RCC_SHUTDOWN_ON = 10,
  RCC_SHUTDOWN_OFF = 11,
  RCC_CLOSE_ON_END_ON = 12,
  RCC_CLOSE_ON_END_OFF = 13,
  RCC_HIDE_ALL = 14,
  RCC_TRAY_ON = 15,
  RCC_TRAY_OFF = 16
};

// The command a message carries for this instance, when it is one addressed to it.
std::optional<TRemoteCommand> DecodeRemoteCommand(std::int64_t wparam, std::int64_t lparam,
                                                  int instance_index);
inline std::int64_t RemoteWParam(int instance_index, TRemoteCode code)
{
  return std::int64_t(instance_index) * 256 + code;
}

// What a command acts on.
class IRemoteTarget
{
public:
  virtual ~IRemoteTarget() = default;
  virtual void SetPreviewVisible(bool) {}
  virtual void SetLogVisible(bool) {}
  virtual void SetPaused(bool) = 0;
  virtual void CloseMain() = 0;
  virtual void Halt() = 0;
  virtual void SetShutdownWhenDone(bool) = 0;
  virtual void SetCloseWhenDone(bool) = 0;
  virtual void HideAll() {}
  virtual void SetTray(bool) {}
};
void ExecuteRemoteCommand(TRemoteCommand cmd, IRemoteTarget& target);

// The bus side: serves this instance's object and sends the broadcasts.
class TRemoteControl
{
public:
  explicit TRemoteControl(int instance_index);
  ~TRemoteControl();
  TRemoteControl(const TRemoteControl&) = delete;
  TRemoteControl& operator=(const TRemoteControl&) = delete;

  bool Connected() const;
  int InstanceIndex() const { return index_; }
  // Commands reach the target on the thread that runs the Qt event loop.
  void SetTarget(IRemoteTarget* target);
  void Broadcast(TRemoteCode code, std::int64_t lparam);
  // Object path of an instance.
  static std::string ObjectPath(int instance_index);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int index_;
};

} // namespace qv
