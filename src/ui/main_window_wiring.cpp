// The window's smaller connections: the running build shown in the preview, the tray icon's
// menu, the help page, and the tree's audio preview.
#include "app/main_job.h"
#include "app/project_tree.h"
#include "audio/audio_chain.h"
#include "audio/pcm_output.h"
#include "foundation/log.h"
#include "input/audio_output.h"
#include "preview/audio_source.h"
#include "project/chapters.h"
#include "project/stream_base.h"
#include "ui/gui_call_gate.h"
#include "ui/log_model.h"
#include "ui/main_window.h"
#include "ui/main_window_preview.h"
#include "ui/main_window_preview_view.h"
#include "ui/project_tree_model.h"
#include "ui/small_dialogs.h"
#include "ui/tree_editing_view.h"
#include "ui/tree_icons.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QtCore/QEvent>
#include <QtCore/QMetaObject>
#include <QtCore/QTimer>
#include <QtGui/QActionGroup>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QTreeView>

namespace qv {

namespace {

const char* const kOnlineHelpUrl = "https://www.quivandadvd.org/help";

} // namespace

void TFrm_LumveroMain::CreateWiring()
{
  // The burning page of the settings.
  connect(Action("ActSetBurning"), &QAction::triggered, this, [this] { ExecOptions(5); });
  connect(Action("ActOnlinehelp"), &QAction::triggered, this,
          [this] { OpenExternal(kOnlineHelpUrl, tr("Online Help")); });

  // The tray icon's menu: back to the window, and the run's own commands.
  popTray_ = new QMenu(this);
  popTray_->setObjectName("PopTray");
  QAction* restore = popTray_->addAction(tr("Restore"));
  restore->setObjectName("mnu_tray_restore");
  connect(restore, &QAction::triggered, this, [this] { Action("ActTray")->setChecked(false); });
  popTray_->addAction(Action("ActPause"));
  popTray_->addAction(Action("ActConvert"));

  // The menu text check of a conversion asks here, and a text that stops it is opened for
  // editing once the conversion has been refused.
  job_.SetMenuTextFit([this] { return Tfrm_menu_text_overflow(this).Execute(job_.Settings()); },
                      [this](TMenu_customizer* item) {
                        QMetaObject::invokeMethod(
                            this, [this, item] { EditOverflowingText(item); }, Qt::QueuedConnection);
                      });
  // The conversion's outcome shows as it ends, before the end-of-run box and the burn.
  job_.SetConversionEndReport([this] { ReportOutcome(true); });
  TMainJob* job = &job_;
  connect(this, &QObject::destroyed, [job] {
    job->SetMenuTextFit({}, {});
    job->SetConversionEndReport({});
  });

  // The preview panel's own menu changes the running build's priority, or pauses it.
  popPriority_ = new QMenu(this);
  popPriority_->setObjectName("popm_convpriority");
  popPriority_->addActions(priority_->actions());
  popPriority_->addSeparator();
  popPriority_->addAction(Action("ActPause"));
  if (QWidget* panel = dkpPreview_->widget()) {
    panel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(panel, &QWidget::customContextMenuRequested, this, [this, panel](const QPoint& pos) {
      if (QMenu* menu = PreviewContextMenu()) menu->popup(panel->mapToGlobal(pos));
    });
  }

  // The tree's pictures, and the same pictures in its hints.
  treeModel_->SetImageLookup([](int image, int overlay) -> QVariant {
    const QIcon icon = TreeIcon(image, overlay);
    return icon.isNull() ? QVariant() : QVariant(icon);
  });
  treeModel_->SetHintImagePrefix(TreeHintImagePrefix());
  tvSegments_->setIconSize(QSize(16, 16));

  // The project's summary stays in the status bar, beside the run's messages; an empty
  // project tells a first-time user how to start.
  lbProjectStatus_ = new QLabel(this);
  lbProjectStatus_->setObjectName("LbProjectStatus");
  statusBar()->addPermanentWidget(lbProjectStatus_);
  // A menu page in the preview follows every change of the titlesets it draws, once for all
  // the tree's notices of one change; the conversion owns the preview while it runs.
  auto* menuFollow = new QTimer(this);
  menuFollow->setSingleShot(true);
  menuFollow->setInterval(0);
  connect(menuFollow, &QTimer::timeout, this, [this] {
    if (!IsBusy(OperationState())) RefreshMenuPreview();
  });
  auto changed = [this, menuFollow] {
    UpdateProjectSummary();
    menuFollow->start();
  };
  connect(treeModel_, &QAbstractItemModel::modelReset, this, changed);
  connect(treeModel_, &QAbstractItemModel::layoutChanged, this, changed);
  connect(treeModel_, &QAbstractItemModel::rowsInserted, this, changed);
  connect(treeModel_, &QAbstractItemModel::rowsRemoved, this, changed);
  UpdateProjectSummary();

  if (treeEditing_) {
    TTreeEditingHooks& h = treeEditing_->Hooks();
    h.audio_playing = [this] { return AudioPreviewPlaying(); };
    h.play_audio = [this](const TreeNode& node) { PlayAudioNode(node); };
    h.stop_audio = [this] { StopAudioPreview(); };
    treeEditing_->UpdateActions();
  }
}

void TFrm_LumveroMain::UpdateProjectSummary()
{
  lbProjectStatus_->setText(QString::fromStdString(ProjectStatusText(job_.Project())));
}

void TFrm_LumveroMain::changeEvent(QEvent* event)
{
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::LanguageChange && lbProjectStatus_) FollowLanguage();
}

void TFrm_LumveroMain::FollowLanguage()
{
  // The texts this window writes itself; those of its controls follow by themselves.
  UpdateProjectSummary();
  Update_Traffic_Light();
  emit logModel_->headerDataChanged(Qt::Horizontal, 0, logModel_->columnCount() - 1);
  treeModel_->Refresh();
}

