/*
 * Lets the user choose display format, resize method and pad/crop values for a titleset while a
 * preview shows the result. Execute works on a copy of the titleset's settings and commits it on
 * OK. The preview's worker reports each file's input size through a posted call to
 * PreviewSettingsGiven, which picks that file's settings as Fcur_Proc and fills the controls. In
 * the other direction, control changes raise a request flag, and a timer turns it into
 * ApplyControls, which writes the copy and restarts the preview. FIn_Widget_Update keeps the two
 * directions from feeding each other.
 */
#include "ui/resize_dialog.h"

#include "app/posted_call.h"
#include "foundation/log.h"
#include "preview/preview_stack.h"
#include "preview/widgets/adv_track_bar.h"
#include "project/dvd_project.h"
#include "ui/resize_preview_view.h"

#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QVBoxLayout>

namespace qv {

namespace {

QString Tr(const char* text)
{
  return QString::fromStdString(LocalisedText(text));
}

// In the order of the edit indexes: the four pads are 0 to 3, the four crops 4 to 7. The captions
// in BuildControls follow the same order.
const char* const kEditNames[RE_COUNT] = {"cb_padleft",  "cb_padright",  "cb_padtop",  "cb_padbottom",
                                          "cb_cropleft", "cb_cropright", "cb_croptop", "cb_cropbottom"};

QIcon DropDownIcon()
{
  QPixmap pm(12, 12);
  pm.fill(Qt::transparent);
  QPainter g(&pm);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(Qt::black);
  g.setPen(Qt::NoPen);
  const QPointF tri[3] = {{2, 4}, {10, 4}, {6, 9}};
  g.drawPolygon(tri, 3);
  return QIcon(pm);
}

} // namespace

Tfrm_resize::Tfrm_resize(QWidget* parent, std::shared_ptr<IPulseClock> clock) : QDialog(parent)
{
  setObjectName("frm_resize");
  setWindowTitle(Tr("Set output video resize method"));
  // The preview must exist before BuildControls, which puts it into the layout and connects the
  // safe area box to it.
  QelPW = CreateResizePreview(this, std::move(clock));
  BuildControls();
}

Tfrm_resize::~Tfrm_resize()
{
  if (Fpreview_stack) {
    // The handler is taken off before closing, so that a state change reported while the preview
    // closes does not reach the widgets of a dialog being torn down.
    Fpreview_stack->OnPreviewStateChange = nullptr;
    Fpreview_stack->ClosePreview();
  }
}

QWidget* Tfrm_resize::PreviewWindow() const
{
  return QelPW;
}

void Tfrm_resize::BuildControls()
{
  auto* root = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  root->addLayout(top, 1);

  auto* left = new QVBoxLayout;
  top->addLayout(left);

  auto* format = new QGroupBox(Tr("Display format"), this);
  format->setObjectName("gb_format");
  auto* fl = new QHBoxLayout(format);
  rb_format_narrow = new QRadioButton(Tr("4:3"), format);
  rb_format_narrow->setObjectName("rb_format_narrow");
  rb_format_wide = new QRadioButton(Tr("16:9"), format);
  rb_format_wide->setObjectName("rb_format_wide");
  fl->addWidget(rb_format_narrow);
  fl->addWidget(rb_format_wide);
  left->addWidget(format);

  auto* method = new QGroupBox(Tr("Resize method"), this);
  method->setObjectName("gb_method");
  auto* ml = new QVBoxLayout(method);
  // The position in this list is the method's value: SelectedMethod casts the index to
  // EImgPaddingMethod, and FillControls uses the method as an index. A new order here would need
  // the same order in the enum.
  const char* const names[5] = {"rb_resize_auto", "rb_resize_stretch", "rb_resize_letterbox",
                                "rb_resize_panscan", "rb_resize_user"};
  const char* const captions[5] = {"Automatic", "Stretch", "Letterbox", "Pan-Scan", "User-Defined"};
  for (int i = 0; i < 5; ++i) {
    methods_[std::size_t(i)] = new QRadioButton(Tr(captions[i]), method);
    methods_[std::size_t(i)]->setObjectName(names[i]);
    ml->addWidget(methods_[std::size_t(i)]);
  }
  left->addWidget(method);

  auto* geometry = new QGroupBox(Tr("Pad / Crop"), this);
  geometry->setObjectName("gb_user");
  auto* gl = new QGridLayout(geometry);
  const char* const captionsEdit[RE_COUNT] = {"Pad left",  "Pad right",  "Pad top",  "Pad bottom",
                                              "Crop left", "Crop right", "Crop top", "Crop bottom"};
  const QIcon drop = DropDownIcon();
  for (int i = 0; i < RE_COUNT; ++i) {
    auto* e = new QLineEdit(geometry);
    e->setObjectName(kEditNames[i]);
    e->setText("0");
    // The filter gives eventFilter the arrow keys and the loss of focus of each edit.
    e->installEventFilter(this);
    QAction* button = e->addAction(drop, QLineEdit::TrailingPosition);
    button->setObjectName(QString(kEditNames[i]) + "_drop");
    connect(button, &QAction::triggered, this, [this, i] { OpenEditPopup(i); });
    connect(e, &QLineEdit::textChanged, this, [this, i] { EditChanged(i); });
    edits_[std::size_t(i)] = e;
    auto* label = new QLabel(Tr(captionsEdit[i]), geometry);
    label->setBuddy(e);
    // Four rows, pads on the left and crops on the right: edit 5 goes to row 1, with its label in
    // column 2 and its field in column 3.
    gl->addWidget(label, i % 4, (i / 4) * 2);
    gl->addWidget(e, i % 4, (i / 4) * 2 + 1);
  }
  left->addWidget(geometry);

  ck_sym_pad_crop = new QCheckBox(Tr("Symmetric Pad/Crop"), this);
  ck_sym_pad_crop->setObjectName("ck_sym_pad_crop");
  ck_show_safe_area = new QCheckBox(Tr("Show safe area"), this);
  ck_show_safe_area->setObjectName("ck_show_safe_area");
  Ck_ApplyAll = new QCheckBox(Tr("Apply all to this titleset"), this);
  Ck_ApplyAll->setObjectName("Ck_ApplyAll");
  Ck_ApplyAll_TS = new QCheckBox(Tr("Apply to all titlesets"), this);
  Ck_ApplyAll_TS->setObjectName("Ck_ApplyAll_TS");
  for (QCheckBox* c : {ck_sym_pad_crop, ck_show_safe_area, Ck_ApplyAll, Ck_ApplyAll_TS})
    left->addWidget(c);
  left->addStretch(1);

  auto* right = new QVBoxLayout;
  top->addLayout(right, 1);
  right->addWidget(QelPW, 1);
  tb_preview_position = new TQELAdvTrackBar(this);
  tb_preview_position->setObjectName("tb_preview_position");
  tb_preview_position->setOrientation(Qt::Horizontal);
  tb_preview_position->setRange(0, 1);
  // Stays off until PreviewStateChanged hears that there is something to move through.
  tb_preview_position->setEnabled(false);
  {
    // Image 1 marks where one file of the titleset gives way to the next.
    auto* images = new TMarkImageList(tb_preview_position);
    for (const QColor& c : {QColor(90, 90, 90), QColor(30, 60, 160)}) {
      QPixmap pm(9, 9);
      pm.fill(Qt::transparent);
      QPainter g(&pm);
      g.setRenderHint(QPainter::Antialiasing);
      g.setPen(Qt::NoPen);
      g.setBrush(c);
      const QPointF tri[3] = {{0.5, 0.5}, {8.5, 0.5}, {4.5, 8.5}};
      g.drawPolygon(tri, 3);
      images->Add(pm);
    }
    tb_preview_position->SetMarksImages(images);
  }
  right->addWidget(tb_preview_position);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(Tr("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName("BtOk");
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(Tr("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName("BtCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  root->addWidget(buttons);

  status_ = new QStatusBar(this);
  status_->setObjectName("HTMLStatusBar");
  status_->setSizeGripEnabled(false);
  const int widths[3] = {200, 200, 500};
  for (int i = 0; i < 3; ++i) {
    auto* l = new QLabel(status_);
    l->setObjectName(QString("StatusPanel%1").arg(i));
    l->setTextFormat(Qt::RichText);
    l->setMinimumWidth(widths[i]);
    // The last panel holds the file name and takes the spare width.
    status_->addWidget(l, i == 2 ? 1 : 0);
    panels_[std::size_t(i)] = l;
  }
  root->addWidget(status_);

  // The slider pop-up of the edits.
  popup_ = new QWidget(this, Qt::Popup);
  popup_->setObjectName("frm_trackbarpop");
  auto* pl = new QHBoxLayout(popup_);
  pl->setContentsMargins(4, 4, 4, 4);
  popupSlider_ = new QSlider(Qt::Horizontal, popup_);
  popupSlider_->setObjectName("TrackBar");
  popupSlider_->setTickPosition(QSlider::TicksBelow);
  popupSlider_->setMinimumWidth(200);
  pl->addWidget(popupSlider_);
  connect(popupSlider_, &QSlider::valueChanged, this, [this](int v) {
    // A slider move is written as text, so it takes the same path as typing. With ContextPop at -1
    // no edit is bound and the value is dropped.
    if (ContextPop >= 0) edits_[std::size_t(ContextPop)]->setText(QString::number(v));
  });

  UpdImageScheduler = new QTimer(this);
  UpdImageScheduler->setObjectName("UpdImageScheduler");
  // The timer runs for as long as the dialog is open and looks for a request every 100 ms. Several
  // keystrokes within one interval thus cost one restart of the preview, not one each.
  UpdImageScheduler->setInterval(100);
  connect(UpdImageScheduler, &QTimer::timeout, this, &Tfrm_resize::UpdateImageTick);

  auto request = [this](bool checked) {
    // Changing the choice toggles two buttons, one off and one on; reacting to the checked one
    // alone gives a single request. Changes made by FillControls are not requests.
    if (checked && !FIn_Widget_Update) RequestUpdate();
  };
  connect(rb_format_narrow, &QRadioButton::toggled, this, request);
  connect(rb_format_wide, &QRadioButton::toggled, this, request);
  for (QRadioButton* b : methods_)
    connect(b, &QRadioButton::toggled, this, request);
  connect(Ck_ApplyAll, &QCheckBox::toggled, this, &Tfrm_resize::ApplyAllToggled);
  connect(ck_show_safe_area, &QCheckBox::toggled, this,
          [this](bool checked) { ShowResizeSafeArea(QelPW, checked); });
  connect(tb_preview_position, &QSlider::valueChanged, this, &Tfrm_resize::SliderMoved);
}

// Covers the controls that need a file's settings to work on. The check boxes below them are left
// as they are.
void Tfrm_resize::Enable_widgets(bool enabled)
{
  rb_format_narrow->setEnabled(enabled);
  rb_format_wide->setEnabled(enabled);
  for (QRadioButton* b : methods_)
    b->setEnabled(enabled);
  for (QLineEdit* e : edits_)
    e->setEnabled(enabled);
}

int Tfrm_resize::EditValue(int edit) const
{
  if (edit < 0 || edit >= RE_COUNT) return 0;
  const std::string text = edits_[std::size_t(edit)]->text().toStdString();
  // With settings at hand, ReadResizeEdit reads the text against the sizes of the current file.
  if (Fcur_Proc) return ReadResizeEdit(edit, text, *Fcur_Proc);
  // Without settings there is no range to hold the value to.
  TImageProcessing none;
  // All four sizes are set to 1048576, so large that the limits do not matter in practice.
  none.final_width = none.final_height = none.input_width = none.input_height = 1 << 20;
  return ReadResizeEdit(edit, text, none);
}

void Tfrm_resize::SetEditValue(int edit, int value)
{
  if (edit < 0 || edit >= RE_COUNT) return;
  // Acts like typing: a changed text fires textChanged, and unless FillControls is running,
  // EditChanged then selects User-Defined and asks for an update.
  edits_[std::size_t(edit)]->setText(QString::number(value));
}

EImgPaddingMethod Tfrm_resize::SelectedMethod() const
{
  for (int i = 0; i < 5; ++i)
    if (methods_[std::size_t(i)]->isChecked()) return EImgPaddingMethod(i);
  // Automatic stands in when no button is checked, as before the first file has been reported.
  return IPM_AUTO;
}

bool Tfrm_resize::Execute(Tinput_titleset& titleset, Tinput_titlesets* all)
{
  // Starts a new run number. Calls still queued from an earlier run carry the old one and are
  // ignored by PreviewSettingsGiven.
  ++FGeneration;
  Fcur_Proc = nullptr;
  Fcur_preview = nullptr;
  Fcur_file_name.clear();
  ContextPop = -1;
  FBlocked_edit = -1;
  // The format, method and edit controls stay off until the preview has reported a file, since
  // until then Fcur_Proc is null.
  Enable_widgets(false);
  FTitleSet = &titleset;
  for (QLabel* l : panels_)
    l->clear();

  const TApplyAllState apply = InitialApplyAllState(titleset, all);
  // Kept for ApplyAllToggled, which uses it to decide whether the box for all titlesets may be
  // enabled. Without a list of titlesets it is false.
  FConstant_res_all_ts = all && ConstantResolutionAllTitlesets(*all);
  FConstant_res_this_ts = VideoSourceCount(titleset) >= 2 && ConstantResolutionThisTitleset(titleset);
  {
    // Blocked so that ApplyAllToggled does not run here; the state of the box for all titlesets
    // comes from InitialApplyAllState as well, two statements below.
    const QSignalBlocker quiet(Ck_ApplyAll);
    Ck_ApplyAll->setChecked(apply.this_ts_checked);
    Ck_ApplyAll->setEnabled(apply.this_ts_enabled);
  }
  Ck_ApplyAll_TS->setChecked(false);
  Ck_ApplyAll_TS->setEnabled(apply.all_ts_enabled);

  // The dialog edits this copy, and the preview reads its settings from it. The titleset itself
  // changes in CommitResizeChoice, so Cancel has nothing to undo.
  FImg_Procs = std::make_unique<TImageProcessings>();
  FImg_Procs->Assign(titleset.img_processings);
  // The preview renders at the DVD frame size, so that what it shows is what the conversion
  // makes; the display scales it to the chosen format.
  FOutWidth = FImg_Procs->width();
  FOutHeight = FImg_Procs->height();

  Fpreview_stack = std::make_unique<TPreview_stack>(ResizePreviewPostBox(QelPW));
  Fpreview_stack->SetSettingsSource(FImg_Procs.get());
  QPointer<Tfrm_resize> self(this);
  // Work that the stack hands to the main thread is queued on this dialog. The QPointer becomes
  // null when the dialog is destroyed, which a raw pointer would not show.
  Fpreview_stack->PostToMainThread = [self](std::function<void()> call) {
    PostCall(self.data(), std::move(call));
  };
  Fpreview_stack->OnPreviewStateChange = [this](TPreview_stack&, EPreview_state s) {
    PreviewStateChanged(s);
  };
  // Copied by value into the handler below: the call it posts must carry the number of the run
  // that made it, not the one current when it is delivered.
  const std::uint64_t generation = FGeneration;
  // Plain copies, so the worker does not read the dialog's members from its own thread.
  const int outW = FOutWidth, outH = FOutHeight;
  // Runs on the preview's worker: the settings are the worker's own copy.
  Fpreview_stack->OnInitImageProcessor = [self, generation, outW, outH](TPreview_stack&, TPreview_file& file,
                                                                        TImageProcessing& proc,
                                                                        std::uint8_t&) {
    // Both sizes must be positive; otherwise the processor keeps the output size it came with.
    if (outW > 0 && outH > 0) proc.set_output_resolution(outW, outH);
    const int w = proc.input_width, h = proc.input_height;
    const double par = proc.input_par;
    // The address serves as an identity. PreviewSettingsGiven compares it with the files of the
    // stack and does not read through it.
    const TPreview_file* f = &file;
    PostCall(self.data(),
             [self, generation, f, w, h, par] { self->PreviewSettingsGiven(generation, f, w, h, par); });
  };
  ShowResizeSafeArea(QelPW, ck_show_safe_area->isChecked());
  // The preview starts just when InitPreview accepts the titleset. The dialog opens either way,
  // with its controls still off if no file is ever reported.
  if (Fpreview_stack->InitPreview(&titleset)) Fpreview_stack->Start();

  QSettings placement;
  placement.beginGroup("videoresize_form");
  // On first use nothing is stored, and the dialog keeps its default size and place.
  if (const QByteArray g = placement.value("geometry").toByteArray(); !g.isEmpty()) restoreGeometry(g);

  // Clears a request left over from the set-up or an earlier run, so that the first tick does not
  // apply controls nobody has touched.
  FUpdate_Image_Requested = false;
  UpdImageScheduler->start();
  const bool ok = exec() == QDialog::Accepted;
  // Stopped as soon as the dialog closes; from here on a pending request is handled below, and
  // just for OK.
  UpdImageScheduler->stop();
  popup_->hide();
  placement.setValue("geometry", saveGeometry());

  Fpreview_stack->ClosePreview();
  StopResizePreview(QelPW);
  // A change typed just before OK has not reached the copy yet.
  if (ok && FUpdate_Image_Requested) ApplyControls();
  // Needs the copy, so it comes before FImg_Procs is released.
  if (ok) CommitResizeChoice(titleset, all, *FImg_Procs, Ck_ApplyAll_TS->isChecked());

  // A second step of the run number, so that calls still queued by this run fail the check once
  // the objects below are gone.
  ++FGeneration;
  // The stack goes before FImg_Procs because it was given a bare pointer to it as its settings
  // source.
  Fpreview_stack.reset();
  Fcur_Proc = nullptr;
  Fcur_preview = nullptr;
  FImg_Procs.reset();
  FTitleSet = nullptr;
  return ok;
}

void Tfrm_resize::PreviewSettingsGiven(std::uint64_t generation, const TPreview_file* file, int width,
                                       int height, double par)
{
  // The call was queued by the worker and may arrive after its run has ended. The number is
  // checked first, then the objects the rest relies on.
  if (generation != FGeneration || !Fpreview_stack || !FImg_Procs || !FTitleSet) return;
  int index = -1;
  // Finds the file's position by address. A file that is no longer in the stack leaves the index
  // at -1, and the report is dropped.
  for (int i = 0; i < Fpreview_stack->Count(); ++i)
    if (Fpreview_stack->Preview_files(i) == file) index = i;
  if (index < 0) return;
  std::string name;
  TImageProcessing* settings = PreviewFileSettings(*FTitleSet, *FImg_Procs, index, &name);
  if (!settings) return;
  // The input size has to be in the settings before FillControls, which computes geometry and the
  // source status from them.
  settings->set_input_size(width, height, par);
  Fcur_Proc = settings;
  Fcur_preview = file;
  Fcur_file_name = name;
  FillControls();
}

void Tfrm_resize::FillControls()
{
  if (FIn_Widget_Update) return;
  // Setting buttons and texts below fires their signals. While this is true EditChanged, the radio
  // buttons' handler and ApplyControls return without acting, so filling the controls does not
  // count as a choice by the user.
  FIn_Widget_Update = true;
  if (!Fcur_Proc) {
    Enable_widgets(false);
  } else {
    Enable_widgets(true);
    (Fcur_Proc->Getwide() ? rb_format_wide : rb_format_narrow)->setChecked(true);
    // Held to 0 to 4, the range of methods_, so that a value outside it does not index past the
    // five buttons.
    const int m = std::clamp(int(Fcur_Proc->padding_method), 0, 4);
    methods_[std::size_t(m)]->setChecked(true);
    // For the four computed methods the pad and crop values follow from method and format, so they
    // are worked out afresh before being shown. User-Defined keeps the stored numbers.
    if (!methods_[IPM_USER]->isChecked()) RecomputeResizeGeometry(*Fcur_Proc, rb_format_wide->isChecked());
    for (int i = 0; i < RE_COUNT; ++i) {
      // Lifting the block here means it protects the text for one fill; the next keystroke in
      // EditChanged sets it again.
      if (i == FBlocked_edit) {
        // The user is typing there: the text stays as typed this once.
        FBlocked_edit = -1;
        continue;
      }
      const QString text = QString::number(ResizeEditValue(i, *Fcur_Proc));
      // Equal text is left alone because setText moves the cursor to the end and clears the
      // selection and the undo history.
      if (edits_[std::size_t(i)]->text() != text) edits_[std::size_t(i)]->setText(text);
    }
    panels_[0]->setText(QString::fromStdString(ResizeSourceStatus(*Fcur_Proc)));
    panels_[2]->setText(QString::fromStdString(ResizeFileStatus(Fcur_file_name)));
  }
  FIn_Widget_Update = false;
}

void Tfrm_resize::ApplyControls()
{
  // Nothing can be applied until a file has been reported, nor after the run has released its
  // copy.
  if (FIn_Widget_Update || !Fcur_Proc || !FImg_Procs) return;
  TResizeEditValues values{};
  for (int i = 0; i < RE_COUNT; ++i)
    values[std::size_t(i)] = EditValue(i);
  // The whole copy is passed along with the current file's settings, so that with the box checked
  // the choice can reach the other files of the titleset too.
  ApplyResizeChoice(*FImg_Procs, *Fcur_Proc, rb_format_wide->isChecked(), SelectedMethod(), values,
                    Ck_ApplyAll->isChecked());
  // Makes the preview take up the changed settings.
  if (Fpreview_stack) Fpreview_stack->ReInitPreview();
}

void Tfrm_resize::UpdateImageTick()
{
  if (!FUpdate_Image_Requested) return;
  // Cleared before applying, so that a request raised during ApplyControls survives to the next
  // tick.
  FUpdate_Image_Requested = false;
  ApplyControls();
}

void Tfrm_resize::EditChanged(int edit)
{
  if (FIn_Widget_Update) return;
  // Remembers where the user is typing, so that the next FillControls does not overwrite a
  // half-typed number.
  FBlocked_edit = edit;
  if (!methods_[IPM_USER]->isChecked()) {
    // Typing a value means User-Defined. The signal is blocked because the request at the end of
    // this method already covers the change; the button that goes off sends checked as false,
    // which its handler ignores.
    const QSignalBlocker quiet(methods_[IPM_USER]);
    methods_[IPM_USER]->setChecked(true);
  }
  if (ck_sym_pad_crop->isChecked() && !FSymmetricCopy) {
    const int other = OppositeResizeEdit(edit);
    // Setting the opposite edit calls this method again for that edit. The flag stops that inner
    // call from copying back.
    FSymmetricCopy = true;
    edits_[std::size_t(other)]->setText(edits_[std::size_t(edit)]->text());
    FSymmetricCopy = false;
    // The inner call has set the block to the opposite edit, so it is put back to the one being
    // typed in.
    FBlocked_edit = edit;
  }
  RequestUpdate();
}

void Tfrm_resize::ApplyAllToggled(bool checked)
{
  if (checked) {
    // The wider choice builds on the narrower one: it is offered while this titleset's box is
    // checked and the resolution is constant over all titlesets.
    Ck_ApplyAll_TS->setEnabled(FConstant_res_all_ts);
  } else {
    Ck_ApplyAll_TS->setEnabled(false);
    // Unchecked as well as disabled, because Execute reads the check state on OK whether or not
    // the box is enabled.
    Ck_ApplyAll_TS->setChecked(false);
  }
}

bool Tfrm_resize::eventFilter(QObject* watched, QEvent* event)
{
  int edit = -1;
  // Finds which edit the event belongs to; events of other objects go to the base class untouched.
  for (int i = 0; i < RE_COUNT; ++i)
    if (watched == edits_[std::size_t(i)]) edit = i;
  if (edit < 0) return QDialog::eventFilter(watched, event);
  if (event->type() == QEvent::FocusOut) {
    // Once the user leaves the field its text may be rewritten, so the next fill shows the value
    // as it was understood. The event itself still goes on to the base class.
    FBlocked_edit = -1;
    RequestUpdate();
  } else if (event->type() == QEvent::KeyPress && Fcur_Proc) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
      // Up and Down step the value within the limits of the current file. The new text goes
      // through EditChanged like typing, and returning true keeps the key from the edit itself.
      const int v = StepResizeEdit(edit, EditValue(edit), key->key() == Qt::Key_Up, *Fcur_Proc);
      edits_[std::size_t(edit)]->setText(QString::number(v));
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void Tfrm_resize::OpenEditPopup(int edit)
{
  if (edit < 0 || edit >= RE_COUNT || !Fcur_Proc) return;
  ContextPop = -1; // the slider's set-up writes nothing into the edit
  // A negative range is treated as 0, which leaves a slider that cannot move.
  const int max = std::max(0, ResizeEditRange(edit, *Fcur_Proc));
  popupSlider_->setRange(0, max);
  // About five steps across the range: 100 gives ticks every 20, while 3 would give 0 and is
  // raised to 1.
  popupSlider_->setTickInterval(std::max(1, max / 5));
  popupSlider_->setValue(EditValue(edit));
  // Bound after the range and value are in place; from now on slider moves are written into this
  // edit.
  ContextPop = edit;
  QLineEdit* e = edits_[std::size_t(edit)];
  popup_->adjustSize();
  // A pop-up is a window of its own, so the edit's lower left corner is converted to screen
  // coordinates.
  popup_->move(e->mapToGlobal(QPoint(0, e->height())));
  popup_->show();
}

void Tfrm_resize::PreviewStateChanged(int state)
{
  switch (state) {
  case PS_CLOSED:
    tb_preview_position->setEnabled(false);
    tb_preview_position->setValue(0);
    break;
  case PS_INITIALIZED: {
    // Without the block, the new range and value could fire valueChanged and send SliderMoved
    // seeking in a preview that has only just been set up.
    const QSignalBlocker quiet(tb_preview_position);
    const int max = Fpreview_stack->slider_max();
    tb_preview_position->setRange(0, PreviewSliderMax(max));
    tb_preview_position->setValue(0);
    tb_preview_position->setEnabled(PreviewSliderEnabled(max));
    // Where one file of the titleset ends and the next begins.
    TQELTrackBarMarkItems marks;
    // One mark fewer than there are files: three files give marks at the ends of files 0 and 1.
    // The end of the last file needs none.
    for (int i = 0; i + 1 < Fpreview_stack->Count(); ++i) {
      TQELTrackBarMarkItem& m = marks.Add();
      m.SetPosition(int(Fpreview_stack->Preview_files(i)->slider_end));
      // The same image is set for every state, so the mark looks alike when hovered, pressed or
      // disabled.
      m.SetImageIndex(1);
      m.SetHotIndex(1);
      m.SetDownIndex(1);
      m.SetDisabledIndex(1);
      // The marks are there to be seen, not clicked.
      m.SetEnabled(false);
    }
    tb_preview_position->SetMarks(marks);
    break;
  }
  case PS_STARTED:
    tb_preview_position->setEnabled(true);
    break;
  }
}

void Tfrm_resize::SliderMoved(int position)
{
  // The slider is also set from code while no preview is open; such moves must not seek.
  if (!Fpreview_stack || Fpreview_stack->Preview_state() == PS_CLOSED) return;
  Fpreview_stack->Setslider_pos(position);
  panels_[1]->setText(QString::fromStdString(ResizeTimeStatus(position)));
}

} // namespace qv
