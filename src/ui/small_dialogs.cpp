/*
 * Builds the small dialogs in code and turns what the user types or clicks into a number, an
 * answer or a stored setting. Two spin edits translate between the number they hold and the time
 * text shown, so the dialogs around them work with plain seconds or milliseconds. The Execute
 * methods first put their controls back to a neutral state, then run the dialog, and write to the
 * settings or the input only after it has closed. The movie duration dialog also runs a worker
 * thread, which touches no widget: it posts its reports to the window's thread, and computing_
 * decides there what the buttons, Escape and closing may do.
 */
#include "ui/small_dialogs.h"

#include "app/dialog_values.h"
#include "app/posted_call.h"
#include "app/project_files.h"
#include "foundation/format.h"
#include "input/av_input_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtGui/QCloseEvent>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace qv {

// ---- spin edits ------------------------------------------------------------------------

TMinuteSecondSpin::TMinuteSecondSpin(QWidget* parent) : QSpinBox(parent)
{
  // The value is in seconds, so the top of the range is one million minutes and one step is a
  // quarter of a minute.
  setRange(0, 1000000 * 60);
  setSingleStep(15);
}

QString TMinuteSecondSpin::textFromValue(int value) const
{
  return QString::fromStdString(DurationSecondsToText(value));
}

int TMinuteSecondSpin::valueFromText(const QString& text) const
{
  return DurationTextToSeconds(text.trimmed().toStdString());
}

// Accepting any text lets the user type freely; the text only gets its meaning in valueFromText.
QValidator::State TMinuteSecondSpin::validate(QString&, int&) const
{
  // Whatever is not a number counts as 0.
  return QValidator::Acceptable;
}

TChapterTimeSpin::TChapterTimeSpin(QWidget* parent) : QSpinBox(parent)
{
  // The value is in milliseconds: one step moves the start by 5 seconds. QSpinBox holds an int,
  // hence the cast of the limit.
  setRange(0, int(kChapterMaxMs));
  setSingleStep(5000);
  setToolTip(tr("Enter the start position of the chapter ([hours:][minutes:]seconds[.millisecond])"));
}

namespace {

// A chapter time as the shown language writes it: its own decimal separator before the
// milliseconds.
QString LocalChapterText(std::int64_t ms)
{
  return QString::fromStdString(ChapterMsToText(ms))
      .replace('.', QChar(DefaultFormatSettings().decimal_separator));
}

// A typed time read with either separator.
std::optional<std::int64_t> TypedChapterMs(const QString& text)
{
  // The comma becomes a point before parsing, so "1,5" and "1.5" read alike whatever separator
  // LocalChapterText shows. A text that is no time gives an empty optional, which both callers
  // test for.
  return ChapterTextToMs(QString(text).trimmed().replace(',', '.').toStdString());
}

} // namespace

QString TChapterTimeSpin::textFromValue(int value) const
{
  return LocalChapterText(value);
}

int TChapterTimeSpin::valueFromText(const QString& text) const
{
  // A text that does not parse keeps the value the edit already has, so a half-typed time never
  // jumps to 0.
  return int(TypedChapterMs(text).value_or(value()));
}

// Three outcomes: a text that parses is accepted, one with a foreign character is refused at the
// keystroke, and the rest may stand while typing goes on. "1:x" is refused because of the x.
QValidator::State TChapterTimeSpin::validate(QString& input, int&) const
{
  if (TypedChapterMs(input)) return QValidator::Acceptable;
  // Typing passes through texts that are not times yet ("1:" on the way to "1:30").
  for (QChar c : input)
    if (!c.isDigit() && c != ':' && c != ',' && c != '.' && c != ' ') return QValidator::Invalid;
  // Reached when the characters are all allowed but do not form a time yet. Answering Invalid here
  // would block the keystrokes that lead to a complete time.
  return QValidator::Intermediate;
}

// ---- movie duration --------------------------------------------------------------------

