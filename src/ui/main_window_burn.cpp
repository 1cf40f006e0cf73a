// The window's burns: the burn window and the write-error box for every burn of the job
// (after a conversion or on its own), and "Burn existing DVD".
#include "app/burn_control.h"
#include "app/main_job.h"
#include "ui/burn_dialogs.h"
#include "ui/main_window.h"

#include <algorithm>

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QStatusBar>

namespace qv {
namespace {

// The picker of "Burn existing DVD": OK takes a folder holding a DVD-Video or an image, or an
// image file; any other folder is opened to look inside.
class TBurnFolderPicker : public QFileDialog
{
public:
  TBurnFolderPicker(QWidget* parent, const QString& start)
      : QFileDialog(parent,
                    QObject::tr("Select a folder containing a video DVD: (IFO/VOB/BUP fileset or ISO image)"),
                    start)
  {
    setObjectName("BurnFolderPicker");
    // Files are shown so that an image can be chosen; an empty name chooses the folder shown.
    setFileMode(QFileDialog::AnyFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setNameFilter(QObject::tr("DVD images (*.iso)"));
    setOption(QFileDialog::DontUseNativeDialog, true);
  }
  const QString& Chosen() const { return chosen_; }

protected:
  void accept() override
  {
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty()) return;
    if (BurnableFolder(chosen.front().toStdString())) {
      chosen_ = chosen.front();
      QDialog::accept();
      return;
    }
    if (QFileInfo(chosen.front()).isDir()) QFileDialog::accept(); // opens it
  }

private:
  QString chosen_;
};

QString ChooseBurnFolder(QWidget* parent, const QString& start)
{
  TBurnFolderPicker picker(parent, start);
  if (picker.exec() != QDialog::Accepted) return {};
  return picker.Chosen();
}

// The burn window of a window that sits in the tray: the window comes out for it, and goes
// back once the burn has started (a cancelled window leaves it out).
class TTrayLeavingBurnWindow : public IBurnMediaDialog
{
public:
  TTrayLeavingBurnWindow(QAction* tray, std::unique_ptr<TFrm_CheckMedia> inner)
      : tray_(tray), inner_(std::move(inner))
  {
  }
  bool Execute(TLumveroSettings& settings, TBurningEngine& engine, const std::string& iso_path,
               std::int64_t sectors, TBurnChoice& choice) override
  {
    const bool fromTray = tray_->isChecked();
    if (fromTray) tray_->setChecked(false);
    const bool ok = inner_->Execute(settings, engine, iso_path, sectors, choice);
    // The burn starts before the events run again.
    if (ok && fromTray) QTimer::singleShot(0, tray_, [tray = tray_] { tray->setChecked(true); });
    return ok;
  }

private:
  QAction* tray_;
  std::unique_ptr<TFrm_CheckMedia> inner_;
};

} // namespace

void TFrm_LumveroMain::CreateBurnControl()
{
  if (!hooks_.choose_burn_folder)
    hooks_.choose_burn_folder = [this](const QString& start) { return ChooseBurnFolder(this, start); };
  TMainJob::TBurnWindow w;
  w.dialog = [this](int writer, std::function<void()> pump) -> std::unique_ptr<IBurnMediaDialog> {
    // It sizes itself to its texts and opens over this window once they are in.
    auto dialog = std::make_unique<TFrm_CheckMedia>(this, writer, std::move(pump));
    if (hooks_.burn_window_opened) hooks_.burn_window_opened(*dialog);
    return std::make_unique<TTrayLeavingBurnWindow>(Action("ActTray"), std::move(dialog));
  };
  w.write_error = [this](E_BURN_ERROR kind) { TFrm_Warn_Burn_Error(this).Execute(job_.Settings(), kind); };
  w.status_text = [this](const std::string& text) { ShowBurnStatus(QString::fromStdString(text)); };
  w.progress = [this](double percent) { ShowBurnProgress(percent); };
  job_.SetBurnWindow(std::move(w));
  // The job outlives the window: its burns fall back to the run without a window.
  TMainJob* job = &job_;
  connect(this, &QObject::destroyed, [job] { job->SetBurnWindow({}); });

  connect(Action("ActBurnDvd"), &QAction::triggered, this, [this] { BurnExistingDvd(); });
  // Burning a folder is offered while nothing else runs.
  auto* update = new QTimer(this);
  update->setInterval(250);
  connect(update, &QTimer::timeout, this,
          [this] { Action("ActBurnDvd")->setEnabled(jobDepth_ == 0 && !IsBusy(OperationState())); });
  update->start();
}

void TFrm_LumveroMain::ShowBurnStatus(const QString& text)
{
  // The texts come in the language shown.
  auto is = [&text](const char* english) { return text == english || text == tr(english); };
  // A conversion's own last word goes to the tray before the burn's.
  FollowTrayAtConversionEnd(OperationState());
  ShowTrayHint(text);
  // The steps a user waits on are said beside the progress bar as well.
  if (is("Burn started...")) {
    burn_ = {};
    SetHTML_Status(tr("Burn started..."));
  } else if (is("Finalizing...") || is("Burn completed...")) {
    burn_.estimating = false;
    if (is("Finalizing...")) SetHTML_Status(tr("Finalizing, <b>Up to 5 minutes...</b>"));
  }
  // Once the user asked to stop, the writing goes on quietly until the burn's result; its
  // every step leaves a word for the user there a while.
  if ((burn_.aborting || StatusNoteHeld()) && is("Writing...")) return;
  statusBar()->showMessage(text);
}

void TFrm_LumveroMain::ShowBurnProgress(double percent)
{
  const int position = int(std::clamp(percent, 0.0, 100.0) * 65535 / 100);
  const std::int64_t now = NowMs();
  if (!burn_.estimating) {
    burn_.estimating = true;
    burn_.estimate.Start(now);
  }
  setWindowTitle(QString::fromStdString(ConversionCaption(percent)));
  ShowTrayHint(QString::fromStdString(BurningTrayHint(percent)));
  const double days = burn_.estimate.RemainingDays(now, position, 65535);
  SetHTML_Status(QString::fromStdString(
      ActionWithRemaining(tr(WindowStateFor(OS_BURNING, false).action_desc.c_str()).toStdString(), false,
                          days, TTimeEstimate::CoarseText(days))));
  pgbProgress_->setRange(0, 65535);
  pgbProgress_->setValue(position);
}

void TFrm_LumveroMain::SayBurnCancelled(const QString& text)
{
  burn_.aborting = true;
  statusBar()->showMessage(text);
}

bool TFrm_LumveroMain::BurnExistingDvd()
{
  if (jobDepth_ > 0 || IsBusy(OperationState())) return false;
  TLumveroSettings& s = job_.Settings();
  static QString remembered;
  const QString start = s.Gen_RememberLastOpenedFolder && !remembered.isEmpty()
                            ? remembered
                            : QString::fromStdString(s.Gen_Workingfolder());
  const QString folder = hooks_.choose_burn_folder(start);
  if (folder.isEmpty()) return false;
  remembered = QFileInfo(folder).isDir() ? folder : QFileInfo(folder).absolutePath();
  const std::string f = folder.toStdString();
  std::string name = DefaultDiscName(false, {}, f);
  if (name.empty()) name = VolumeNameOfFolder(f);
  ++jobDepth_;
  runOn_ = true;
  // The burn goes on while this window goes on; its end comes back as a posted call.
  // Burning an existing folder never deletes it; the job's guard would refuse anyway.
  const QPointer<TFrm_LumveroMain> self(this);
  if (job_.StartBurn(true, f, name, [self] {
        if (self) self->BurnEnded();
      }))
    return true;
  BurnEnded();
  return false;
}

void TFrm_LumveroMain::BurnEnded()
{
  --jobDepth_;
  runOn_ = false;
  // The burn may have begun and ended between two polls: its texts go with it.
  UpdateConvertState();
  setWindowTitle(kProductName);
  const TOperation_Status status = job_.OperationStatus();
  // A failure whose reason is known says it where the user looks.
  const QString failed = job_.BurnFailureReason().empty()
                             ? tr("Burn failed - See log for details")
                             : tr("Burn failed - %1").arg(QString::fromStdString(job_.BurnFailureReason()));
  statusBar()->showMessage(status == OPS_SUCCESS          ? tr("Successfully completed")
                           : status == OPS_BURN_CANCELLED ? tr("Burn cancelled")
                                                          : failed);
  CloseWhenFree();
}

} // namespace qv
