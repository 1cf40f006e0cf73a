#pragma once
// The program's main window: the project panel with the Convert button, the log and preview
// panels, the menu bar and its actions. Every decision comes from the program's logic
// (TMainJob and the window-state rules); the window draws the answers and forwards the
// user's commands.
#include "app/conversion_status.h"
#include "app/main_job.h"
#include "app/menu_control.h"
#include "app/project_actions.h"
#include "app/remote_control.h"
#include "app/window_state.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QStringList>
#include <QtWidgets/QMainWindow>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QAction;
class QActionGroup;
class QDockWidget;
class QEventLoop;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QSystemTrayIcon;
class QTimer;
class QTreeView;

namespace qv {

class IPcmDevice;
class ProjectTreeModel;
class TAudioSource;
class TFrm_CheckMedia;
class TFrm_SearchUpdate;
class TGuiCallGate;
class TQELTrayUpdater;
class TUpdateTray;
class TTreeEditing;
class TTreeEditorDelegate;
class Tfrm_resize;
class Tfrm_titleset_finalization;

class TCustomLog;
class TLogModel;
class TMainJob;
class TTemplateScan;
class TPreviewDock;
class Tinput_titleset;
class TMenu_customizer;
struct TFocusPreview;
struct TLogRecord;
struct TreeNode;
enum class TMenuPreviewOutcome;

// Quitting while an operation runs: what the one question offers and what the user chose.
struct TQuitQuestion
{
  TOperationState state = OS_IDLE;
  bool project_changed = false;   // offers to save the project first
  bool unfinished_folder = false; // offers to delete the DVD folder the cancelled run leaves
};
struct TQuitAnswer
{
  bool quit = false; // false: the operation goes on and the window stays
  bool save_project = false;
  bool remove_unfinished = false;
};

// What the window asks of the user and of the program when it closes; tests replace them.
struct TMainWindowHooks
{
  std::function<TOperationState()> state;                    // default: the job's operation state
  std::function<void()> cancel;                              // default: the job's cancel
  std::function<void()> cancel_on_signal;                    // default: the job's cancel for a signal
  std::function<bool(const QString&)> ask_cancel;            // Yes/No question; true for Yes
  std::function<bool()> ask_halt;                            // the worker does not stop: halt now?
  std::function<TQuitAnswer(const TQuitQuestion&)> ask_quit; // closing during an operation
  std::function<void()> halt;                                // ends the process at once
  int close_wait_ms = kCloseWaitMs;
  // The folder that may hold the layout reset file "form_placement.ini".
  QString program_folder;
  // The project commands' question and file dialogs (an empty answer: cancelled).
  std::function<TSaveAnswer(const QString&)> ask_save;
  std::function<QString(const QString& folder, const QString& proposed)> choose_save_file;
  std::function<QString(const QString& folder, const QString& proposed)> choose_open_file;
  // Shows a run's result (a DVD folder or an image) in the desktop's file manager.
  std::function<void(const QString& path)> show_result;
  // The settings dialog on a page (-1: its own choice); true for OK. None: nothing opens.
  std::function<bool(int page)> exec_options;
  // Whether new settings go into the current project (Yes/No).
  std::function<bool()> ask_reset_settings;
  // The add-chapter prompt with a proposal; milliseconds, nothing when cancelled.
  std::function<std::optional<std::int64_t>(std::int64_t proposed_ms)> ask_chapter_ms;
  // The dual-layer warning; true to go on.
  std::function<bool()> confirm_dual_layer;
  std::function<void(const QString&)> show_error;
  std::function<void(const QString& url)> open_url;
  // Without open_url: hands a web address or a file to the desktop's program for it; false
  // when none took it. Unset: the desktop's services.
  std::function<bool(const QString& url)> open_external;
  // How long applying a template waits for a running template scan.
  int templates_wait_ms = 30000;
  // "Burn existing DVD": the folder or image file to burn (empty: cancelled), and the burn
  // window, set up before it opens.
  std::function<QString(const QString& start)> choose_burn_folder;
  std::function<void(TFrm_CheckMedia&)> burn_window_opened;
  // The update service's web folder; empty: the product's own.
  QString update_address;
  // The sound device of the tree's audio preview; unset: the system's default output.
  std::function<std::unique_ptr<IPcmDevice>()> audio_device;
  // Whether the desktop shows tray icons; unset: asked of the desktop.
  std::function<bool()> tray_available;
  // The window's clock in milliseconds; unset: the time since the window was made.
  std::function<std::int64_t()> now_ms;
};

class TFrm_LumveroMain : public QMainWindow
{
  Q_OBJECT
public:
  TFrm_LumveroMain(TMainJob& job, TCustomLog* log, TMainWindowHooks hooks = {}, QWidget* parent = nullptr);
  ~TFrm_LumveroMain() override;