TFrm_MovieDuration::TFrm_MovieDuration(QWidget* parent) : QDialog(parent)
{
  setObjectName("Frm_MovieDuration");
  setWindowTitle(tr("Determine movie duration"));
  auto* v = new QVBoxLayout(this);
  name_ = new QLabel(this);
  name_->setObjectName("LbName");
  v->addWidget(name_);
  auto* l1 = new QLabel(tr("The duration of this movie is required but can't be determined"), this);
  l1->setObjectName("Label1");
  v->addWidget(l1);
  auto* l2 =
      new QLabel(tr("Enter the correct duration or click the \"Automatic\" button (automatic may requires "
                    "several minutes)"),
                 this);
  l2->setObjectName("Label2");
  l2->setWordWrap(true);
  v->addWidget(l2);
  spin_ = new TMinuteSecondSpin(this);
  spin_->setObjectName("SpDuration");
  v->addWidget(spin_);
  progress_ = new QProgressBar(this);
  progress_->setObjectName("PgbProgress");
  // The bar counts in thousandths, and ScanProgress hands it values on that scale: 250 fills a
  // quarter.
  progress_->setRange(0, 1000);
  progress_->hide();
  v->addWidget(progress_);
  previewed_ = new QLabel(this);
  previewed_->setObjectName("LbPreviewed");
  v->addWidget(previewed_);
  auto* row = new QHBoxLayout;
  ok_ = new QPushButton(tr("OK"), this);
  ok_->setObjectName("BtOk");
  automatic_ = new QPushButton(tr("Automatic"), this);
  automatic_->setObjectName("BtAutomatic");
  cancel_ = new QPushButton(tr("Cancel"), this);
  cancel_->setObjectName("BtCancel");
  row->addStretch();
  row->addWidget(ok_);
  row->addWidget(automatic_);
  row->addWidget(cancel_);
  v->addLayout(row);
  // The spin edit starts at 0 and valueChanged only fires on a change, so the first state of OK is
  // set by hand. From then on OK follows the value, including the values ScanProgress writes,
  // which makes it clickable during a scan.
  ok_->setEnabled(false);
  connect(spin_, &QSpinBox::valueChanged, this, [this](int value) { ok_->setEnabled(value > 0); });
  // During a scan OK does not close the dialog itself: the worker still uses the input, so the
  // click only asks it to stop, and ScanEnded closes the dialog afterwards.
  connect(ok_, &QPushButton::clicked, this, [this] {
    if (computing_) {
      input_->Cancel(); // the scan ends with its estimate and closes the dialog
      return;
    }
    accept();
  });
  connect(automatic_, &QPushButton::clicked, this, &TFrm_MovieDuration::StartAutomatic);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (computing_)
      input_->Cancel();
    else
      QDialog::reject();
  });
}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined here.
// The cancel comes first, since the join would otherwise wait for the whole file.
TFrm_MovieDuration::~TFrm_MovieDuration()
{
  if (computing_ && input_) input_->Cancel();
  JoinScan();
}

void TFrm_MovieDuration::JoinScan()
{
  // A thread that was never started or is already joined is not joinable, which lets several
  // places call this without knowing whether a scan ran.
  if (scan_.joinable()) scan_.join();
}

// The input must outlive the call: input_ points to it, for the buttons and the scan, until it is
// cleared at the end.
bool TFrm_MovieDuration::Execute(TAv_input_file& input)
{
  input_ = &input;
  spin_->setValue(0);
  // If the value was 0 already, setValue sends no signal, so OK is switched off explicitly.
  ok_->setEnabled(false);
  previewed_->clear();
  // An input without files leaves the name label empty instead of asking for file 0.
  const std::string first = input.File_Cluster.Count() > 0 ? input.File_Cluster.Files(0)->GetFileName() : "";
  name_->setText(QFileInfo(QString::fromStdString(first)).fileName());
  // The reports posted by the worker are handled inside this event loop. The duration is applied
  // only after the loop has ended and the thread is joined, so the worker no longer uses the input
  // at that point.
  const bool ok = exec() == QDialog::Accepted;
  JoinScan();
  if (ok) ApplyUserDuration(input, spin_->value());
  input_ = nullptr;
  return ok;
}

void TFrm_MovieDuration::StartAutomatic()
{
  // One scan at a time, and only while Execute has an input set. The buttons rely on this:
  // computing_ true implies that input_ is not null.
  if (computing_ || !input_) return;
  computing_ = true;
  automatic_->setEnabled(false);
  progress_->setValue(0);
  progress_->show();
  progressCalls_ = 0;
  JoinScan();
  TAv_input_file* input = input_;
  // Reports come from the scan's thread and are handed to this window's thread.
  input->OnAccurateDurationComputationProgress = [this](void*, std::int64_t pos, std::int64_t size,
                                                        std::int64_t duration) {
    // Only every hundredth report is passed on, so a fast scan does not flood the window's event
    // queue. Counting starts at 0, so the first report shows at once: 250 reports give three
    // updates, for calls 0, 100 and 200.
    if (progressCalls_++ % 100 != 0) return;
    PostCall(this, [this, pos, size, duration] { ScanProgress(pos, size, duration); });
  };
  // The worker uses its own copy of the pointer and hands over the result as its last act.
  // ScanEnded then joins it from the window's thread; a thread cannot join itself.
  scan_ = std::thread([this, input] {
    const std::int64_t d = input->compute_accurate_duration();
    PostCall(this, [this, d] { ScanEnded(d); });
  });
}