QMenu* TFrm_LumveroMain::PreviewContextMenu() const
{
  return OperationState() == OS_CONVERTING ? popPriority_ : nullptr;
}

void TFrm_LumveroMain::FollowTreeViewState(TOperationState s, int built_titleset)
{
  // The tree marks the titlesets while a build runs on them: those done, and the one the
  // build is on.
  TreeViewState v = treeModel_->ViewState();
  // A burn reads the project too: nothing is edited then either.
  const bool converting = IsBusy(s);
  const int titleset = converting ? built_titleset : -1;
  const bool started = v.converting != converting;
  if (!started && v.converted_titleset == titleset) return;
  v.converting = converting;
  v.converted_titleset = titleset;
  treeModel_->SetViewState(v);
  if (started) UpdateProjectSummary();
}

void TFrm_LumveroMain::ShowTrayHint(const QString& hint)
{
  trayHint_ = hint;
  if (tray_ && tray_->toolTip() != hint) tray_->setToolTip(hint);
}

void TFrm_LumveroMain::BeginConversionPreview()
{
  // What the build makes (titles, menus, subtitles) reaches the preview; the titleset
  // preview and the audio preview give way.
  StopAudioPreview();
  SetPreview_Mode(PM_CONVERSION);
  job_.SetPreviewPostBox(previewDock_->View().PostBoxPtr());
}

void TFrm_LumveroMain::EndConversionPreview()
{
  job_.SetPreviewPostBox(nullptr);
  if (previewMode_ == PM_CONVERSION) SetPreview_Mode(PM_NONE);
}

void TFrm_LumveroMain::EditOverflowingText(const TMenu_customizer* item)
{
  if (!item) return;
  treeModel_->Refresh();
  // The first line without children that holds the text.
  std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
    for (int r = 0; r < treeModel_->rowCount(parent); ++r) {
      const QModelIndex i = treeModel_->index(r, 0, parent);
      const TreeNode* n = treeModel_->NodeAt(i);
      if (n && treeModel_->rowCount(i) == 0 &&
          (n->data.cust == item || static_cast<const TMenu_customizer*>(n->data.chapter) == item))
        return i;
      if (const QModelIndex found = find(i); found.isValid()) return found;
    }
    return {};
  };
  const QModelIndex line = find({});
  if (!line.isValid()) return;
  for (QModelIndex p = line.parent(); p.isValid(); p = p.parent())
    tvSegments_->expand(p);
  tvSegments_->scrollTo(line);
  tvSegments_->setCurrentIndex(line);
  tvSegments_->selectionModel()->select(line,
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  tvSegments_->edit(line);
}

// ---- Audio preview --------------------------------------------------------------------------

bool TFrm_LumveroMain::AudioPreviewPlaying() const
{
  return audioPreview_ && audioPreview_->Playing();
}

void TFrm_LumveroMain::StopAudioPreview()
{
  if (!audioPreview_) return;
  // A play thread waiting for this thread is let go first: it then ends without it.
  if (audioGate_) audioGate_->Close();
  audioGate_.reset();
  audioPreview_->Stop(true);
  audioPreview_->Close();
  audioPreview_.reset();
}

bool TFrm_LumveroMain::PlayAudioNode(const TreeNode& node)
{
  StopAudioPreview();
  const TBase_stream* source = nullptr;
  Tbase_output_stream* output = nullptr;
  if (node.role == TreeNodeRole::InfoRow && node.data.input_Stream) {
    source = node.data.input_Stream;
  } else if ((output = FedAudioOutput(node))) {
    source = output->input_sources.front();
  }
  if (!source || source->st_stream_type != AVMEDIA_TYPE_AUDIO || !source->container()) return false;

  auto player = std::make_unique<TAudioSource>();
  if (hooks_.audio_device) player->DeviceFactory = hooks_.audio_device;
  // The chain request reads the project, which only this thread changes: the player's events
  // run here, the play thread waiting for them.
  audioGate_ = TGuiCallGate::Make(this);
  player->RunOnGuiThread = [gate = audioGate_](const std::function<void()>& call) { gate->Run(call); };
  // The device is opened by the play thread, in the format of the sound it plays: when it does
  // not open, the user is told at the end of that play.
  player->OnPlaybackEnd = [this](TAudioSource& ended) {
    if (ended.DeviceFailed()) ReportCommandFailure(tr("Play Audio: no sound device can be opened"));
    if (treeEditing_) treeEditing_->UpdateActions();
  };
  player->SetFileName(source->container()->file_name);
  if (output) {
    // The sound as the disc will have it: the output's own chain, ending in 16-bit samples.
    output->sample_fmt = kSampleS16;
    player->OnProcessorChainRequest = [output](TAudioSource&, TAudioProcessorChain& apc, AVStream* st) {
      const AVCodecParameters& par = *st->codecpar;
      const std::uint32_t mask =
          par.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? std::uint32_t(par.ch_layout.u.mask) : 0;
      // The player describes the chain's input from its decoder and initialises the chain.
      TAudioChainBuilder builder(apc, par.sample_rate, mask, TAudioChainBuilder::Input::LeftToUser);
      if (!SetupAudioProcessor(
              *output, {par.sample_rate, par.ch_layout.nb_channels, par.format, par.codec_id}, builder))
        apc.Clear(); // no chain: the player does not play
    };
  }
  if (!player->Open() || !player->InitRead(source->stream_index)) {
    LogAddFmt(LK_WARNING, "Audio preview: cannot play \"%s\"", {source->container()->file_name});
    return false;
  }
  player->Play();
  audioPreview_ = std::move(player);
  return true;
}

} // namespace qv