  // The command line's switches for the end of a run, and whether added files convert at once.
  void ApplyStartSwitches(bool shutdown, bool close_on_end, bool immediate_convert, bool show_preview);
  // Adds files to the project through the program's logic; converts when the start asked to.
  void AddFiles(const QStringList& files);
  // Files another start handed over (it was told they are taken): added at once, or when the
  // add or the conversion that runs has ended.
  void AddHandedOverFiles(const QStringList& files);
  // The Convert action: cancels a running operation (after asking), else starts a
  // conversion and returns; the run's end comes later (RunGoesOn is false again).
  void ConvertOrCancel();
  // Whether a conversion or a burn this window started is not over yet (its build, its
  // end-of-run questions, a burn after it).
  bool RunGoesOn() const { return runOn_; }
  // A stop signal: the running operation is cancelled without a question, then the window
  // closes.
  void RequestCloseBySignal();
  // Ends an in-place edit of the project tree, applying it.
  void EndTreeEdit();
  // While a run goes on (or files are being added) the status bar, and a hint at the global
  // point when one is given, say why what the user tried does nothing; the answer is true.
  bool SayNotDuringRun(const QPoint& at = {});

  TOperationState OperationState() const;
  void SetHTML_Status(const QString& html);
  QString HTML_Status() const;
  void Set_Traffic_Light(ETraffic_Light_Color color, const QString& html);
  void Update_Traffic_Light();
  void UpdateConvertState();
  // Takes the log's new entries into the log view; warnings bring the panel up.
  void LogLogAdded(const TLogRecord& record);
  void RefreshLog();

  QAction* Action(const char* object_name) const;
  // Offers to save unsaved work; false when the user cancelled.
  bool SaveChangedProject();
  TProjectActions& ProjectActions() { return *projectActions_; }
  bool ClosePending() const { return closePending_; }
  // Whether a conversion was started from this window.
  bool ConversionRan() const { return conversionRan_; }
  // The user's edits of the project tree.
  TTreeEditing* TreeEditing() const { return treeEditing_; }
  // "Burn existing DVD": starts burning a chosen DVD folder or image through the burn window
  // and returns; false when no burn started. The burn's end comes later (RunGoesOn is false
  // again).
  bool BurnExistingDvd();

  // The update check the settings ask for at start-up (only when it is due).
  void CheckForUpdateAtStart();
  TQELTrayUpdater& UpdateChecker() { return *updater_; }
  TUpdateTray* UpdateTray() const { return updateTray_; }

