#include "ui/main_window.h"

#include "app/project_actions.h"
#include "ui/small_dialogs.h"

#include "ui/project_tree_model.h"
#include "ui/tree_editing_view.h"
#include "ui/worker_wait.h"

#include "app/conversion_status.h"
#include "app/main_job.h"
#include "foundation/log_component.h"
#include "foundation/log_files.h"
#include "preview/audio_source.h"
#include "project/dvd_project.h"
#include "ui/log_model.h"
#include "ui/main_window_preview.h"
#include "ui/program_icon.h"
#include "ui/project_tree_model.h"
#include "ui/settings_dialog.h"
#include "ui/template_scan.h"
#include "ui/update_panel.h"
#include "ui/window_placement.h"
#include "update/tray_updater.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QActionGroup>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <QtGui/QCloseEvent>
#include <QtGui/QDesktopServices>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include <cstdlib>
#include <iterator>
#include <utility>

namespace qv {

namespace {

// The one question of a close during an operation: quit (saving the project or not) or go
// on, and whether the unfinished DVD folder goes with the cancelled conversion.
TQuitAnswer AskQuitBox(QWidget* parent, const TQuitQuestion& q)
{
  const QString text = q.state == OS_BURNING ? QObject::tr("Burning in progress. Quitting cancels it.")
                                             : QObject::tr("Conversion in progress. Quitting cancels it.");
  QMessageBox box(QMessageBox::Warning, kProductName, text, QMessageBox::NoButton, parent);
  box.setObjectName("QuitPrompt");
  QPushButton* save = nullptr;
  QPushButton* quit = nullptr;
  if (q.project_changed) {
    save = box.addButton(QObject::tr("&Save the project and quit"), QMessageBox::AcceptRole);
    save->setObjectName("BtSaveAndQuit");
    quit = box.addButton(QObject::tr("&Quit without saving"), QMessageBox::DestructiveRole);
  } else {
    quit = box.addButton(QObject::tr("&Quit"), QMessageBox::AcceptRole);
  }
  quit->setObjectName("BtQuit");
  QPushButton* stay = box.addButton(QObject::tr("&Keep working"), QMessageBox::RejectRole);
  stay->setObjectName("BtKeepWorking");
  box.setDefaultButton(stay);
  box.setEscapeButton(stay);
  if (q.unfinished_folder) {
    auto* remove = new QCheckBox(QObject::tr("Delete this project's unfinished DVD folder"), &box);
    remove->setObjectName("CkRemoveUnfinished");
    box.setCheckBox(remove);
  }
  box.exec();
  TQuitAnswer a;
  a.quit = box.clickedButton() == save || box.clickedButton() == quit;
  a.save_project = a.quit && box.clickedButton() == save;
  a.remove_unfinished = a.quit && box.checkBox() && box.checkBox()->isChecked();
  return a;
}

struct ActionDef
{
  const char* name;
  const char* caption;
  const char* shortcut;
};

// Every command of the window; the object names are those the locale files address.
const ActionDef kActions[] = {
    {"ActAddSegment", "Add video file", "Insert"},
    {"ActRemoveSegment", "Remove title", "Delete"},
    {"ActUp", "Move title up", "Ctrl+Up"},
    {"ActDown", "Move title down", "Ctrl+Down"},
    {"ActSetGeneral", "General", nullptr},
    {"ActSetLanguage", "Language", nullptr},
    {"ActSetMenu", "Menu", nullptr},
    {"ActSetChapters", "Chapters", nullptr},
    {"ActSetTvFormat", "TV format", nullptr},
    {"ActSetBurning", "Burning", nullptr},
    {"ActSetSubtitles", "Subtitles", nullptr},
    {"ActSetAudio", "Audio", nullptr},
    {"ActSetEncoding", "Encoding", nullptr},
    {"ActSetImgProc", "Image processing", nullptr},
    {"ActSetVoicePrompts", "Voice prompts", nullptr},
    {"ActToggleExpand", "Expand / collapse", nullptr},
    {"ActExpandNode", "Expand", nullptr},
    {"ActEditGlobalText", "Edit titleset name", "F2"},
    {"ActAddStream", "Add stream", nullptr},
    {"ActRemoveStream", "Remove stream", nullptr},
    {"ActEditStreamProps", "Edit properties ...", nullptr},
    {"ActPlayAudio", "Play audio", nullptr},
    {"ActChangeSttSettings", "Change settings for this subtitle", nullptr},
    {"ActAddChapter", "Add chapter", nullptr},
    {"ActRemoveChapter", "Remove chapter", nullptr},
    {"ActNewProject", "New Project", "Ctrl+N"},
    {"ActLoadProject", "Load Project", "Ctrl+O"},
    {"ActSaveProject", "Save Project", "Ctrl+S"},
    {"ActSaveProjectAs", "Save Project as ...", nullptr},
    {"ActAppendSegment", "Append video file", "Ctrl+A"},
    {"ActBatch", "Batch conversion (3rd party software) ...", nullptr},
    {"ActConvert", "Convert", nullptr},
    {"ActPause", "Pause", nullptr},
    {"ActBurnDvd", "Burn existing DVD", nullptr},
    {"ActIdle", "Idle", nullptr},
    {"ActLowest", "Lowest", nullptr},
    {"ActLower", "Below normal", nullptr},
    {"ActNormal", "Normal", nullptr},
    {"ActHigher", "Higher", nullptr},
    {"ActHighest", "Highest", nullptr},
    {"ActTimeCritical", "Time critical", nullptr},
    {"ActShutDown", "Shutdown PC when finished", nullptr},
    {"ActCloseOnTerminate", "Close program on terminate", nullptr},
    {"ActTray", "Minimize to tray icon", nullptr},
    {"ActShowGraphWindow", "Display encoding statistics", nullptr},
    {"ActResetForms", "Reset form positions", nullptr},
    {"ActAbout", "About...", nullptr},
    {"ActOnlinehelp", "Online Help", nullptr},
    {"ActSettings", "Settings", nullptr},
    {"ActSetVideoParameters", "Choose video resize method", nullptr},
    {"BtTogglePreview", "Preview on / off", nullptr},
};

const char* const kPriorityActions[] = {"ActIdle",   "ActLowest",  "ActLower",       "ActNormal",
                                        "ActHigher", "ActHighest", "ActTimeCritical"};

QPixmap LightPixmap(ETraffic_Light_Color c)
{
  QPixmap p(20, 20);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  const QColor colour = c == TLC_RED      ? QColor(220, 40, 30)
                        : c == TLC_ORANGE ? QColor(250, 160, 0)
                                          : QColor(40, 170, 60);
  g.setBrush(colour);
  g.setPen(colour.darker());
  g.drawEllipse(2, 2, 16, 16);
  return p;
}

// How long a word for the user stays in the status bar before the run's details.
constexpr std::int64_t kStatusNoteMs = 8000;

} // namespace

TFrm_LumveroMain::TFrm_LumveroMain(TMainJob& job, TCustomLog* log, TMainWindowHooks hooks, QWidget* parent)
    : QMainWindow(parent), job_(job), log_(log), hooks_(std::move(hooks))
{
  setObjectName("Frm_LumveroMain");
  setWindowTitle(kProductName);
  // The tray icon and every window show the program's picture.
  UseProgramIcon();
  setMinimumSize(480, 320);
  resize(518, 399);
  setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
  clock_.start();
  SetDefaultHooks();
  // The theme chosen in the settings lasts from one start to the next.
  ApplyTheme(QString::fromStdString(job_.Settings().Gen_Theme));
  CreateActions();
  CreateProjectActions();
  CreatePanels();
  CreateMenus();
  CreateTreeEditing();
  CreateShellCommands();
  CreateMenuControl();
  StartTemplateScan();
  CreateBurnControl();
  CreateUpdateChecker();
  CreateWiring();
  CreateRunGreying();
  RestorePlacement();
  ShowStartState();
  StartPolling();
}

// What a caller left unset asks the job, the user or the system.
void TFrm_LumveroMain::SetDefaultHooks()
{
  if (!hooks_.state) hooks_.state = [this] { return job_.OperationState(); };
  if (!hooks_.cancel) hooks_.cancel = [this] { job_.CancelOperation(); };
  if (!hooks_.cancel_on_signal) hooks_.cancel_on_signal = [this] { job_.CancelOnStopSignal(); };
  if (!hooks_.ask_cancel)
    hooks_.ask_cancel = [this](const QString& q) {
      return QMessageBox::warning(this, kProductName, q, QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No) == QMessageBox::Yes;
    };
  if (!hooks_.ask_halt)
    hooks_.ask_halt = [this] {
      return QMessageBox::warning(this, kProductName,
                                  tr("The operation does not stop. Halt %1 now? Its unfinished output stays "
                                     "on the disk.")
                                      .arg(kProductName),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
  if (!hooks_.ask_quit) hooks_.ask_quit = [this](const TQuitQuestion& q) { return AskQuitBox(this, q); };
  if (!hooks_.halt) hooks_.halt = [] { std::_Exit(EXIT_CANCELLED); };
  if (hooks_.program_folder.isEmpty()) hooks_.program_folder = QCoreApplication::applicationDirPath();
  if (!hooks_.tray_available) hooks_.tray_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

// Places the window and shows the project's, the libraries' and the log's state.
void TFrm_LumveroMain::ShowStartState()
{
  // A further instance does not open exactly over the windows already there.
  CascadeWindow(*this, job_.InstanceIndex());
  // A preview panel the stored layout keeps closed takes no pictures from the start.
  EnablePreviewWindow(!dkpPreview_->isHidden());
  UpdateConvertState();
  UpdateProjectActions();
  // Without the media libraries the window stays for what does not need them.
  if (!job_.MediaAvailable())
    statusBar()->showMessage(tr("The media libraries could not be loaded: settings and conversion are not "
                                "available. See the log."));
  Update_Traffic_Light();
  RefreshLog();
  finalizationNote_ = new Tfrm_titleset_finalization(this);
}

void TFrm_LumveroMain::StartPolling()
{
  // Progress, state changes and stop requests are read 25 times a second: the worker never
  // touches a widget.
  poll_ = new QTimer(this);
  poll_->setObjectName("PollTimer");
  poll_->setInterval(40);
  connect(poll_, &QTimer::timeout, this, &TFrm_LumveroMain::Poll);
  poll_->start();
}

TFrm_LumveroMain::~TFrm_LumveroMain()
{
  // The panels report their hiding while the base class takes them down: by then this
  // window's own part is gone.
  for (QDockWidget* d : {dkpLog_, dkpPreview_})
    if (d) disconnect(d, nullptr, this, nullptr);
  // So do the commands, whose changes the run's greying follows through its own list.
  for (const auto& [name, a] : actions_)
    disconnect(a, &QAction::changed, this, nullptr);
  StopTemplateScan();
  StopAudioPreview();
}

QAction* TFrm_LumveroMain::Action(const char* object_name) const
{
  auto it = actions_.find(object_name);
  return it == actions_.end() ? nullptr : it->second;
}

void TFrm_LumveroMain::CreateActions()
{
  for (const ActionDef& d : kActions) {
    auto* a = new QAction(tr(d.caption), this);
    a->setObjectName(d.name);
    if (d.shortcut) a->setShortcut(QKeySequence(d.shortcut));
    actions_[d.name] = a;
    addAction(a);
  }
  priority_ = new QActionGroup(this);
  priority_->setExclusive(true);
  for (const char* n : kPriorityActions) {
    QAction* a = Action(n);
    a->setCheckable(true);
    priority_->addAction(a);
  }
  Action("ActNormal")->setChecked(true);
  for (int i = 0; i < int(std::size(kPriorityActions)); ++i)
    connect(Action(kPriorityActions[i]), &QAction::triggered, this,
            [this, i] { job_.SetConversionPriority(TThreadPriority(i)); });
  for (const char* n : {"ActShutDown", "ActCloseOnTerminate", "ActTray", "ActPause"})
    Action(n)->setCheckable(true);
  Action("ActShowGraphWindow")->setVisible(false);
  Action("ActShowGraphWindow")->setEnabled(false);

  connect(Action("ActConvert"), &QAction::triggered, this, &TFrm_LumveroMain::ConvertOrCancel);
  connect(Action("ActPause"), &QAction::triggered, this, &TFrm_LumveroMain::SetConversionPaused);
  connect(Action("ActAddSegment"), &QAction::triggered, this, &TFrm_LumveroMain::OnAddSegment);
  connect(Action("ActResetForms"), &QAction::triggered, this, &TFrm_LumveroMain::OnResetForms);
  connect(Action("ActTray"), &QAction::toggled, this, &TFrm_LumveroMain::OnTray);
  auto switches = [this] {
    job_.SetFinishSwitches(Action("ActShutDown")->isChecked(), Action("ActCloseOnTerminate")->isChecked());
  };
  connect(Action("ActShutDown"), &QAction::toggled, this, switches);
  connect(Action("ActCloseOnTerminate"), &QAction::toggled, this, switches);
  connect(Action("ActAbout"), &QAction::triggered, this, [this] { TFrm_About(this).exec(); });
  Action("ActResetForms")->setEnabled(QFileInfo::exists(ResetFilePath()));
  Action("ActTray")->setEnabled(hooks_.tray_available());
}

void TFrm_LumveroMain::CreateMenus()
{
  QMenuBar* bar = menuBar();
  bar->setObjectName("TbMenu");
  bar->setWindowTitle("QuivandaDvd Menu");
  QMenu* file = bar->addMenu(tr("&File"));
  file->setObjectName("MnuFile");
  for (const char* n : {"ActNewProject", "ActLoadProject", "ActSaveProject", "ActSaveProjectAs"})
    file->addAction(Action(n));
  file->addSeparator();
  for (const char* n : {"ActAddSegment", "ActAppendSegment", "ActBatch"})
    file->addAction(Action(n));
  file->addSeparator();
  QAction* exit = file->addAction(tr("Exit"));
  exit->setObjectName("MnuExit");
  connect(exit, &QAction::triggered, this, &QWidget::close);

  QMenu* action = bar->addMenu(tr("&Action"));
  action->setObjectName("MnuAction");
  for (const char* n : {"ActConvert", "ActPause", "ActBurnDvd"})
    action->addAction(Action(n));
  QMenu* priority = action->addMenu(tr("Conversion priority"));
  priority->setObjectName("PopPriority");
  for (const char* n : kPriorityActions)
    priority->addAction(Action(n));
  action->addSeparator();
  action->addAction(Action("ActShutDown"));
  action->addAction(Action("ActCloseOnTerminate"));

  QMenu* settings = bar->addMenu(tr("&Settings"));
  settings->setObjectName("MnuSettings");
  settings->addAction(Action("ActSettings"));
  settings->addSeparator();
  for (const char* n : {"ActSetGeneral", "ActSetLanguage", "ActSetMenu", "ActSetChapters", "ActSetTvFormat",
                        "ActSetBurning", "ActSetSubtitles", "ActSetAudio", "ActSetEncoding", "ActSetImgProc",
                        "ActSetVoicePrompts", "ActSetVideoParameters"})
    settings->addAction(Action(n));

  QMenu* view = bar->addMenu(tr("&View"));
  view->setObjectName("MnuView");
  // The preview panel's switch keeps its own caption whatever the panel's title.
  QAction* preview = Action("BtTogglePreview");
  preview->setCheckable(true);
  preview->setChecked(dkpPreview_->toggleViewAction()->isChecked());
  // Only the user's click switches the panel: the panel's own action is unchecked whenever the
  // window hides (the tray), and following that would close the panel for good.
  connect(preview, &QAction::triggered, dkpPreview_, &QDockWidget::setVisible);
  connect(dkpPreview_->toggleViewAction(), &QAction::toggled, preview, &QAction::setChecked);
  view->addAction(preview);
  dkpLog_->toggleViewAction()->setObjectName("MnuShowLog");
  view->addAction(dkpLog_->toggleViewAction());
  view->addSeparator();
  view->addAction(Action("ActTray"));
  view->addAction(Action("ActResetForms"));
  view->addAction(Action("ActShowGraphWindow"));
  QAction* openLog = view->addAction(tr("Open Log file"));
  openLog->setObjectName("MnuOpenLog");
  // A run that writes no log file has nothing to open.
  openLog->setEnabled(log_ && !log_->Files().empty());
  connect(openLog, &QAction::triggered, this, [this] { OpenLogFile(); });

  QMenu* help = bar->addMenu(tr("&Help"));
  help->setObjectName("MnuHelp");
  help->addAction(Action("ActOnlinehelp"));
  help->addAction(Action("ActAbout"));
}

void TFrm_LumveroMain::CreatePanels()
{
  auto* segments = new QWidget(this);
  segments->setObjectName("Tw_Segments");
  segments->setWindowTitle(tr("Video segments"));
  segments->setMinimumSize(300, 160);
  auto* grid = new QGridLayout(segments);
  grid->setContentsMargins(4, 4, 4, 4);

  tvSegments_ = new QTreeView(segments);
  tvSegments_->setObjectName("TVSegments");
  tvSegments_->setAcceptDrops(true);
  tvSegments_->setHeaderHidden(true);
  treeModel_ = new ProjectTreeModel(&job_.Project(), this);
  tvSegments_->setModel(treeModel_);
  InstallTreeEditors();
  auto* treeBox = new QVBoxLayout;
  treeBox->setSpacing(2);
  treeBox->addWidget(CreateTreeToolBar(segments));
  treeBox->addWidget(tvSegments_);
  grid->addLayout(treeBox, 0, 0, 1, 3);

  pgbProgress_ = new QProgressBar(segments);
  pgbProgress_->setObjectName("Pgb_progress");
  pgbProgress_->setRange(0, 65535);
  pgbProgress_->setTextVisible(false);
  grid->addWidget(pgbProgress_, 1, 0, 1, 3);
  pgbMenuProgress_ = new QProgressBar(segments);
  pgbMenuProgress_->setObjectName("PGB_MenuProgress");
  pgbMenuProgress_->setRange(0, 65535);
  pgbMenuProgress_->setTextVisible(false);
  pgbMenuProgress_->hide();
  grid->addWidget(pgbMenuProgress_, 2, 0, 1, 3);

  imgQuality_ = new QLabel(segments);
  imgQuality_->setObjectName("img_quality");
  imgQuality_->setFixedSize(20, 20);
  grid->addWidget(imgQuality_, 3, 0, Qt::AlignVCenter);
  lbStatus_ = new QLabel(segments);
  lbStatus_->setObjectName("LbStatus");
  lbStatus_->setTextFormat(Qt::RichText);
  lbStatus_->setWordWrap(true);
  grid->addWidget(lbStatus_, 3, 1);
  btConvert_ = new QPushButton(tr("Convert"), segments);
  btConvert_->setObjectName("Btconvert");
  btConvert_->setMinimumHeight(32);
  connect(btConvert_, &QPushButton::clicked, Action("ActConvert"), &QAction::trigger);
  grid->addWidget(btConvert_, 3, 2);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(0, 1);
  setCentralWidget(segments);

  lvLog_ = new QTreeView(this);
  lvLog_->setObjectName("LvLog");
  lvLog_->setRootIsDecorated(false);
  lvLog_->setUniformRowHeights(true);
  lvLog_->setAlternatingRowColors(false);
  logModel_ = new TLogModel(this);
  logSort_ = new QSortFilterProxyModel(this);
  logSort_->setSourceModel(logModel_);
  logSort_->setSortRole(TLogModel::SortRole);
  lvLog_->setModel(logSort_);
  lvLog_->setSortingEnabled(true);
  lvLog_->sortByColumn(0, Qt::DescendingOrder); // most recent first
  lvLog_->header()->setStretchLastSection(true);
  // Wide enough for the system's date and time with seconds.
  lvLog_->setColumnWidth(0, lvLog_->fontMetrics().horizontalAdvance(QLocale::system().toString(
                                QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat)) +
                                24);
  // Even at the window's smallest size a log panel at a side shows the whole When column,
  // the start of the description and the scroll bar.
  lvLog_->setMinimumWidth(lvLog_->columnWidth(0) + lvLog_->header()->minimumSectionSize() +
                          lvLog_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                          2 * lvLog_->frameWidth());
  dkpLog_ = new QDockWidget(tr("Log"), this);
  dkpLog_->setObjectName("Dkp_Log");
  dkpLog_->setWidget(lvLog_);
  addDockWidget(Qt::BottomDockWidgetArea, dkpLog_);

  // The preview panel: the preview control, its slider and labels come into it.
  auto* preview = new QWidget(this);
  preview->setObjectName("PreviewPanel");
  preview->setMinimumSize(240, 180);
  auto* pv = new QVBoxLayout(preview);
  pv->setContentsMargins(2, 2, 2, 2);
  warnInvisibleStt_ = new QLabel(tr("Encoded subtitles are <B>not visible</B> during conversion"), preview);
  warnInvisibleStt_->setObjectName("lbl_warn_invisible_stt");
  warnInvisibleStt_->setTextFormat(Qt::RichText);
  warnInvisibleStt_->hide();
  pv->addWidget(warnInvisibleStt_);
  previewDock_ = new TPreviewDock(preview, pv, tvSegments_, treeModel_);
  previewDock_->SetFocusHandler([this](const TFocusPreview& f) { FollowTreeFocus(f); });
  dkpPreview_ = new QDockWidget(tr("Video Preview"), this);
  dkpPreview_->setObjectName("Dkp_Preview");
  dkpPreview_->setWidget(preview);
  // While converting, a shown preview keeps the display awake; a hidden one is switched off.
  connect(dkpPreview_, &QDockWidget::visibilityChanged, this, [this](bool v) {
    job_.SetPreviewVisible(v);
    EnablePreviewWindow(v);
  });
  addDockWidget(Qt::RightDockWidgetArea, dkpPreview_);

  for (QDockWidget* d : {dkpLog_, dkpPreview_}) {
    d->installEventFilter(this); // its resizes across the dock
    connect(d, &QDockWidget::dockLocationChanged, this, [this] { ApplyLayoutMinima(true); });
    connect(d, &QDockWidget::topLevelChanged, this, [this] { ApplyLayoutMinima(true); });
    connect(d, &QDockWidget::visibilityChanged, this, [this] { ApplyLayoutMinima(false); });
  }

  auto* status = new QStatusBar(this);
  status->setObjectName("StatusBar");
  setStatusBar(status);
}

TPanelPlace TFrm_LumveroMain::PlaceOf(QDockWidget* dock) const
{
  TPanelPlace p;
  p.visible = dock->isVisible();
  p.width = dock->width();
  p.height = dock->height();
  if (dock->isFloating()) return p;
  switch (dockWidgetArea(dock)) {
  case Qt::TopDockWidgetArea:
    p.side = TDockSide::Top;
    break;
  case Qt::BottomDockWidgetArea:
    p.side = TDockSide::Bottom;
    break;
  case Qt::LeftDockWidgetArea:
    p.side = TDockSide::Left;
    break;
  case Qt::RightDockWidgetArea:
    p.side = TDockSide::Right;
    break;
  default:
    break;
  }
  return p;
}

void TFrm_LumveroMain::ApplyLayoutMinima(bool grow)
{
  const QWidget* segments = centralWidget();
  if (!segments || !statusBar()) return;
  const TPanelPlace preview = PlaceOf(dkpPreview_), log = PlaceOf(dkpLog_);
  TPanelPlace menu{menuBar()->isVisible(), TDockSide::Top, menuBar()->width(),
                   menuBar()->sizeHint().height()};
  const int frame = statusBar()->isVisible() ? statusBar()->sizeHint().height() : 0;
  const int minH = MinFormHeight(frame, segments->minimumHeight(), preview, log, menu);
  const int minW = MinFormWidth(0, segments->minimumWidth(), preview, log, menu);
  // The segment window keeps its minimum whatever the panels take.
  setMinimumSize(std::max(480, minW), std::max(320, minH));
  ApplyDockMaxima();
  if (!grow) return;
  const bool side = preview.side == TDockSide::Left || preview.side == TDockSide::Right ||
                    log.side == TDockSide::Left || log.side == TDockSide::Right;
  const bool across = preview.side == TDockSide::Top || preview.side == TDockSide::Bottom ||
                      log.side == TDockSide::Top || log.side == TDockSide::Bottom;
  if (side && width() < minW + 1) resize(minW + 1, height());
  if (across && height() < minH + 1) resize(width(), minH + 1);
}

void TFrm_LumveroMain::ApplyStartSwitches(bool shutdown, bool close_on_end, bool immediate_convert,
                                          bool show_preview)
{
  Action("ActShutDown")->setChecked(shutdown);
  Action("ActCloseOnTerminate")->setChecked(close_on_end);
  job_.SetFinishSwitches(shutdown, close_on_end);
  immediateConvert_ = immediate_convert;
  if (show_preview) dkpPreview_->show();
}

TOperationState TFrm_LumveroMain::OperationState() const
{
  return hooks_.state();
}

void TFrm_LumveroMain::AddFiles(const QStringList& files)
{
  // Files arriving while an operation runs (a hand-over, a drop) are not taken; those
  // arriving while files are being added (another start hands them over) wait their turn.
  if (IsBusy(OperationState())) return;
  if (jobDepth_ > 0) {
    if (adding_) waitingFiles_ << files;
    return;
  }
  std::vector<std::string> names;
  for (const QString& f : files)
    names.push_back(f.toStdString());
  if (names.empty()) return;
  // A project file among them replaces the whole project: unsaved work is offered first.
  if (HoldsProjectFile(names)) {
    if (!SaveChangedProject()) return;
    StopAudioPreview();
    std::sort(names.begin(), names.end());
    for (const auto& n : names)
      if (HoldsProjectFile({n})) {
        projectActions_->LoadProject(n);
        break;
      }
    ProjectReplaced();
    CloseWhenFree();
    return;
  }
  ++jobDepth_;
  adding_ = true;
  // The sources are probed on a worker; the project changes here, on the GUI thread.
  TProbedSources probed;
  RunOnWorker([&probed, names] { probed = TMainJob::ProbeForAdd(names); });
  const int added = job_.AddFiles(names, probed);
  adding_ = false;
  --jobDepth_;
  if (!waitingFiles_.isEmpty())
    QTimer::singleShot(0, this, [this] {
      const QStringList next = std::exchange(waitingFiles_, {});
      AddFiles(next);
    });
  if (added > 0) {
    treeModel_->Refresh();
    tvSegments_->expandToDepth(0);
    // The first files of a project show it in the preview, without a click.
    if (!tvSegments_->currentIndex().isValid()) ShowRootRow();
  }
  // The project's commands follow the new files at once.
  UpdateProjectActions();
  Update_Traffic_Light();
  if (log_) statusBar()->showMessage(QString::fromStdString(log_->LastLogEntry()));
  if (added > 0 && immediateConvert_ && !closePending_) {
    immediateConvert_ = false; // the start's request converts once
    ConvertOrCancel();
  }
  CloseWhenFree();
}

void TFrm_LumveroMain::AddHandedOverFiles(const QStringList& files)
{
  // The user who started the program again looks for this window.
  BringToFront();
  if (jobDepth_ > 0 || IsBusy(OperationState())) {
    waitingFiles_ << files;
    return;
  }
  AddFiles(files);
}

void TFrm_LumveroMain::BringToFront()
{
  if (QAction* tray = Action("ActTray"); tray->isChecked()) tray->setChecked(false);
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TFrm_LumveroMain::OnAddSegment()
{
  const QStringList files = PromptForFiles(this, job_.Settings(), ExtensionTypes({1}), {});
  if (files.isEmpty()) immediateConvert_ = false; // nothing chosen: nothing to convert at once
  AddFiles(files);
}

void TFrm_LumveroMain::ConvertOrCancel()
{
  const TOperationState s = OperationState();
  if (IsBusy(s)) {
    if (s == OS_CANCELLING) return;
    if (AskCancelOperation(s) && s == OS_BURNING) SayBurnCancelled(tr("Cancelling burn..."));
    return;
  }
  if (jobDepth_ > 0) return;
  if (job_.Project().Count() == 0) {
    // Nothing to convert yet: the add prompt opens instead.
    OnAddSegment();
    return;
  }
  EndTreeEdit();
  ++jobDepth_;
  runOn_ = true;
  conversionRan_ = true;
  // The last run's word goes: the checks and their questions come first.
  statusBar()->clearMessage();
  BeginConversionPreview();
  FollowTrayAtConversionEnd(OS_CONVERTING); // its last log line is looked for from here on
  // The checks and their questions are asked now; the build then runs on its worker while
  // this window goes on, and its end comes back as a posted call.
  const QPointer<TFrm_LumveroMain> self(this);
  if (!job_.StartConvert([self] {
        if (self) self->RunEnded(true);
      }))
    RunEnded(false);
}

void TFrm_LumveroMain::RunEnded(bool ran)
{
  treeModel_->Refresh();
  EndConversionPreview();
  --jobDepth_;
  runOn_ = false;
  // A burn after the build may have begun and ended between two polls: its texts go now.
  UpdateConvertState();
  Poll();
  ReportOutcome(ran);
  setWindowTitle(kProductName);
  // Only a run that took place closes the program; a refused one leaves the user at work.
  if (ran && Action("ActCloseOnTerminate")->isChecked()) closePending_ = true;
  CloseWhenFree();
}

void TFrm_LumveroMain::ReportOutcome(bool ran)
{
  // The conversion's own time, as the log gives it: not the questions nor the burn after it.
  const QString elapsed =
      QString::fromStdString(TTimeEstimate::HoursMinutesSeconds(job_.ConversionElapsedMs()));
  QString text;
  switch (job_.OperationStatus()) {
  case OPS_SUCCESS:
    text = tr("Conversion completed in %1").arg(elapsed);
    break;
  case OPS_CONVERSION_CANCELLED:
    text = ran ? tr("Conversion cancelled") : QString::fromStdString(job_.NotStartedReason());
    break;
  case OPS_BURN_CANCELLED:
    text = tr("Conversion completed in %1, burn cancelled").arg(elapsed);
    break;
  case OPS_BURN_FAILED:
    // A reason that is no fault of the write is said here, where the user looks; a drive
    // refused before the conversion started is all there is to say.
    if (!ran)
      text = QString::fromStdString(job_.BurnFailureReason());
    else
      text = job_.BurnFailureReason().empty()
                 ? tr("Conversion completed in %1, burn failed - See log for details").arg(elapsed)
                 : tr("Conversion completed in %1, burn failed: %2")
                       .arg(elapsed, QString::fromStdString(job_.BurnFailureReason()));
    break;
  default:
    text = tr("Conversion failed - See log for details");
    break;
  }
  if (text.isEmpty())
    statusBar()->clearMessage();
  else
    statusBar()->showMessage(text);
}

bool TFrm_LumveroMain::AskCancelOperation(TOperationState s)
{
  return CancelIfAnswered(s, [&] { return hooks_.ask_cancel(tr(CancelQuestionFor(s).c_str())); });
}

bool TFrm_LumveroMain::AskQuitDuringOperation(TOperationState s)
{
  TQuitQuestion q;
  q.state = s;
  q.project_changed = job_.ProjectChanged();
  q.unfinished_folder = s == OS_CONVERTING;
  TQuitAnswer a;
  return CancelIfAnswered(s, [&] {
    a = hooks_.ask_quit(q);
    if (!a.quit) return false;
    // Answered now, so that neither the end of the run nor the close asks again.
    if (q.unfinished_folder) job_.AnswerCleanupAhead(a.remove_unfinished);
    saveOnClose_ = q.project_changed && a.save_project;
    return true;
  });
}

bool TFrm_LumveroMain::SaveProjectOnClose()
{
  if (!saveOnClose_) return SaveChangedProject();
  return !*std::exchange(saveOnClose_, std::nullopt) || projectActions_->SaveProject(false);
}

bool TFrm_LumveroMain::CancelIfAnswered(TOperationState s, const std::function<bool()>& ask)
{
  // The answer is about the run the user sees: it does not go on, nor end, under the
  // question.
  const bool hold = s == OS_CONVERTING && !job_.ConversionPaused();
  if (hold) job_.SetConversionPaused(true);
  // A build or a burn that ends meanwhile is taken only once the answer is in.
  const bool holdEnd = s == OS_CONVERTING || s == OS_BURNING;
  if (holdEnd) job_.HoldRunEnd(true);
  const bool holdBurn = s == OS_BURNING;
  if (holdBurn) job_.HoldBurn(true);
  if (!ask()) {
    if (hold) job_.SetConversionPaused(false);
    if (holdEnd) job_.HoldRunEnd(false);
    if (holdBurn) job_.HoldBurn(false);
    return false;
  }
  CancelByUser();
  if (holdEnd) job_.HoldRunEnd(false);
  // The cancel reached the held burn first: it stops where it was held.
  if (holdBurn) job_.HoldBurn(false);
  return true;
}

void TFrm_LumveroMain::CancelByUser()
{
  Action("ActPause")->setChecked(false);
  Action("ActShutDown")->setChecked(false);
  Action("ActCloseOnTerminate")->setChecked(false);
  hooks_.cancel();
  UpdateConvertState();
}

void TFrm_LumveroMain::SetConversionPaused(bool paused)
{
  if (OperationState() != OS_CONVERTING) {
    Action("ActPause")->setChecked(false);
    return;
  }
  job_.SetConversionPaused(paused);
  const bool now = job_.ConversionPaused();
  Action("ActPause")->setChecked(now);
  Action("ActPause")->setText(tr(PauseCaption(now).c_str()));
}

void TFrm_LumveroMain::RequestCloseBySignal()
{
  // An open question or file dialog would hold the program: it is dismissed.
  while (QWidget* modal = QApplication::activeModalWidget()) {
    modal->close();
    if (QApplication::activeModalWidget() == modal) break;
  }
  if (IsBusy(OperationState()) && OperationState() != OS_CANCELLING) hooks_.cancel_on_signal();
  // A stop signal asks nothing: it would hold the program.
  askSaveOnClose_ = false;
  closePending_ = true;
  closeWait_.Start(NowMs(), hooks_.close_wait_ms);
  CloseWhenFree();
}

void TFrm_LumveroMain::CloseWhenFree()
{
  if (!closePending_ || jobDepth_ > 0 || IsBusy(OperationState())) return;
  closeWait_.Stop();
  // Outside the caller's stack: the window may go away.
  QTimer::singleShot(0, this, [this] {
    if (closePending_) close();
  });
}

void TFrm_LumveroMain::closeEvent(QCloseEvent* event)
{
  // A close the program did not start itself (File > Exit, the close box, another
  // program's request) is the user's.
  if (!closePending_) askSaveOnClose_ = true;
  const TOperationState s = OperationState();
  // Whether the window may close is the operation's state alone: a disabled Convert button
  // (after a drop without video, say) never keeps it open.
  switch (CloseStepFor(s)) {
  case TCloseStep::Close:
    if (jobDepth_ > 0) {
      // The run is not over yet (its last questions, a burn): close right after it.
      closePending_ = true;
      event->ignore();
      return;
    }
    if (askSaveOnClose_ && !SaveProjectOnClose()) {
      // Cancel: the window stays with the work.
      askSaveOnClose_ = false;
      closePending_ = false;
      event->ignore();
      return;
    }
    SavePlacement();
    event->accept();
    return;
  case TCloseStep::AskCancel:
    if (!AskQuitDuringOperation(s)) {
      askSaveOnClose_ = false;
      closePending_ = false;
      event->ignore();
      return;
    }
    if (s == OS_BURNING) SayBurnCancelled(tr("Aborting burn..."));
    break;
  case TCloseStep::WaitForStop:
    break;
  }
  // The worker stops on its own time: the close follows its end, and a worker that does not
  // stop within the limit gets the Halt offer.
  closePending_ = true;
  closeWait_.Start(NowMs(), hooks_.close_wait_ms);
  actionDesc_ = tr("Cancelling operation. Please wait...");
  SetHTML_Status(actionDesc_);
  event->ignore();
}

void TFrm_LumveroMain::Poll()
{
  if (log_) RefreshLog();
  const TOperationState s = OperationState();
  if (!stateShown_ || s != shownState_) UpdateConvertState();
  // One look at the run for this round.
  const TMainJob::TRunProgress run = job_.Progress();
  if (lbProjectStatus_) FollowTreeViewState(s, run.titleset);
  FollowTrayAtConversionEnd(s);
  UpdateProjectActions();
  UpdateVideoResizeAction();
  if (s == OS_CONVERTING || s == OS_CANCELLING) FollowConversion(s, run);
  // Files handed over during a run are added once it has ended.
  if (!waitingFiles_.isEmpty() && jobDepth_ == 0 && !IsBusy(s) && !closePending_)
    AddFiles(std::exchange(waitingFiles_, {}));
  if (closePending_) {
    // Once the worker has stopped, what is left are the run's last questions (the clean-up
    // of a cancelled build): they wait for the user, never for a halt.
    if (!IsBusy(s)) closeWait_.Stop();
    if (closeWait_.Expired(NowMs())) {
      closeWait_.Stop();
      if (hooks_.ask_halt())
        hooks_.halt();
      else
        closeWait_.Start(NowMs(), hooks_.close_wait_ms); // wait another round
    }
    CloseWhenFree();
  }
}

void TFrm_LumveroMain::FollowConversion(TOperationState s, const TMainJob::TRunProgress& run)
{
  const TMainJob::TMenuPhase& menu = run.menu;
  std::string caption;
  if (menu.active) {
    if (!menuShown_) {
      menuShown_ = true;
      shownScene_ = -1;
      actionDesc_ = tr("Rendering menu...");
      pgbMenuProgress_->setValue(0);
      pgbMenuProgress_->show();
    }
    pgbMenuProgress_->setValue(int(std::min<std::int64_t>(menu.progress, 65535)));
    const int scene = menu.has_scene ? int(menu.style) * 65536 + menu.kind_index : -1;
    if (scene != shownScene_ && menu.has_scene) {
      shownScene_ = scene;
      actionDesc_ = QString::fromStdString(MenuSceneText(menu.style, menu.kind_index));
    }
    caption = MenuCaption(PercentOf(menu.progress));
  } else {
    if (menuShown_) {
      menuShown_ = false;
      pgbMenuProgress_->hide();
      actionDesc_ = tr("Converting...");
    }
    caption = ConversionCaption(PercentOf(run.progress));
  }
  FollowTitlesetFinalization(run);
  ShowTrayHint(QString::fromStdString(menu.active
                                          ? MenuTrayHint(run.project_name, PercentOf(menu.progress))
                                          : BuildingTrayHint(run.project_name, PercentOf(run.progress))));
  const std::int64_t scaled = run.progress;
  pgbProgress_->setValue(int(std::min<std::int64_t>(scaled, 65535)));
  if (windowTitle() != QString::fromStdString(caption)) setWindowTitle(QString::fromStdString(caption));
  const QString detail = QString::fromStdString(run.detail);
  if (!detail.isEmpty() && !StatusNoteHeld() && statusBar()->currentMessage() != detail)
    statusBar()->showMessage(detail);
  if (s == OS_CANCELLING) return; // the cancel text stays
  // A paused conversion says so, and its remaining time stands still with it.
  const bool paused = run.paused;
  if (paused != estimate_.Paused()) {
    if (paused)
      estimate_.Pause(NowMs());
    else
      estimate_.Resume(NowMs());
  }
  if (paused) {
    const QString text = tr("Conversion paused");
    if (HTML_Status() != text) SetHTML_Status(text);
    return;
  }
  // The remaining time shows only beside the conversion's own progress, never a menu's.
  const std::int64_t now = NowMs();
  const double days = ConversionEstimateSettled(estimate_.ElapsedMs(now), pgbProgress_->value(), 65535)
                          ? estimate_.RemainingDays(now, pgbProgress_->value(), 65535)
                          : -1;
  const QString status = QString::fromStdString(
      ActionWithRemaining(actionDesc_.toStdString(), menu.active, days, TTimeEstimate::CoarseText(days)));
  if (HTML_Status() != status) SetHTML_Status(status);
}

void TFrm_LumveroMain::FollowTitlesetFinalization(const TMainJob::TRunProgress& run)
{
  // Each titleset the build begins to finish brings the note up (over a visible window only);
  // it goes once the build has moved on.
  const int finalizations = run.finalizations;
  if (finalizations != shownFinalizations_) {
    shownFinalizations_ = finalizations;
    if (finalizations > 0 && isVisible() && !isMinimized()) finalizationNote_->show();
  } else if (finalizationNote_->isVisible() && !run.finalizing) {
    finalizationNote_->hide();
  }
}

void TFrm_LumveroMain::UpdateConvertState()
{
  const TOperationState s = OperationState();
  Tinput_titlesets& p = job_.Project();
  const TWindowStateView v = WindowStateFor(s, p.Count() > 0 && p.have_subtitles());
  const TOperationState before = stateShown_ ? shownState_ : OS_IDLE;
  shownState_ = s;
  stateShown_ = true;
  FollowRunGreying(s);
  const bool media = job_.MediaAvailable(); // no settings and no conversion without them
  Action("ActAddSegment")->setEnabled(v.add_video_enabled);
  Action("ActSettings")->setEnabled(v.settings_enabled && media);
  if (templatesLoaded_) UpdateMenuControlActions();
  warnInvisibleStt_->setVisible(v.subtitle_note_visible);
  pgbProgress_->setVisible(v.progress_visible);
  // The conversion takes the preview over: the titleset preview and its slider go.
  if (IsBusy(s)) previewDock_->ClosePreviewStack();
  // Nothing of the project is edited while a conversion or a burn reads it.
  if (treeModel_->ViewState().converting != IsBusy(s)) {
    if (IsBusy(s)) EndTreeEdit();
    TreeViewState view = treeModel_->ViewState();
    view.converting = IsBusy(s);
    treeModel_->SetViewState(view);
  }
  Action("ActConvert")->setText(tr(v.button_caption.c_str()));
  btConvert_->setText(tr(v.button_caption.c_str()));
  btConvert_->setToolTip(v.button_hint_shown ? tr("Start the conversion") : QString());
  btConvert_->setEnabled(v.convert_enabled && media);
  Action("ActConvert")->setEnabled(v.convert_enabled && media);
  priority_->setEnabled(v.priority_enabled);
  Action("ActPause")->setEnabled(s == OS_CONVERTING);
  if (s != OS_CONVERTING) {
    Action("ActPause")->setChecked(false);
    Action("ActPause")->setText(tr(PauseCaption(false).c_str()));
  }
  actionDesc_ = tr(v.action_desc.c_str());
  if (s == OS_CONVERTING && before == OS_IDLE) {
    estimate_.Start(NowMs());
    shownFinalizations_ = 0;
    // The priority menu shows what the build started with.
    const int p = int(job_.ConversionPriority());
    if (p >= 0 && p < int(std::size(kPriorityActions))) Action(kPriorityActions[p])->setChecked(true);
  }
  if (s == OS_IDLE) {
    menuShown_ = false;
    pgbMenuProgress_->hide();
    if (finalizationNote_) finalizationNote_->hide();
    setWindowTitle(kProductName);
    Update_Traffic_Light();
  } else {
    Set_Traffic_Light(TLC_OFF, actionDesc_);
  }
}

void TFrm_LumveroMain::SetHTML_Status(const QString& html)
{
  lbStatus_->setText(html);
  lbStatus_->show();
}

QString TFrm_LumveroMain::HTML_Status() const
{
  return lbStatus_->text();
}

void TFrm_LumveroMain::Set_Traffic_Light(ETraffic_Light_Color color, const QString& html)
{
  light_ = color;
  if (color == TLC_OFF) {
    imgQuality_->hide();
    imgQuality_->clear();
  } else {
    imgQuality_->setPixmap(LightPixmap(color));
    imgQuality_->show();
  }
  SetHTML_Status(html);
}

void TFrm_LumveroMain::Update_Traffic_Light()
{
  Tinput_titlesets& p = job_.Project();
  TTrafficLightInput in;
  in.busy = IsBusy(OperationState());
  in.project_empty = p.Count() == 0;
  if (!in.busy && !in.project_empty) {
    in.preset = p.video_encoder_preset;
    in.target_mb = p.target_size_mb;
    in.recommended = p.Recommended_encoder_preset(p.target_size_mb);
    in.recommended_at_dvd5 = p.Recommended_encoder_preset(kDvd5TargetMb);
    in.recommended_at_dvd9 = p.Recommended_encoder_preset(kDvd9TargetMb);
  }
  if (auto light = TrafficLightFor(in))
    Set_Traffic_Light(light->color, in.busy ? actionDesc_ : QString::fromStdString(light->html));
}

std::int64_t TFrm_LumveroMain::NowMs() const
{
  return hooks_.now_ms ? hooks_.now_ms() : clock_.elapsed();
}

bool TFrm_LumveroMain::StatusNoteHeld() const
{
  return noteHeldAt_ >= 0 && NowMs() - noteHeldAt_ < kStatusNoteMs;
}

void TFrm_LumveroMain::HoldStatusNote(const QString& text)
{
  statusBar()->showMessage(text);
  noteHeldAt_ = NowMs();
}

void TFrm_LumveroMain::LogLogAdded(const TLogRecord& record)
{
  // A style the fit made smaller than the user set it is said where the user looks, as the
  // fit's warnings are.
  const std::string& english = record.Unlocalised.empty() ? record.localised : record.Unlocalised;
  if (english.starts_with("Menu fit: Text size reduced")) {
    HoldStatusNote(QString::fromStdString(record.localised));
  }
  if (LogKindShowsPanel(int(record.Kind)) && !dkpLog_->isVisible()) {
    const Qt::DockWidgetArea area = dockWidgetArea(dkpLog_);
    const int statusH = statusBar()->isVisible() ? statusBar()->sizeHint().height() : 0;
    const int menuH = menuBar()->isVisible() ? menuBar()->sizeHint().height() : 0;
    if (dkpLog_->isFloating()) {
    } else if (area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea) {
      const int h = LogPanelMinClientHeight(dkpLog_->sizeHint().height(), statusH, menuH);
      if (height() < h) resize(width(), h);
    } else {
      const int w = LogPanelMinClientWidth(dkpLog_->sizeHint().width());
      if (width() < w) resize(w, height());
    }
    dkpLog_->show();
  }
  RefreshLog();
}

void TFrm_LumveroMain::RefreshLog()
{
  if (log_ && logModel_->Refresh(*log_))
    lvLog_->setColumnWidth(1, LogDescriptionWidth(lvLog_->viewport()->width(), lvLog_->columnWidth(0)));
}

QString TFrm_LumveroMain::ResetFilePath() const
{
  return QDir(hooks_.program_folder).filePath("form_placement.ini");
}

void TFrm_LumveroMain::OnResetForms()
{
  removeDockWidget(dkpPreview_);
  removeDockWidget(dkpLog_);
  addDockWidget(Qt::RightDockWidgetArea, dkpPreview_);
  addDockWidget(Qt::BottomDockWidgetArea, dkpLog_);
  dkpPreview_->setFloating(false);
  dkpLog_->setFloating(false);
  dkpPreview_->show();
  dkpLog_->show();
  QSettings ini(ResetFilePath(), QSettings::IniFormat);
  ini.beginGroup("Qvd");
  const QByteArray state = QByteArray::fromBase64(ini.value("state").toByteArray());
  if (!state.isEmpty()) restoreState(state);
  const int w = ini.value("width", 0).toInt(), h = ini.value("height", 0).toInt();
  if (w > 0 && h > 0) resize(w, h);
  if (ini.contains("when_column_width")) lvLog_->setColumnWidth(0, ini.value("when_column_width").toInt());
}

void TFrm_LumveroMain::RestorePlacement()
{
  QSettings store;
  store.beginGroup("main_form");
  const QByteArray state = store.value("state").toByteArray();
  if (!state.isEmpty()) restoreState(state);
  const QByteArray geometry = store.value("geometry").toByteArray();
  if (!geometry.isEmpty()) {
    restoreGeometry(geometry);
  } else if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
    // The first start: two thirds of the screen, centred, the preview taking two fifths.
    const QRect available = s->availableGeometry();
    const QSize size = QSize(available.width() * 2 / 3, available.height() * 2 / 3).expandedTo(minimumSize());
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, available));
    resizeDocks({dkpPreview_}, {size.width() * 2 / 5}, Qt::Horizontal);
  }
  lvLog_->setColumnWidth(0, store.value("when_column_width", lvLog_->columnWidth(0)).toInt());
}

void TFrm_LumveroMain::SavePlacement()
{
  QSettings store;
  store.beginGroup("main_form");
  store.setValue("state", saveState());
  store.setValue("geometry", saveGeometry());
  store.setValue("when_column_width", lvLog_->columnWidth(0));
}

void TFrm_LumveroMain::OnTray(bool checked)
{
  if (!hooks_.tray_available()) return;
  if (!tray_) {
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setObjectName("Tray");
    tray_->setToolTip(trayHint_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::DoubleClick) Action("ActTray")->setChecked(false);
    });
    tray_->setContextMenu(popTray_);
  }
  tray_->setVisible(checked);
  if (checked)
    hide();
  else
    show();
}

} // namespace qv
