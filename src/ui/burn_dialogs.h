#pragma once
// The burn window: the writer and its speed, the disc checks and the countdown to the start;
// and the small windows around a burn (the rewritable prompt and warning, the note shown
// while a new disc is read, the write-error explanation).
#include "app/burn_control.h"
#include "burn/headless_engine.h"

#include <QtWidgets/QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class QVBoxLayout;

namespace qv {

class TBurningEngine;
class TLumveroSettings;

// Shown while the drive reads a newly inserted disc.
class TFrm_ParseMediaNotification : public QDialog
{
  Q_OBJECT
public:
  explicit TFrm_ParseMediaNotification(QWidget* parent = nullptr);
  QLabel* Title() const { return title_; }

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  void Tick();
  QLabel* title_ = nullptr;
  QTimer* animation_ = nullptr;
  int counter_ = 0;
};

// A question about a rewritable disc with a "do not ask again" box: the rewritable prompt
// (erase a disc that holds data) and the rewritable warning (some players dislike RW discs).
class TRewritableQuestion : public QDialog
{
  Q_OBJECT
public:
  QCheckBox* DontAsk() const { return dontAsk_; }

protected:
  // ok_is_default: Enter answers ok; else it answers "Eject this disc", for an ok that loses
  // the disc's data.
  TRewritableQuestion(QWidget* parent, const char* name, const QString& text, const QString& ok,
                      const QString& dont_ask, bool ok_is_default);
  // True without showing when the stored answer says so; a true answer with the box checked
  // is stored.
  bool Run(TLumveroSettings& settings, bool stored, const char* setting);

private:
  QCheckBox* dontAsk_ = nullptr;
};

class TFrm_RewritableMediaPrompt : public TRewritableQuestion
{
  Q_OBJECT
public:
  explicit TFrm_RewritableMediaPrompt(QWidget* parent = nullptr);
  bool Execute(TLumveroSettings& settings);
};

class TFrm_Rewritable_warn : public TRewritableQuestion
{
  Q_OBJECT
public:
  explicit TFrm_Rewritable_warn(QWidget* parent = nullptr);
  bool Execute(TLumveroSettings& settings);
};

class TFrm_Warn_Burn_Error : public QDialog
{
  Q_OBJECT
public:
  explicit TFrm_Warn_Burn_Error(QWidget* parent = nullptr);
  // Not shown (true) once the user asked not to be warned; else whether OK was pressed.
  bool Execute(TLumveroSettings& settings, E_BURN_ERROR kind);
  QLabel* Explanation() const { return html_; }
  QCheckBox* DontWarn() const { return dontWarn_; }

private:
  QLabel* html_ = nullptr;
  QCheckBox* dontWarn_ = nullptr;
};

// The burn window: the user picks the writer (or the image file), the window waits for a
// usable disc and, once one is in, counts down to the start.
class TFrm_CheckMedia : public QDialog, public IBurnMediaDialog
{
  Q_OBJECT
public:
  // writer: the writer to select first ('@' the image file, 0 the setting "Burn_Writer");
  // pump delivers the engine's queued events while the window is open.
  TFrm_CheckMedia(QWidget* parent, int writer, std::function<void()> pump);
  ~TFrm_CheckMedia() override;

  bool Execute(TLumveroSettings& settings, TBurningEngine& engine, const std::string& iso_path,
               std::int64_t sectors, TBurnChoice& choice) override;

  // Seconds of the countdown last the given milliseconds (tests shorten them).
  void SetTickMs(int ms);
  // The questions about a rewritable disc and the sound asking for a disc; tests answer them.
  std::function<bool(TLumveroSettings&)> ask_erase_rewritable;
  std::function<bool(TLumveroSettings&)> warn_rewritable;
  std::function<void()> media_required;
  // Free bytes of a folder (tests give their own).
  std::function<std::uint64_t(const std::string& folder)> free_bytes;
  // Whether the file standing in for the disc, which is not empty, may be replaced (its
  // name as the window shows it).
  std::function<bool(const QString& file)> ask_replace_file;
  static bool AskToReplaceFile(QWidget* parent, const QString& file);

  int Counter() const { return counter_; }
  // Countdown ticks spent waiting for a usable disc.
  int WaitingTicks() const { return mediaRequests_; }
  bool CountingDown() const { return countdown_on_; }
  // The advice shown (0 none, 1 capacity, 2 partition, 3 image, 4 no speed, 5 speed).
  int HintTag() const { return hintTag_; }
  TFrm_ParseMediaNotification* ParsingWindow() const { return parsing_; }

protected:
  // A text that changed while the window shows (the countdown, the disc, the advice) is shown whole.
  bool event(QEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  void FillWriterList(int letter);
  void FitWriterNames();
  void WriterSelected();
  void FillSpeedList();
  void SpeedSelected();
  void EngineNotify(std::uint32_t type, std::uint32_t value);
  // The steps of the window's making.
  void BuildWriterRow(QVBoxLayout& v);
  void BuildChoices(QVBoxLayout& v);
  void BuildButtons(QVBoxLayout& v);
  void ConnectControls();
  void SetDefaultPrompts();
  void ShowChoice(const TBurnChoice& choice);
  void TakeChoice(TBurningEngine& engine, TBurnChoice& choice);
  void MediaPresent();
  // The steps of a disc's arrival; a refusal answers true once the disc is refused.
  bool RefusedForRoom(std::int64_t empty_sectors);
  bool RefusedAsRewritable();
  void ShowMediumReady(std::int64_t empty_sectors);
  // Tells where the image goes and how much room it finds there.
  void ShowImageAdvice(std::int64_t room_bytes);
  void Countdown();
  void RefuseDisc();
  void RefuseFileTooSmall(std::int64_t empty_sectors);
  // The file of a drive holds data: replaced once the user says so, else kept.
  void ReplaceFileOrNot();
  void ShowHint(int tag, const QString& title, const QString& text);
  void CancelHint();
  // Grows the window to the size its texts need.
  void FitToTexts();
  bool ImageSelected() const { return writerLetter_ == 0; }
  QString InsertText() const;
  QString DiscTypeName() const;
  // The medium is a file: the image, or a file standing in for a drive.
  bool FileMedium() const;
  // How the user knows the file: the image by its name, a drive's file as the list names it.
  QString MediumName() const;
  QString ReadyText() const;
  QString CountdownText() const;

  QComboBox* writers_ = nullptr;
  QGridLayout* writerRow_ = nullptr; // the destinations and their speeds
  QComboBox* speeds_ = nullptr;
  QLineEdit* volumeName_ = nullptr;
  QCheckBox* deleteFolder_ = nullptr;
  QCheckBox* dontEject_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* hint_ = nullptr;
  QPushButton* burn_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QStatusBar* status_ = nullptr;
  QTimer* countdown_ = nullptr;
  QTimer* pumpTimer_ = nullptr;
  TFrm_ParseMediaNotification* parsing_ = nullptr;

  int initialWriter_;
  std::function<void()> pump_;
  TBurningEngine* engine_ = nullptr;
  TLumveroSettings* settings_ = nullptr;
  std::string isoPath_;
  bool imageInPlace_ = false; // the image burnt is the destination's file itself
  std::int64_t sectors_ = 0;
  int counter_ = 15;
  bool countdown_on_ = false;
  int maxSpeed_ = -1;
  int mediaRequests_ = 0;
  int writerLetter_ = 0; // 0: the image file
  bool selecting_ = false;
  // The "not empty" question was put for the destination in use: one answer per choice.
  bool replaceAsked_ = false;
  int hintTag_ = 0;
  TEngineList speedList_;
};

} // namespace qv