  // Menu template, settings, chapters and the preview area.
  bool ExecOptions(int page);
  bool ResetSettings();
  // Waits (running the event loop) until the template scan reports its end; false on timeout.
  bool Wait_Templates_Loaded();
  // A template scan reports its start and end here.
  TTemplatesLoaded& TemplatesLoaded() { return *templatesLoaded_; }
  TPreview_Mode Preview_Mode() const { return previewMode_; }
  void SetPreview_Mode(TPreview_Mode mode);
  // A menu page into the preview (both null: the preview shows nothing); RefreshMenuPreview
  // shows the last one again while a menu page is shown.
  bool ShowMenuPreview(Tinput_titleset* titleset, const TMenu_customizer* customizer);
  // The title menu as the template draws it, for the nodes that stand for the whole menu.
  bool ShowTitleMenuPreview();
  bool TakeMenuPreview(TMenuPreviewOutcome outcome);
  void RefreshMenuPreview();
  void AddChapterFromTree();
  // The text-style editor on the menu template's styles (nothing while it is open); after
  // OK the menu page of the first title-menu customisation is shown.
  bool EditTemplateStyles();
  // The text-style editor for a tree node whose edit it is (the menu's text styles, a
  // subtitle file's styles); true after OK.
  bool EditNodeTextStyles(const QModelIndex& index);
  void LbStatusAnchorClick(const QString& anchor);
  void SlPreviewMarkOver(int index, bool over);
  void SlPreviewMarkUp(int index);
  void AddChapterAtSlider();
  void RemoveChapterAtSlider();
  // The tree's audio preview: plays a source audio stream or an output audio stream (as the
  // disc will sound) of a node; false when the node has none or it cannot be played.
  bool PlayAudioNode(const TreeNode& node);
  // A command that hands over to the desktop (a browser, a viewer): what failed is said in
  // the status bar and the log. False when it failed.
  bool OpenExternal(const QString& url, const QString& command);
  void ReportCommandFailure(const QString& text);
  // "Open Log file": the main log, written now, in the desktop's viewer.
  void OpenLogFile();
  bool AudioPreviewPlaying() const;
  void StopAudioPreview();
  // The tray icon's hint (kept while the icon is hidden).
  QString TrayHint() const { return trayHint_; }
  // The preview panel's priority menu; it opens only while a conversion runs (else null).
  QMenu* PreviewContextMenu() const;
  void ShowTrayHint(const QString& hint);

private slots:
  // The preview slider's chapter marks (connected by name: the slider's header stays apart
  // from the project's).
  void OnSliderMarkOver(int shift, int index, bool over);
  void OnSliderMarkUp(Qt::MouseButton button, int shift, int index);

protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // Out of the tray or the task bar, in front of the other windows.
  void BringToFront();
  // The project's summary in the status bar.
  void UpdateProjectSummary();
  // A new language: the texts the window made itself are made again.
  void FollowLanguage();
  void CreateActions();
  void CreateMenus();
  void CreatePanels();
  void CreateTreeEditing();
  // "Choose video resize method" on the titleset of the tree's popup node.
  void EditVideoResize();
  // The resize dialog on a titleset; true after OK.
  bool ResizeTitleset(Tinput_titleset& ts);
  void CreateMenuControl();
  // The job's menu templates are read in the background while the window is up.
  void StartTemplateScan();
  void StopTemplateScan();
  void TemplatesBrowsed(int count);
  // The preview follows the project tree's selection.
  void FollowTreeFocus(const TFocusPreview& focus);
  void UpdateMenuControlActions();
  // The titleset whose resize method "Choose video resize method" sets; null when none.
  const TreeNode* ResizeTitlesetNode() const;
  void UpdateVideoResizeAction();
  // The project's titleset the slider shows, null when none.
  Tinput_titleset* SliderTitleset() const;
  // The tree reads the project again and selects a titleset's chapter.
  void SelectChapterNode(const Tinput_titleset* ts, int chapter);
  void Poll();
  TPanelPlace PlaceOf(QDockWidget* dock) const;
  // Window minimum from the docked panels; grow: also enlarge the window to fit them.
  void ApplyLayoutMinima(bool grow);
  // The running conversion as one look at it shows it (Poll takes one a round).
  void FollowConversion(TOperationState s, const TMainJob::TRunProgress& run);
  void CloseWhenFree();
  void SetConversionPaused(bool paused);
  // The cancel question for a running operation; a conversion stands still while it is
  // open. True when the user cancelled.
  bool AskCancelOperation(TOperationState s);
  // Closing during an operation: one question holds every choice the quit leaves (go on,
  // save the project, keep the unfinished folder). True when the user quits.
  bool AskQuitDuringOperation(TOperationState s);
  // Holds the run while ask is open and cancels it when ask answers true.
  bool CancelIfAnswered(TOperationState s, const std::function<bool()>& ask);
  // The project offered before the window goes: as answered when quitting, else asked.
  bool SaveProjectOnClose();
  // The user's cancel: the run ends without powering off or closing by itself.
  void CancelByUser();
  // The status bar's word on the job's last run.
  void ReportOutcome(bool ran);
  // The end of a conversion this window started (ran: it took place).
  void RunEnded(bool ran);
  // The end of a burn of an existing folder: the status bar says how it went.
  void BurnEnded();
  bool runOn_ = false;
  void OnAddSegment();
  void OnResetForms();
  void OnTray(bool checked);
  void CreateProjectActions();
  // The commands other programs send to the window, and the end-of-run sound and result view.
  void CreateShellCommands();
  // The burn window and the write-error box for the job's burns, and "Burn existing DVD".
  void CreateBurnControl();
  // The update checker with its icon, panel and "Check for update" command.
  void CreateUpdateChecker();
  void ShowResultInFileManager(const QString& path);
  // Opens a folder with whatever shows folders; when nothing does, the log and status say so.
  void OpenFolderOrSaySo(const QString& folder);
  void UpdateProjectActions();
  void ProjectReplaced();
  // Makes the root row current and shows it in the preview.
  void ShowRootRow();
  void RestorePlacement();
  void SavePlacement();
  QString ResetFilePath() const;

