#pragma once
// "Set output video resize method": the display format and the resize method of a titleset's
// video, with the crops and pads of the user-defined method, over a preview of the result.
// The dialog edits a copy of the titleset's picture settings and writes it back only on OK.
#include "app/resize_rules.h"

#include <QtWidgets/QDialog>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QStatusBar;
class QTimer;

namespace qv {

class IPulseClock;
class TPreview_file;
class TPreview_stack;
class TQELAdvTrackBar;
class Tinput_titleset;
class Tinput_titlesets;

class Tfrm_resize : public QDialog
{
  Q_OBJECT
public:
  explicit Tfrm_resize(QWidget* parent = nullptr, std::shared_ptr<IPulseClock> clock = nullptr);
  ~Tfrm_resize() override;

  // Runs the dialog on the titleset (all: the project, for "Apply to all titlesets"); true
  // when closed with OK, the settings then written back.
  bool Execute(Tinput_titleset& titleset, Tinput_titlesets* all);

  // The edits' values as the settings will take them (TResizeEdit order).
  int EditValue(int edit) const;
  void SetEditValue(int edit, int value);
  int pad_left() const { return EditValue(RE_PAD_LEFT); }
  int pad_right() const { return EditValue(RE_PAD_RIGHT); }
  int pad_top() const { return EditValue(RE_PAD_TOP); }
  int pad_bottom() const { return EditValue(RE_PAD_BOTTOM); }
  int crop_left() const { return EditValue(RE_CROP_LEFT); }
  int crop_right() const { return EditValue(RE_CROP_RIGHT); }
  int crop_top() const { return EditValue(RE_CROP_TOP); }
  int crop_bottom() const { return EditValue(RE_CROP_BOTTOM); }
  // The format and method buttons and the eight edits.
  void Enable_widgets(bool enabled);

  // While Execute runs: the working copy, the settings of the file shown, and the preview.
  const TImageProcessings* WorkingSettings() const { return FImg_Procs.get(); }
  const TImageProcessing* CurrentSettings() const { return Fcur_Proc; }
  TPreview_stack* PreviewStack() const { return Fpreview_stack.get(); }
  QWidget* PreviewWindow() const;
  // Applies the controls now when an update is due (what the timer does every 100 ms).
  void UpdateImageTick();
  bool UpdateRequested() const { return FUpdate_Image_Requested; }
  // Opens the pop-up slider of an edit.
  void OpenEditPopup(int edit);
  QSlider* PopupSlider() const { return popupSlider_; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildControls();
  void FillControls();
  void ApplyControls();
  void RequestUpdate() { FUpdate_Image_Requested = true; }
  void EditChanged(int edit);
  void ApplyAllToggled(bool checked);
  void PreviewStateChanged(int state);
  void PreviewSettingsGiven(std::uint64_t generation, const TPreview_file* file, int width, int height,
                            double par);
  void SliderMoved(int position);
  EImgPaddingMethod SelectedMethod() const;

  QWidget* QelPW = nullptr;
  TQELAdvTrackBar* tb_preview_position = nullptr;
  QRadioButton* rb_format_narrow = nullptr;
  QRadioButton* rb_format_wide = nullptr;
  std::array<QRadioButton*, 5> methods_{};
  std::array<QLineEdit*, RE_COUNT> edits_{};
  QCheckBox* ck_sym_pad_crop = nullptr;
  QCheckBox* ck_show_safe_area = nullptr;
  QCheckBox* Ck_ApplyAll = nullptr;
  QCheckBox* Ck_ApplyAll_TS = nullptr;
  QStatusBar* status_ = nullptr;
  std::array<QLabel*, 3> panels_{};
  QTimer* UpdImageScheduler = nullptr;
  QWidget* popup_ = nullptr;
  QSlider* popupSlider_ = nullptr;

  std::unique_ptr<TImageProcessings> FImg_Procs;
  TImageProcessing* Fcur_Proc = nullptr;
  const TPreview_file* Fcur_preview = nullptr;
  std::string Fcur_file_name;
  Tinput_titleset* FTitleSet = nullptr;
  std::unique_ptr<TPreview_stack> Fpreview_stack;
  bool FIn_Widget_Update = false;
  bool FSymmetricCopy = false;
  int ContextPop = -1;
  bool FConstant_res_this_ts = false, FConstant_res_all_ts = false;
  int FBlocked_edit = -1;
  bool FUpdate_Image_Requested = false;
  // Tells the preview worker's late calls which run of the dialog they belong to.
  std::uint64_t FGeneration = 0;
  int FOutWidth = 0, FOutHeight = 0;
};

} // namespace qv
