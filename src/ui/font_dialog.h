#pragma once
// The font picker of the text-style editor: the fonts of the program's private collection,
// their size, style and colour, the rendering mode, and a live sample drawn by the program's
// own text back end.
#include "project/type_settings.h"

#include <QtGui/QImage>
#include <QtWidgets/QDialog>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace qv {

class TColorBox;

// Font-list entries drawn in their own face at a point size, the hovered one highlighted.
class TFontListDelegate : public QStyledItemDelegate
{
public:
  // measure_text: the text whose height sizes every entry (empty: each entry's own name).
  TFontListDelegate(int point_size, QString measure_text, QObject* parent)
      : QStyledItemDelegate(parent), pointSize_(point_size), measureText_(std::move(measure_text))
  {
  }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Entry height for a family: measured text height + 0.5, truncated, + 4, at least 20.
  static int EntryHeight(const QString& family, const QString& text, int point_size);

private:
  int pointSize_;
  QString measureText_;
};

// Makes the families of the private font collection known to Qt's font list too.
void RegisterPrivateFontWithQt(const std::string& file);
// Fills a box with the private collection's families (the box's selection is lost).
void FillPrivateFontFamilies(QComboBox* box);

// OK stops being the default button while one of the given controls has the focus.
void KeepDefaultButtonOutOf(QPushButton* ok, const QList<QWidget*>& controls);

class TfrmFont : public QDialog
{
  Q_OBJECT
public:
  explicit TfrmFont(QWidget* parent = nullptr);
  ~TfrmFont() override;

  // On OK: the edited font, the rendering entry (0..5) and the font file last added (or the
  // one passed in).
  bool Execute(TFont& aFont, int& AntiAlias, std::string& aFontFileName);

  const TFont& MyFont() const { return FMyFont; }
  void SetMyFont(const TFont& font);
  int RenderingEntry() const;
  const std::string& FontFileName() const { return FFontFileName; }
  // "..." (Add font): adds a font file; false (with the error box) when it holds no font.
  bool AddFontFile(const QString& file);
  const QImage& Sample() const { return sample_; }

  // Replaced by tests: the font file prompt and the error box.
  std::function<QString()> choose_font_file;
  std::function<void(const QString&)> show_error;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void FillFonts();
  void FontUpdate();
  void SizeLeft();
  void ColorChanged();
  void HtmlChanged();
  void PaintSample();

  TFont FMyFont;
  bool InAssignFont = false;
  std::string FFontFileName;
  QImage sample_;

  QComboBox* cbFont2_ = nullptr;
  QToolButton* btBrowseFont_ = nullptr;
  QComboBox* cbSize_ = nullptr;
  QComboBox* cbCharset_ = nullptr;
  QCheckBox* cxBold_ = nullptr;
  QCheckBox* cxItalic_ = nullptr;
  QCheckBox* cxUnderline_ = nullptr;
  QCheckBox* cxStrikeout_ = nullptr;
  TColorBox* colorButton_ = nullptr;
  QLineEdit* edHtmlColor_ = nullptr;
  QComboBox* cbAntiAlias_ = nullptr;
  QLineEdit* edSampleText_ = nullptr;
  QWidget* pb_ = nullptr;
  QPushButton* btOK_ = nullptr;
  QPushButton* btCancel_ = nullptr;

  friend class TSampleBox;
};

} // namespace qv