  TMainJob& job_;
  TCustomLog* log_;
  TMainWindowHooks hooks_;
  std::map<std::string, QAction*> actions_;
  QActionGroup* priority_ = nullptr;
  QDockWidget* dkpLog_ = nullptr;
  QDockWidget* dkpPreview_ = nullptr;
  TPreviewDock* previewDock_ = nullptr; // display, slider and details of the preview panel
  QTreeView* lvLog_ = nullptr;
  TLogModel* logModel_ = nullptr;
  QSortFilterProxyModel* logSort_ = nullptr;
  QTreeView* tvSegments_ = nullptr;
  ProjectTreeModel* treeModel_ = nullptr; // the project as the tree shows it
  TTreeEditing* treeEditing_ = nullptr;
  TTreeEditorDelegate* treeEditors_ = nullptr;
  Tfrm_resize* resizeDialog_ = nullptr; // made on first use, lives with the window
  bool resizeRunning_ = false;
  void InstallTreeEditors();
  QLabel* imgQuality_ = nullptr;
  QLabel* lbStatus_ = nullptr;
  QLabel* warnInvisibleStt_ = nullptr;
  QProgressBar* pgbProgress_ = nullptr;
  QProgressBar* pgbMenuProgress_ = nullptr;
  QPushButton* btConvert_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QTimer* poll_ = nullptr;
  TOperationState shownState_ = OS_IDLE;
  bool stateShown_ = false;
  bool immediateConvert_ = false;
  bool adding_ = false;      // files are being added
  QStringList waitingFiles_; // handed over meanwhile: added next
  // Set while a conversion or burn of the job runs below this window's event loop.
  int jobDepth_ = 0;
  bool closePending_ = false;
  // The user asked to close: unsaved work is offered before the window goes.
  bool askSaveOnClose_ = false;
  // Whether to save, answered by the quit question; none: asked at the close.
  std::optional<bool> saveOnClose_;
  bool conversionRan_ = false;
  TCloseWait closeWait_;
  QElapsedTimer clock_;
  std::int64_t NowMs() const;
  // A word the user is to read in the status bar (why a command does nothing, that the menu
  // fit shrank a style): the run's details leave it there a while.
  void HoldStatusNote(const QString& text);
  bool StatusNoteHeld() const;
  std::int64_t noteHeldAt_ = -1;
  ETraffic_Light_Color light_ = TLC_OFF;
  QString actionDesc_;
  bool menuShown_ = false;
  int shownScene_ = -1;
  // Shown while the build finishes a titleset; the build's count of finished ones last seen.
  Tfrm_titleset_finalization* finalizationNote_ = nullptr;
  int shownFinalizations_ = 0;
  void FollowTitlesetFinalization(const TMainJob::TRunProgress& run);
  TTimeEstimate estimate_;
  std::unique_ptr<TProjectActions> projectActions_;
  std::unique_ptr<IRemoteTarget> remoteTarget_;
  TPreview_Mode previewMode_ = PM_NONE;
  std::unique_ptr<TTemplatesLoaded> templatesLoaded_;
  QEventLoop* templateWait_ = nullptr;
  std::unique_ptr<TTemplateScan> templateScan_;
  bool scanCursor_ = false;          // the busy cursor shows until the scan's end is handled
  Tinput_titleset* smpTs_ = nullptr; // the menu page last shown
  const TMenu_customizer* smpCust_ = nullptr;
  int smpStyle_ = 0; // its style, to find its like in a new template
  std::unique_ptr<TQELTrayUpdater> updater_;
  TUpdateTray* updateTray_ = nullptr;
  TFrm_SearchUpdate* searchUpdate_ = nullptr;

