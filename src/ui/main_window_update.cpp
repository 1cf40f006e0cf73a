// The update checker on the main window: its own icon and panel, the "Check for update"
// command of the Help menu, the sound when a newer version is out, and the check at
// start-up when the settings ask for it.
#include "app/main_job.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "project/settings.h"
#include "ui/main_window.h"
#include "ui/update_panel.h"
#include "update/tray_updater.h"

#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QSystemTrayIcon>

namespace qv {
namespace {

// The update checker's notices go to the tray icon; a desktop without a tray gets them in the
// window's status bar, so that a check the user asked for never passes in silence.
class TWindowUpdateTray : public QObject, public IUpdateTray
{
public:
  TWindowUpdateTray(QMainWindow* window, TUpdateTray* tray) : QObject(window), window_(window), tray_(tray) {}
  void SetActive(bool active) override { tray_->SetActive(active); }
  void SetHint(const std::string& text) override { tray_->SetHint(text); }
  void ShowBalloon(const std::string& title, const std::string& text, TBalloonKind kind,
                   int duration_ms) override
  {
    tray_->ShowBalloon(title, text, kind, duration_ms);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
      window_->statusBar()->showMessage(QString::fromStdString(text).replace('\n', ' '), duration_ms);
  }
  void HideBalloon() override { tray_->HideBalloon(); }
  void ShowPanel(const std::string& html, TPanelMode mode) override { tray_->ShowPanel(html, mode); }
  void HidePanel() override { tray_->HidePanel(); }
  void OpenUrl(const std::string& url) override { tray_->OpenUrl(url); }

private:
  QMainWindow* window_;
  TUpdateTray* tray_;
};

} // namespace

void TFrm_LumveroMain::CreateUpdateChecker()
{
  updater_ = std::make_unique<TQELTrayUpdater>();
  if (!hooks_.update_address.isEmpty()) updater_->SetUpdateAddress(hooks_.update_address.toStdString());
  updateTray_ = new TUpdateTray(
      this,
      [this] {
        if (updater_) updater_->TrayClick();
      },
      [this](const std::string& anchor) {
        if (updater_) updater_->PanelAnchorClick(anchor);
      },
      [this](const std::string& url) {
        if (hooks_.open_url)
          hooks_.open_url(QString::fromStdString(url));
        else
          QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
      });
  updater_->SetTray(new TWindowUpdateTray(this, updateTray_));
  updater_->SetOnShouldUpdate([this] { job_.Settings().PlaySoundEvent(VPE_OnUpdateAvailable, false); });
  updater_->SetOnCheckFailure([](const std::string& reason, int) {
    LogAdd(LK_WARNING, SafeFormat(LocalisedText("Unable to reach the Internet update site (%s)"), {reason}));
  });
  searchUpdate_ = new TFrm_SearchUpdate(this);

  auto* check = new QAction(tr("Check for update"), this);
  check->setObjectName("MnuCheckForUpdate");
  connect(check, &QAction::triggered, this, [this] { updater_->CheckForUpdate(true); });
  if (auto* help = findChild<QMenu*>("MnuHelp")) help->insertAction(Action("ActAbout"), check);
}

void TFrm_LumveroMain::CheckForUpdateAtStart()
{
  if (job_.Settings().Gen_CheckForUpdate) updater_->CheckForUpdate(false);
}

} // namespace qv