void TFrm_MovieDuration::ScanProgress(std::int64_t pos, std::int64_t size, std::int64_t duration)
{
  // A report handled after the scan has ended is dropped, so it cannot overwrite the final value.
  if (!computing_) return;
  const TDurationProgress p = DurationScanProgress(pos, size, duration);
  progress_->setValue(p.bar);
  spin_->setValue(p.seconds_so_far);
  // Without an extrapolated length the label keeps its last text.
  if (p.extrapolated_seconds)
    previewed_->setText(
        tr("previewed: %1").arg(QString::fromStdString(DurationSecondsToText(*p.extrapolated_seconds))));
}

void TFrm_MovieDuration::ScanEnded(std::int64_t duration)
{
  // The join comes first: once the worker is gone nothing can be calling the progress callback,
  // and it can be cleared.
  JoinScan();
  if (input_) input_->OnAccurateDurationComputationProgress = nullptr;
  // Cleared before accept(), because closing is held back while computing_ is true.
  computing_ = false;
  automatic_->setEnabled(true);
  progress_->hide();
  // The scan's result is in microseconds and is cut to whole seconds: 5405500000 becomes 5405. A
  // negative result counts as 0.
  spin_->setValue(int(std::max<std::int64_t>(duration, 0) / 1000000));
  accept();
}

