#pragma once
// What the update checker shows on the desktop: its own notification-area icon with hint
// and balloons, the small panel that slides up above the icon's corner of the screen, and
// the question whether the program may go on the internet.
#include "update/update_check.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPropertyAnimation;
class QSystemTrayIcon;
class QTextBrowser;
class QTimer;

namespace qv {

// The borderless panel: rich text with links, on a white-to-silver gradient.
class TUpdatePanel : public QWidget
{
  Q_OBJECT
public:
  explicit TUpdatePanel(QWidget* parent = nullptr);

  // How long a fade takes; 0 shows and hides at once.
  void SetFadeMs(int ms) { fadeMs_ = ms; }
  // Fades out, takes the text and fades in again, sliding up from the work area's bottom.
  void ShowHtml(const QString& html, bool resize_width);
  void FadeOut();
  QTextBrowser* Label() const { return label_; }

signals:
  void AnchorClicked(const QString& anchor);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void FadeIn();
  void Place(double shown);

  QTextBrowser* label_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
  int fadeMs_ = 170;
  bool sized_ = false;
  QString pending_;
  bool pendingResize_ = false;
};

// The updater's icon and panel. Without a notification area (a bare X server, the
// offscreen platform) the icon is left out and only its state is kept.
class TUpdateTray : public QObject, public IUpdateTray
{
  Q_OBJECT
public:
  // click: the icon or its balloon was clicked; anchor: a link of the panel was followed;
  // open_url: opens an address in the browser.
  TUpdateTray(QWidget* window, std::function<void()> click, std::function<void(const std::string&)> anchor,
              std::function<void(const std::string&)> open_url);
  ~TUpdateTray() override;

  void SetActive(bool active) override;
  void SetHint(const std::string& text) override;
  void ShowBalloon(const std::string& title, const std::string& text, TBalloonKind kind,
                   int duration_ms) override;
  void HideBalloon() override;
  void ShowPanel(const std::string& html, TPanelMode mode) override;
  void HidePanel() override;
  void OpenUrl(const std::string& url) override;

  bool Active() const { return active_; }
  QString Hint() const { return hint_; }
  TUpdatePanel* Panel() const { return panel_; }

private:
  void NextFrame();

  std::function<void()> click_;
  std::function<void(const std::string&)> openUrl_;
  QSystemTrayIcon* icon_ = nullptr;
  TUpdatePanel* panel_ = nullptr;
  QTimer* animation_ = nullptr;
  int frame_ = 0;
  bool active_ = false;
  QString hint_;
};

// "Check for update": may the program go on the internet?
class TFrm_SearchUpdate : public QDialog
{
  Q_OBJECT
public:
  explicit TFrm_SearchUpdate(QWidget* parent = nullptr);

  QLabel* Question() const { return question_; }
  QCheckBox* DontAskAgain() const { return dontAsk_; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  QLabel* question_ = nullptr;
  QCheckBox* dontAsk_ = nullptr;
};

} // namespace qv
