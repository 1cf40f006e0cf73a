#pragma once
// The live preview of the text-style editor: a test text drawn in the edited style over a
// test background, in a 4:3 or 16:9 area, optionally with the TV safe area marked. The
// background and the aspect choice are kept between runs.
#include "app/style_preview_store.h"

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QPlainTextEdit;
class QTimer;

namespace qv {

// A colour button with a palette menu; the last entry opens a colour dialog at the current
// colour. Extra leading entries (with their own handlers) can be put before the palette.
class TColorBox : public QToolButton
{
  Q_OBJECT
public:
  explicit TColorBox(QWidget* parent = nullptr);
  QColor Color() const { return color_; }
  void SetColor(const QColor& c); // no change signal
  // Adds an entry above the palette.
  QAction* AddLeadingEntry(const QString& text);
  // The caption of the colour-dialog entry.
  void SetMoreText(const QString& text);
  // The colour dialog (tests replace it); nothing when cancelled.
  std::function<std::optional<QColor>(const QColor&)> choose_color;
  // The captions colour follows the button's: black on light colours, white on dark ones.
  static bool DarkCaption(const QColor& c);

signals:
  void colorChanged(const QColor& c);

private:
  void Pick(const QColor& c);
  void UpdateLook();
  QColor color_ = Qt::white;
  QAction* firstPalette_ = nullptr;
  QAction* more_ = nullptr;
};

// The picture view: paints its image at its top-left corner.
class TPreviewImage : public QWidget
{
  Q_OBJECT
public:
  explicit TPreviewImage(QWidget* parent = nullptr);
  void SetImage(QImage image);
  const QImage& Image() const { return image_; }
  QSize sizeHint() const override { return {480, 384}; }

signals:
  void resized();

protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  QImage image_;
};

class Tstt_preview_frame : public QWidget
{
  Q_OBJECT
public:
  // state_file: where the background and aspect choice live (empty: the user's default file).
  explicit Tstt_preview_frame(QWidget* parent = nullptr, QString state_file = {});
  ~Tstt_preview_frame() override;

  // Copies the style; its list's usage decides how it is drawn (video for a style in no list).
  void SetTypeSetting(const TTypeSettingEntry* style);
  QString Text() const;
  void SetText(const QString& text);
  // The subtitle-only boxes ("Show safe area", "4:3(off) / 16:9(on)"); hiding unchecks them.
  void SetSubtitleBoxesVisible(bool visible);

  // Draws now when a drawing is due (the timer does it otherwise).
  void RefreshNow();
  const QImage& Picture() const;
  TBgState_saver& Background() { return FBg; }
  // The picture prompt of "Load background" (tests replace it); empty when cancelled.
  std::function<QString()> choose_picture;
  TColorBox* BackgroundBox() const { return btClear_; }
  // Loads a picture file as the background; an unreadable file gives the default one.
  void LoadBackground(const QString& file);

protected:
  // The refresh timer runs only while the preview can be seen.
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  void AskRefresh();
  // False when nothing could be drawn (hidden, or no drawing area yet).
  bool Render();
  void ViewResized();

  TBgState_saver FBg;
  QString stateFile_;
  TTypeSettingEntry FTypeSetting;
  E_TypeSettingList_Usage FUsage = TSU_VIDEO;
  Bitmap32 FContext;
  bool FRefreshed = true;
  TPreviewImage* imDraw_ = nullptr;
  QPlainTextEdit* edSubtitle_ = nullptr;
  TColorBox* btClear_ = nullptr;
  QCheckBox* cbWidescreen_ = nullptr;
  QCheckBox* ckSafeView_ = nullptr;
  QTimer* tRefresh_ = nullptr;
};

} // namespace qv