  // The running build shown in the preview, the tray's menu, the help page and the tree's
  // audio preview (main_window_wiring.cpp).
  void CreateWiring();
  void SetDefaultHooks();
  void ShowStartState();
  void StartPolling();
  void BeginConversionPreview();
  void EndConversionPreview();
  // A menu text that does not fit stopped the conversion: its line is selected and edited.
  void EditOverflowingText(const TMenu_customizer* item);
  std::unique_ptr<TAudioSource> audioPreview_;
  std::shared_ptr<TGuiCallGate> audioGate_; // the player's calls to this thread
  QMenu* popTray_ = nullptr;
  QString trayHint_ = "QuivandaDvd";
  QLabel* lbProjectStatus_ = nullptr; // the project's summary in the status bar
  QMenu* popPriority_ = nullptr;
  void FollowTreeViewState(TOperationState s, int built_titleset);
  // The commands a run greys or marks (app/actions_during_run.h), with what each had before
  // it; empty while nothing runs.
  void CreateRunGreying();
  void FollowRunGreying(TOperationState s);
  void KeepRunState(QAction* a);
  // The hint of a command during the run the window shows.
  QString RunHint(std::string_view name) const;
  struct TBeforeRun
  {
    bool enabled = true;
    QString tool_tip;
  };
  std::map<QAction*, TBeforeRun> runShown_;
  TOperationState runMarked_ = OS_IDLE; // the run the commands show

  // A burn's status texts and writing progress: status bar, tray hint, remaining time.
  void ShowBurnStatus(const QString& text);
  void ShowBurnProgress(double percent);
  // The user stopped the burn: text says so until the burn's result.
  void SayBurnCancelled(const QString& text);
  struct TBurnShown
  {
    TTimeEstimate estimate;
    bool estimating = false; // from the first writing progress to the finalizing
    bool aborting = false;
  } burn_;
  // The tray hint takes the conversion's last log line at its end.
  void FollowTrayAtConversionEnd(TOperationState s);
  bool trayEndWatch_ = false;
  // The tree's own tool bar: the commands that add to the project, and the settings.
  QWidget* CreateTreeToolBar(QWidget* parent);
  // The docked panels' maximum sizes, from the room the segment window leaves.
  void ApplyDockMaxima();
  // A docked panel resized across its dock: the maxima again, and with both panels docked
  // in that orientation, both back to their default docked sizes.
  void FollowDockResize(QDockWidget* dock, bool vertical);
  bool followingDockResize_ = false;
  void EnablePreviewWindow(bool enabled);
  std::uint32_t trayEndAfterId_ = 0;
};

} // namespace qv
