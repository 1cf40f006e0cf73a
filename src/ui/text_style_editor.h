#pragma once
// The text-style editor: edits a copy of a list of named text styles (subtitle styles or
// the styles of texts drawn on menus and video). Every control change goes straight into
// the style shown and into the live preview; OK hands the edited list back.
#include "app/text_style_rules.h"
#include "project/type_settings.h"

#include <QtWidgets/QDialog>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractSpinBox;
class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace qv {

class TColorBox;
class TfrmFont;
class Tstt_preview_frame;

class TFrm_TypeSettings : public QDialog
{
  Q_OBJECT
public:
  // preview_state_file: where the preview keeps its background (empty: the user's file).
  explicit TFrm_TypeSettings(QWidget* parent = nullptr, const QString& preview_state_file = {});
  ~TFrm_TypeSettings() override;

  // Edits the list with the style named aTsName shown first. On OK the list receives the
  // edited copy, aTsName the shown style's name (empty when none) and SampleText the
  // preview's text.
  bool Execute(TTypeSettingList& aTsList, std::string& aTsName, std::string& SampleText,
               const std::string& aTxtFile);

  TTypeSettingEntry* WorkingTs() const { return FWorkingTs; }
  // Shows a style of the working list (null disables the editing controls).
  void SetWorkingTs(TTypeSettingEntry* ts) { ShowStyle(ts, false); }
  const TTypeSettingList& WorkingList() const { return FTsList; }
  Tstt_preview_frame* Preview() const { return preview_; }
  TfrmFont* FontDialog() const { return fontDlg_; }

  E_Subtitle_Align TextAlign() const;
  E_Subtitle_Align ShadowAlign() const;
  int WrapStyle() const;
  int font_size() const;
  unsigned code_page() const;

  // Replaced by tests: the font dialog, the font-file prompt and the colour dialog.
  std::function<bool(TFont&, int& anti_alias, std::string& font_file)> exec_font;
  std::function<QString()> choose_font_file;
  void SetColorChooser(std::function<std::optional<QColor>(const QColor&)> choose);

private:
  void BuildControls();
  void ShowStyle(TTypeSettingEntry* ts, bool force);
  // The controls into the shown style, then the preview.
  void WriteStyle();
  void SetEditingEnabled(bool enabled);
  void UpdateCaption();
  void ShowCodePage(unsigned cp);
  void SelectFontName(const std::string& name);
  void FillStyleBox();
  void UpdateDeleteButton();
  void StyleSelected(int index);
  void StyleRenamed(const QString& text);
  void AddStyle();
  void RemoveStyle();
  void ResetStyle();
  void SetAsDefault();
  void FontSizeAccepted();
  void FontFileChanged(const QString& text);
  void FontButton();
  void CodePageChosen(int index);
  void SetGrid(std::array<QToolButton*, 9>& grid, int value);
  E_Subtitle_Align ReadGrid(const std::array<QToolButton*, 9>& grid) const;
  void SquareClicked(std::array<QToolButton*, 9>& grid, QToolButton* square);
  void OkClicked();

  TTypeSettingList FTsList{TSU_SUBTITLE};
  TTypeSettingEntry* FWorkingTs = nullptr;
  bool FUpdating = false;
  std::string FTxtFile;

  Tstt_preview_frame* preview_ = nullptr;
  TfrmFont* fontDlg_ = nullptr;

  QGroupBox* gbStyleName_ = nullptr;
  QComboBox* cbStyleName_ = nullptr;
  QAction* mnuSetByDefault_ = nullptr;
  QToolButton* btNewStyle_ = nullptr;
  QToolButton* btDeleteStyle_ = nullptr;
  QToolButton* btDefault_ = nullptr;
  QGroupBox* gbFont_ = nullptr;
  QComboBox* cbFontName_ = nullptr;
  QComboBox* cbFontSize_ = nullptr;
  QPushButton* btFontDlg_ = nullptr;
  QLabel* subMnuCodePage_ = nullptr;
  QComboBox* slCodePage_ = nullptr;
  QToolButton* btBold_ = nullptr;
  QToolButton* btItalic_ = nullptr;
  QToolButton* btUnderline_ = nullptr;
  QToolButton* btStrikeout_ = nullptr;
  QWidget* fontFileBar_ = nullptr;
  QLineEdit* edFontFile_ = nullptr;
  QToolButton* btBrowseFont_ = nullptr;
  QGroupBox* gbColors_ = nullptr;
  TColorBox* btColorText_ = nullptr;
  TColorBox* btColorOutline_ = nullptr;
  TColorBox* btColorShadow_ = nullptr;
  TColorBox* btColorBack_ = nullptr;
  QSpinBox* speContrastText_ = nullptr;
  QSpinBox* speContrastOutline_ = nullptr;
  QSpinBox* speContrastShadow_ = nullptr;
  QSpinBox* speContrastBackground_ = nullptr;
  QGroupBox* gbMargins_ = nullptr;
  QSpinBox* speLeft_ = nullptr;
  QSpinBox* speRight_ = nullptr;
  QSpinBox* speVertical_ = nullptr;
  QGroupBox* gbMisc_ = nullptr;
  QDoubleSpinBox* speAngle_ = nullptr;
  QComboBox* cbAntiAlias_ = nullptr;
  QGroupBox* gbOutline_ = nullptr;
  QSpinBox* speOutlineSize_ = nullptr;
  QCheckBox* ckFullConnexity_ = nullptr;
  QGroupBox* gbShadow_ = nullptr;
  std::array<QToolButton*, 9> shadowSquares_{};
  QCheckBox* ckOpaque_ = nullptr;
  QSpinBox* speShadowOffset_ = nullptr;
  QLabel* lbRadius_ = nullptr;
  QSpinBox* speShadowThickness_ = nullptr;
  QLabel* lbSpread_ = nullptr;
  QSpinBox* speShadowSharpness_ = nullptr;
  QGroupBox* gbTextAlign_ = nullptr;
  std::array<QToolButton*, 9> alignSquares_{};
  QGroupBox* gbRendering_ = nullptr;
  QComboBox* cbWrapStyle_ = nullptr;
  QSpinBox* speLineLength_ = nullptr;
  QSpinBox* speCharSpacing_ = nullptr;
  QSpinBox* speLineSpacing_ = nullptr;
  QPushButton* btOk_ = nullptr;
  QPushButton* btCancel_ = nullptr;
  std::vector<QWidget*> editing_;
};

// The program's one text-style editor, made on first use as a child of parent.
TFrm_TypeSettings& TextStyleEditor(QWidget* parent);
// Opens it: the callers' one way in (settings dialog, menu-text frame, main window).
bool EditTextStyles(QWidget* parent, TTypeSettingList& list, std::string& style_name,
                    std::string& sample_text, const std::string& text_file);

} // namespace qv
