/*
 * Carries commands from the session bus to an IRemoteTarget and sends signals the other way. A
 * Command call reaches RemoteObject, which has DecodeRemoteCommand check its two integers and
 * passes a recognised command to ExecuteRemoteCommand. TRemoteControl owns the bus handle and that
 * object through Impl; without a bus the object is not created, and SetTarget and Broadcast do
 * nothing. Commands have no effect until a target is set, and the target must outlive its use here
 * or be replaced with null first.
 */
#include "app/remote_control.h"

#include "foundation/log.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>

namespace qv {

std::optional<TRemoteCommand> DecodeRemoteCommand(std::int64_t wparam, std::int64_t lparam,
                                                  int instance_index)
{
  // One comparison checks both the instance and the code. Instance 2 accepts only 2 * 256 + 1 =
  // 513; 515, its progress broadcast, is refused.
  if (wparam != RemoteWParam(instance_index, RC_COMMAND)) return std::nullopt;
  // The values are listed one by one because they have gaps: 2 and 3 lie between valid commands
  // but are none. The cast to the enum happens only after a match.
  switch (lparam) {
  case RCC_SHOW_PREVIEW:
  case RCC_HIDE_PREVIEW:
  case RCC_SHOW_LOG:
  case RCC_HIDE_LOG:
  case RCC_PAUSE:
  case RCC_RESUME:
  case RCC_CLOSE:
  case RCC_HALT:
  case RCC_SHUTDOWN_ON:
  case RCC_SHUTDOWN_OFF:
  case RCC_CLOSE_ON_END_ON:
  case RCC_CLOSE_ON_END_OFF:
  case RCC_HIDE_ALL:
  case RCC_TRAY_ON:
  case RCC_TRAY_OFF:
    return TRemoteCommand(lparam);
  default:
    return std::nullopt;
  }
}

void ExecuteRemoteCommand(TRemoteCommand cmd, IRemoteTarget& t)
{
  // A new command needs a case here and in DecodeRemoteCommand, which otherwise drops it before it
  // gets this far.
  switch (cmd) {
  case RCC_SHOW_PREVIEW:
    t.SetPreviewVisible(true);
    break;
  case RCC_HIDE_PREVIEW:
    t.SetPreviewVisible(false);
    break;
  case RCC_SHOW_LOG:
    t.SetLogVisible(true);
    break;
  case RCC_HIDE_LOG:
    t.SetLogVisible(false);
    break;
  case RCC_PAUSE:
    t.SetPaused(true);
    break;
  case RCC_RESUME:
    t.SetPaused(false);
    break;
  case RCC_CLOSE:
    t.CloseMain();
    break;
  case RCC_HALT:
    t.Halt();
    break;
  case RCC_SHUTDOWN_ON:
    t.SetShutdownWhenDone(true);
    break;
  case RCC_SHUTDOWN_OFF:
    t.SetShutdownWhenDone(false);
    break;
  case RCC_CLOSE_ON_END_ON:
    t.SetCloseWhenDone(true);
    break;
  case RCC_CLOSE_ON_END_OFF:
    t.SetCloseWhenDone(false);
    break;
  case RCC_HIDE_ALL:
    t.HideAll();
    break;
  case RCC_TRAY_ON:
    t.SetTray(true);
    break;
  case RCC_TRAY_OFF:
    t.SetTray(false);
    break;
  }
}

namespace {

// Serves "Command(x wparam, x lparam)" on the instance's object.
class RemoteObject : public QDBusVirtualObject
{
public:
  explicit RemoteObject(int index) : index_(index) {}
  IRemoteTarget* target = nullptr;

  // The type "x" is a signed 64-bit integer, matching the qlonglong values that Broadcast puts in
  // the signal.
  QString introspect(const QString&) const override
  {
    return QStringLiteral(
               "<interface name=\"%1\"><method name=\"Command\"><arg name=\"wparam\" type=\"x\" "
               "direction=\"in\"/><arg name=\"lparam\" type=\"x\" direction=\"in\"/></method>"
               "<signal name=\"%2\"><arg name=\"wparam\" type=\"x\"/><arg name=\"lparam\" type=\"x\"/>"
               "</signal></interface>")
        .arg(kRemoteInterface, kRemoteMessageName);
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
  {
    // False tells Qt that the message was not handled here.
    if (message.type() != QDBusMessage::MethodCallMessage || message.member() != QLatin1String("Command"))
      return false;
    const auto args = message.arguments();
    if (args.size() == 2) {
      auto cmd = DecodeRemoteCommand(args[0].toLongLong(), args[1].toLongLong(), index_);
      if (cmd && target) ExecuteRemoteCommand(*cmd, *target);
    }
    // The reply is empty and is sent whether or not a command ran, so it does not tell the caller
    // that the command was accepted.
    connection.send(message.createReply());
    return true;
  }

private:
  int index_;
};

} // namespace

struct TRemoteControl::Impl
{
  QDBusConnection bus{QDBusConnection::sessionBus()};
  std::unique_ptr<RemoteObject> object;
  bool connected = false;
};

std::string TRemoteControl::ObjectPath(int instance_index)
{
  return "/org/quivanda/QuivandaDVD/" + std::to_string(instance_index);
}

TRemoteControl::TRemoteControl(int instance_index) : impl_(std::make_unique<Impl>()), index_(instance_index)
{
  // Read once: Connected and Broadcast go by this value for the life of the object.
  impl_->connected = impl_->bus.isConnected();
  if (!impl_->connected) {
    LogAdd(LK_INFO, "No session bus: remote control and progress broadcasts are off");
    return;
  }
  impl_->object = std::make_unique<RemoteObject>(instance_index);
  const QString path = QString::fromStdString(ObjectPath(instance_index));
  // The object goes up before the service name, so a caller that sees the name can already reach
  // it. A failure here is logged and construction goes on.
  if (!impl_->bus.registerVirtualObject(path, impl_->object.get()))
    LogAddFmt(LK_WARNING, "Remote control object %s cannot be registered", {ObjectPath(instance_index)});
  // One service name per instance, so a controller can find them all.
  impl_->bus.registerService(QString::fromLatin1(kRemoteService) +
                             QStringLiteral(".i%1").arg(instance_index));
}

TRemoteControl::~TRemoteControl()
{
  if (impl_->connected) {
    // The bus holds a plain pointer to the object, so the path is withdrawn before impl_ frees it.
    // Path and name must be built exactly as in the constructor.
    impl_->bus.unregisterObject(QString::fromStdString(ObjectPath(index_)));
    impl_->bus.unregisterService(QString::fromLatin1(kRemoteService) + QStringLiteral(".i%1").arg(index_));
  }
}

bool TRemoteControl::Connected() const
{
  return impl_->connected;
}

void TRemoteControl::SetTarget(IRemoteTarget* target)
{
  if (impl_->object) impl_->object->target = target;
}

void TRemoteControl::Broadcast(TRemoteCode code, std::int64_t lparam)
{
  if (!impl_->connected) return;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromStdString(ObjectPath(index_)),
                                                   QString::fromLatin1(kRemoteInterface),
                                                   QString::fromLatin1(kRemoteMessageName));
  // Instance 1 reporting progress sends 1 * 256 + 3 = 259 as wparam.
  signal << qlonglong(RemoteWParam(index_, code)) << qlonglong(lparam);
  impl_->bus.send(signal);
}

} // namespace qv