void TFrm_MovieDuration::closeEvent(QCloseEvent* e)
{
  // Closing the window during a scan is ignored and, unlike Escape, does not stop the scan.
  if (computing_) {
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

void TFrm_MovieDuration::reject()
{
  // Escape while scanning stops the scan; the window itself stays until it ends.
  if (computing_) {
    if (input_) input_->Cancel();
    return;
  }
  QDialog::reject();
}

// ---- chapter start time ----------------------------------------------------------------

TFrm_AddChapter::TFrm_AddChapter(QWidget* parent) : QDialog(parent)
{
  setObjectName("Frm_AddChapter");
  setWindowTitle(tr("Add a chapter"));
  auto* v = new QVBoxLayout(this);
  auto* caption = new QLabel(tr("Chapter start time"), this);
  caption->setObjectName("Label1");
  v->addWidget(caption);
  spin_ = new TChapterTimeSpin(this);
  spin_->setObjectName("SpStart");
  v->addWidget(spin_);
  time_ = new QLabel(tr("[H:][M:]S"), this);
  time_->setObjectName("LbTime");
  v->addWidget(time_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  v->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A value set before the dialog is shown leaves the format hint in the label; only changes made
  // while it is visible replace the hint with the time.
  connect(spin_, &QSpinBox::valueChanged, this, [this](int ms) {
    if (isVisible()) time_->setText(LocalChapterText(ms));
  });
  // The title stays whole in the frame, beside the frame's own buttons.
  setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + kTitleFrameRoom);
}

std::int64_t TFrm_AddChapter::ValueMs() const
{
  return spin_->value();
}

void TFrm_AddChapter::SetValueMs(std::int64_t ms)
{
  // The clamp is done in 64 bits, before the cast to int: 5000000000 ends at the limit instead of
  // wrapping, and -1 becomes 0.
  spin_->setValue(int(std::clamp<std::int64_t>(ms, 0, kChapterMaxMs)));
}

// ---- menu text overflow ----------------------------------------------------------------

Tfrm_menu_text_overflow::Tfrm_menu_text_overflow(QWidget* parent) : QDialog(parent)
{
  setObjectName("frm_menu_text_overflow");
  setWindowTitle(tr("Menu Text overflow"));
  auto* v = new QVBoxLayout(this);
  auto* title = new QLabel(tr("Found text overflow in menu"), this);
  title->setObjectName("LbTitle");
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  v->addWidget(title);
  auto* text = new QLabel(this);
  text->setObjectName("HtmlText");
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  text->setText(
      tr("In the menu pages, each text entry must fit inside their dedicated space.<br>If the text is "
         "too long or font is too large, it may produce a bad result.<br><br>") +
      "&nbsp;&nbsp;&nbsp;&nbsp;" + tr("Click <B>Reduce</B> to change font size until the text fits") +
      "<br>&nbsp;&nbsp;&nbsp;&nbsp;" + tr("Click <B>Crop</B> to crop off the text that doesn't fit") +
      "<br>&nbsp;&nbsp;&nbsp;&nbsp;" + tr("Click <B>Ignore</B> to continue without change") +
      "<br>&nbsp;&nbsp;&nbsp;&nbsp;" + tr("Click <B>Cancel</B> to modify manually the menu text"));
  v->addWidget(text);
  dontAsk_ = new QCheckBox(tr("Do not ask again"), this);
  dontAsk_->setObjectName("CkDontAsk");
  v->addWidget(dontAsk_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  // One row per button. QT_TR_NOOP marks the captions for translation, since tr(b.caption) below
  // has no literal text for the translation tools to find.
  const struct
  {
    const char* name;
    const char* caption;
    TMenuTextRedux answer;
  } buttons[] = {{"BtReduce", QT_TR_NOOP("Reduce"), MTR_REDUCE},
                 {"BtCrop", QT_TR_NOOP("Crop"), MTR_CROP},
                 {"BtIgnore", QT_TR_NOOP("Ignore"), MTR_IGNORE},
                 {"BtCancel", QT_TR_NOOP("Cancel"), MTR_FAIL}};
  for (const auto& b : buttons) {
    auto* bt = new QPushButton(tr(b.caption), this);
    bt->setObjectName(b.name);
    if (b.answer == MTR_REDUCE) bt->setDefault(true);
    // Copied for the lambda, because the table is local and gone by the time a button is clicked.
    const TMenuTextRedux answer = b.answer;
    // Each of the four buttons accepts the dialog, Cancel too; what was chosen is told by answer_,
    // not by the dialog's result.
    connect(bt, &QPushButton::clicked, this, [this, answer] {
      answer_ = answer;
      accept();
    });
    row->addWidget(bt);
  }
  v->addLayout(row);
}

TMenuTextRedux Tfrm_menu_text_overflow::Execute(TLumveroSettings& settings)
{
  // A stored answer returns before the sound is played and the dialog opens.
  if (const auto stored = StoredOverflowAnswer(settings)) return *stored;
  settings.PlaySoundEvent(VPE_OnProblemDetected, false);
  dontAsk_->setChecked(false);
  // Leaving with Escape sets no answer, so the caller then gets MTR_ASK.
  answer_ = MTR_ASK;
  exec();
  if (dontAsk_->isChecked()) StoreOverflowAnswer(settings, answer_);
  return answer_;
}

// ---- titleset finalisation note --------------------------------------------------------

Tfrm_titleset_finalization::Tfrm_titleset_finalization(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
  setObjectName("frm_titleset_finalization");
  setWindowTitle(tr("Titleset operation"));
  // The user can go on working in the other windows. The window flags above give the note a title
  // bar without a close button.
  setModal(false);
  // It comes up during the build: the keyboard stays where the user works.
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto* v = new QVBoxLayout(this);
  auto* text = new QLabel(this);
  text->setObjectName("HtmlText");
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  text->setText("<p><font size=\"+3\"><b>" + tr("Please wait...") + "</b></font></p><p>" +
                tr("Quivanda is building the current title") + "</p><p>" +
                tr("This operation may take an extended period of time, depending on your drive speed") +
                "</p>");
  v->addWidget(text);
}

// Override cursors form a stack, and show events can come more than once, for example when a
// window is restored. cursorSet_ keeps it to one push for one pop in hideEvent; a second push
// would leave the wait cursor behind.
void Tfrm_titleset_finalization::showEvent(QShowEvent* e)
{
  if (!cursorSet_) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    cursorSet_ = true;
  }
  QDialog::showEvent(e);
}

void Tfrm_titleset_finalization::hideEvent(QHideEvent* e)
{
  if (cursorSet_) {
    QGuiApplication::restoreOverrideCursor();
    cursorSet_ = false;
  }
  QDialog::hideEvent(e);
}

// ---- DVD-9 warning ---------------------------------------------------------------------

TFrm_Warn_DVD9::TFrm_Warn_DVD9(QWidget* parent) : QDialog(parent)
{
  setObjectName("Frm_Warn_DVD9");
  setWindowTitle(tr("DVD-9 Target size requested"));
  auto* v = new QVBoxLayout(this);
  auto* text = new QLabel(this);
  text->setObjectName("HtmlText");
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  text->setText(tr("A DVD-9 target needs <span style=\"background-color:#FFFF80\">a dual-layer (re)writable "
                   "disc</span> and <span style=\"background-color:#FFFF80\">a dual-layer compatible "
                   "burner</span>.<br><br>Do you want to continue ?"));
  v->addWidget(text);
  dontWarn_ = new QCheckBox(tr("Don't warn me again about DVD-9 disc"), this);
  dontWarn_->setObjectName("CkDontWarn");
  v->addWidget(dontWarn_);
  auto* buttons = new QDialogButtonBox(this);
  auto* ok = buttons->addButton(tr("&Ok"), QDialogButtonBox::AcceptRole);
  ok->setObjectName("BtOk");
  ok->setDefault(true);
  buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole)->setObjectName("BtCancel");
  v->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool TFrm_Warn_DVD9::Execute(TLumveroSettings& settings)
{
  dontWarn_->setChecked(false);
  if (settings.Burn_Dont_Warn_On_DVD9()) return true;
  const bool ok = exec() == QDialog::Accepted;
  // The tick counts only together with OK; after Cancel it is forgotten and the warning comes
  // again next time.
  if (ok && dontWarn_->isChecked()) StoreNoDvd9Warning(settings);
  return ok;
}

// ---- about box -------------------------------------------------------------------------

namespace {

// FFmpeg packs a version as major << 16 | minor << 8 | micro: 0x3C1F66 gives 60, 31 and 102, shown
// as "60.31.102".
QString LibVersion(unsigned v)
{
  return QString("%1.%2.%3").arg(v >> 16).arg((v >> 8) & 0xff).arg(v & 0xff);
}

} // namespace

TFrm_About::TFrm_About(QWidget* parent) : QDialog(parent)
{
  setObjectName("Frm_About");
  setWindowTitle(tr("About"));
  setFixedWidth(542);
  auto* v = new QVBoxLayout(this);
  auto* title =
      new QLabel(QString("<b>QuivandaDVD</b> %1").arg(QString::fromStdString(ProgramVersionText())), this);
  title->setObjectName("LbTitle");
  v->addWidget(title);
  auto* list = new QTreeWidget(this);
  list->setObjectName("LvFiles");
  list->setHeaderLabels({tr("File"), tr("Version")});
  list->setRootIsDecorated(false);
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  // The library versions come from function calls, so the list shows the libraries loaded at run
  // time, not the headers the program was built with.
  const std::pair<QString, QString> rows[] = {
      {program.isEmpty() ? QString("quivanda") : program, QString::fromStdString(ProgramVersionText())},
      {"libavcodec", LibVersion(avcodec_version())},
      {"libavformat", LibVersion(avformat_version())},
      {"libavutil", LibVersion(avutil_version())},
      {"libswscale", LibVersion(swscale_version())}};
  for (const auto& [file, version] : rows)
    list->addTopLevelItem(new QTreeWidgetItem(QStringList{file, version}));
  list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list->setMinimumHeight(52);
  v->addWidget(list);
  auto* notices = new QLabel(this);
  notices->setObjectName("LbNotices");
  notices->setTextFormat(Qt::RichText);
  notices->setWordWrap(true);
  // With this on, QLabel would open links itself and not emit linkActivated, which the handler
  // below depends on.
  notices->setOpenExternalLinks(false);
  notices->setText(
      tr("This program uses the FFmpeg libraries libavcodec, libavformat, libavutil and libswscale, "
         "licensed under the LGPL 2.1 or later (<a href=\"https://www.gnu.org/licenses/old-licenses/"
         "lgpl-2.1.html\">licence</a>, <a href=\"https://ffmpeg.org/download.html\">sources</a>), "
         "and the Qt toolkit, licensed under the LGPL 3 (<a href=\"https://www.gnu.org/licenses/"
         "lgpl-3.0.html\">licence</a>, <a href=\"https://download.qt.io/\">sources</a>)."));
  connect(notices, &QLabel::linkActivated, this,
          [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
  v->addWidget(notices);
  auto* close = new QPushButton(tr("Close"), this);
  close->setObjectName("BtClose");
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  v->addWidget(close, 0, Qt::AlignRight);
}

QString BrowseFolder(QWidget* parent, const QString& title, const QString& start)
{
  return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
}

} // namespace qv
