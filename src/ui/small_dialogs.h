#pragma once
// The small dialogs other commands open: the movie duration, a chapter's start time, the
// menu-text overflow question, the note shown while a titleset is finished, the DVD-9
// warning and the about box; and the folder picker.
#include "project/settings.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QSpinBox>

#include <atomic>
#include <thread>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace qv {

class TAv_input_file;

// Minutes and seconds ("90:05"); a bare number is minutes.
class TMinuteSecondSpin : public QSpinBox
{
  Q_OBJECT
public:
  explicit TMinuteSecondSpin(QWidget* parent = nullptr);

protected:
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& input, int& pos) const override;
};

// A time in milliseconds typed as "[hours:][minutes:]seconds[.millisecond]".
class TChapterTimeSpin : public QSpinBox
{
  Q_OBJECT
public:
  explicit TChapterTimeSpin(QWidget* parent = nullptr);

protected:
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& input, int& pos) const override;
};

class TFrm_MovieDuration : public QDialog
{
  Q_OBJECT
public:
  explicit TFrm_MovieDuration(QWidget* parent = nullptr);
  ~TFrm_MovieDuration() override;
  // Asks for the source's duration; true when OK was pressed (the duration is then set).
  bool Execute(TAv_input_file& input);
  // The automatic scan reads the whole file on a worker; the window stays responsive.
  void StartAutomatic();
  bool Computing() const { return computing_; }
  TMinuteSecondSpin* Spin() const { return spin_; }

protected:
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

private:
  void ScanProgress(std::int64_t pos, std::int64_t size, std::int64_t duration);
  void ScanEnded(std::int64_t duration);
  void JoinScan();

  TAv_input_file* input_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* previewed_ = nullptr;
  TMinuteSecondSpin* spin_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* automatic_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool computing_ = false;
  std::thread scan_;
  std::atomic<int> progressCalls_{0};
};

class TFrm_AddChapter : public QDialog
{
  Q_OBJECT
public:
  explicit TFrm_AddChapter(QWidget* parent = nullptr);
  // Room a window frame takes beside its title: the icon and the frame's buttons.
  static constexpr int kTitleFrameRoom = 120;
  std::int64_t ValueMs() const;
  void SetValueMs(std::int64_t ms);
  TChapterTimeSpin* Spin() const { return spin_; }
  QLabel* TimeLabel() const { return time_; }

private:
  TChapterTimeSpin* spin_ = nullptr;
  QLabel* time_ = nullptr;
};

class Tfrm_menu_text_overflow : public QDialog
{
  Q_OBJECT
public:
  explicit Tfrm_menu_text_overflow(QWidget* parent = nullptr);
  // The stored answer without showing, else the user's; "Do not ask again" stores it.
  TMenuTextRedux Execute(TLumveroSettings& settings);
  QCheckBox* DontAsk() const { return dontAsk_; }

private:
  TMenuTextRedux answer_ = MTR_ASK;
  QCheckBox* dontAsk_ = nullptr;
};

// Shown, not modal, while a titleset is being finished; the busy cursor goes with it.
class Tfrm_titleset_finalization : public QDialog
{
  Q_OBJECT
public:
  explicit Tfrm_titleset_finalization(QWidget* parent = nullptr);

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  bool cursorSet_ = false;
};

class TFrm_Warn_DVD9 : public QDialog
{
  Q_OBJECT
public:
  explicit TFrm_Warn_DVD9(QWidget* parent = nullptr);
  // True without showing once the user asked not to be warned again.
  bool Execute(TLumveroSettings& settings);
  QCheckBox* DontWarn() const { return dontWarn_; }

private:
  QCheckBox* dontWarn_ = nullptr;
};

class TFrm_About : public QDialog
{
  Q_OBJECT
public:
  explicit TFrm_About(QWidget* parent = nullptr);
};

// The folder picker; an empty answer when cancelled.
QString BrowseFolder(QWidget* parent, const QString& title, const QString& start);

} // namespace qv
