// What other programs ask of the window (show or hide its panels, hide everything, the
// tray icon), and the end of a run on the desktop: its sound and the result shown in the
// file manager.
#include "app/main_job.h"
#include "app/remote_control.h"
#include "ui/main_window.h"
#include "foundation/log.h"

#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtGui/QAction>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QSystemTrayIcon>

namespace qv {
namespace {

// Forwards the window's commands; detaches itself from the job when the window goes.
class TWindowCommands : public IRemoteTarget
{
public:
  TWindowCommands(TMainJob& job, std::function<void(bool)> preview, std::function<void(bool)> log,
                  std::function<void()> hide_all, std::function<void(bool)> tray,
                  std::function<void(const char*, bool)> check, std::function<void(bool)> pause,
                  std::function<void()> close)
      : job_(job), preview_(std::move(preview)), log_(std::move(log)), hideAll_(std::move(hide_all)),
        tray_(std::move(tray)), check_(std::move(check)), pause_(std::move(pause)), close_(std::move(close))
  {
    job_.SetWindowRemoteTarget(this);
  }
  ~TWindowCommands() override
  {
    job_.SetWindowRemoteTarget(nullptr);
    job_.SetWindowShell({}, {});
  }
  void SetPreviewVisible(bool v) override { preview_(v); }
  void SetLogVisible(bool v) override { log_(v); }
  void HideAll() override { hideAll_(); }
  void SetTray(bool v) override { tray_(v); }
  void SetPaused(bool v) override { pause_(v); }
  void CloseMain() override { close_(); }
  // Halt ends the process in the job itself.
  void Halt() override {}
  void SetShutdownWhenDone(bool v) override { check_("ActShutDown", v); }
  void SetCloseWhenDone(bool v) override { check_("ActCloseOnTerminate", v); }

private:
  TMainJob& job_;
  std::function<void(bool)> preview_, log_;
  std::function<void()> hideAll_;
  std::function<void(bool)> tray_;
  std::function<void(const char*, bool)> check_;
  std::function<void(bool)> pause_;
  std::function<void()> close_;
};

} // namespace

void TFrm_LumveroMain::CreateShellCommands()
{
  remoteTarget_ = std::make_unique<TWindowCommands>(
      job_, [this](bool v) { dkpPreview_->setVisible(v); }, [this](bool v) { dkpLog_->setVisible(v); },
      [this] {
        if (tray_) tray_->hide();
        hide();
      },
      [this](bool v) {
        QAction* a = Action("ActTray");
        const bool was = a->isChecked();
        a->setChecked(v);
        if (was == v) OnTray(v); // the handler runs even when the state stays
      },
      [this](const char* action, bool v) { Action(action)->setChecked(v); },
      [this](bool v) { SetConversionPaused(v); }, [this] { close(); });
  if (!hooks_.show_result) hooks_.show_result = [this](const QString& p) { ShowResultInFileManager(p); };
  TLumveroSettings* settings = &job_.Settings();
  job_.SetWindowShell([settings](TVoicePromptEvent e) { settings->PlaySoundEvent(e, false); },
                      [this](const std::string& path) { hooks_.show_result(QString::fromStdString(path)); });
}

void TFrm_LumveroMain::ShowResultInFileManager(const QString& path)
{
  // The desktop's file manager opens the parent folder with the result selected; without
  // one, the folder is opened by whatever shows folders.
  const QString folder = QFileInfo(path).absolutePath();
  QDBusMessage call =
      QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                     "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    OpenFolderOrSaySo(folder);
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, folder](QDBusPendingCallWatcher* w) {
    if (w->isError()) OpenFolderOrSaySo(folder);
    w->deleteLater();
  });
}

void TFrm_LumveroMain::OpenFolderOrSaySo(const QString& folder)
{
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return;
  // The user waits for a window that will not come: the log and the status line say why.
  const QString text = tr("No file manager could open the folder %1").arg(folder);
  LogAdd(LK_WARNING, text.toStdString());
  statusBar()->showMessage(text);
}

} // namespace qv
