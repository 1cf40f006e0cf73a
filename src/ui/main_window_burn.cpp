// The window's burns: the burn window and the write-error box for every burn of the job
// (after a conversion or on its own), and "Burn existing DVD".
#include "app/burn_control.h"
#include "app/main_job.h"
#include "ui/burn_dialogs.h"
#include "ui/main_window.h"

#include <algorithm>

#include <QtCore/QFileInfo>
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
      : QFileDialog(parent, QObject::tr("Burn existing DVD"), start)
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

} // namespace

void TFrm_LumveroMain::CreateBurnControl()
{
  if (!hooks_.choose_burn_folder)
    hooks_.choose_burn_folder = [this](const QString& start) { return ChooseBurnFolder(this, start); };
  TMainJob::TBurnWindow w;
  w.dialog = [this](int writer, std::function<void()> pump) -> std::unique_ptr<IBurnMediaDialog> {
    auto dialog = std::make_unique<TFrm_CheckMedia>(this, writer, std::move(pump));
    // Over the main window, whatever the desktop does with a dialog it is not told where to put.
    dialog->adjustSize();
    dialog->move(frameGeometry().center() - dialog->rect().center());
    if (hooks_.burn_window_opened) hooks_.burn_window_opened(*dialog);
    return dialog;
  };
  w.write_error = [this](E_BURN_ERROR kind) { TFrm_Warn_Burn_Error(this).Execute(job_.Settings(), kind); };
  w.status_text = [this](const std::string& text) {
    // The steps a user waits on are said beside the progress bar as well.
    if (text == "Burn started...")
      SetHTML_Status(tr("Burn started..."));
    else if (text == "Finalizing...")
      SetHTML_Status(tr("Finalizing, <b>Up to 5 minutes...</b>"));
    statusBar()->showMessage(QString::fromStdString(text));
  };
  w.progress = [this](double percent) {
    setWindowTitle(QString::asprintf("%s - %2.1f%%", kProductName, percent));
    pgbProgress_->setRange(0, 65535);
    pgbProgress_->setValue(int(std::clamp(percent, 0.0, 100.0) * 65535 / 100));
  };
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
  // Burning an existing folder never deletes it; the job's guard would refuse anyway.
  const bool ok = job_.Burn(true, f, name);
  --jobDepth_;
  setWindowTitle(kProductName);
  statusBar()->showMessage(ok ? tr("Successfully completed")
                           : job_.OperationStatus() == OPS_BURN_CANCELLED
                               ? tr("Burn cancelled")
                               : tr("Burn failed - See log for details"));
  return ok;
}

} // namespace qv
