// The job's menu templates, read on a thread of their own from the moment the window is up:
// the status bar follows the scan, and its end is logged. Whatever needs the list waits for
// the scan's end through the window's event loop.
#include "app/main_job.h"
#include "app/posted_call.h"
#include "foundation/log.h"
#include "project/menu_template.h"
#include "ui/main_window.h"
#include "ui/template_scan.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QAction>
#include <QtGui/QCursor>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStatusBar>

#include <utility>

namespace qv {

void TFrm_LumveroMain::StartTemplateScan()
{
  TMenu_Templates& list = job_.TemplateList();
  // A list already read (a template given on the command line) is kept as it is.
  if (list.Count() > 0 || list.Browsing()) return;
  templateScan_ = std::make_unique<TTemplateScan>(
      list, *templatesLoaded_, [](std::function<void()> call) { PostCall(qApp, std::move(call)); });
  templateScan_->OnProgress = [this](int number, const std::string& name) {
    if (IsBusy(OperationState())) return;
    statusBar()->showMessage(
        tr("Loading menu template #%1 - \"%2\"").arg(number).arg(QString::fromStdString(name)));
  };
  templateScan_->OnFinished = [this](int count) { TemplatesBrowsed(count); };
  // Whatever reads the list meanwhile waits here; a wait that gives up lets the scan end on
  // its own thread before the list is taken.
  job_.SetTemplateScanWait([this] {
    if (!Wait_Templates_Loaded() && templateScan_) templateScan_->Release();
  });
  QApplication::setOverrideCursor(Qt::BusyCursor);
  scanCursor_ = true;
  templateScan_->Start(job_.TemplatesFolder());
}

void TFrm_LumveroMain::StopTemplateScan()
{
  job_.SetTemplateScanWait(nullptr);
  templateScan_.reset();
  if (std::exchange(scanCursor_, false)) QApplication::restoreOverrideCursor();
}

void TFrm_LumveroMain::TemplatesBrowsed(int count)
{
  if (count > 0)
    LogAddFmt(LK_INFO, "%d Menu templates loaded.", {count});
  else
    LogAdd(LK_ERROR,
           "No menu templates found. Please reinstall this application to have advanced menu support.");
  if (!IsBusy(OperationState()) && statusBar()->currentMessage().startsWith(tr("Loading menu template #")))
    statusBar()->clearMessage();
  if (isMinimized() && !Action("ActTray")->isChecked()) showNormal();
  if (std::exchange(scanCursor_, false)) QApplication::restoreOverrideCursor();
}

} // namespace qv
