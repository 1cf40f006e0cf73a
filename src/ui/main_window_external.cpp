// Commands that hand over to the desktop: Online Help, Batch and Open Log file. Where none
// takes the request, the user is told what failed.
#include "foundation/log.h"
#include "foundation/log_component.h"
#include "foundation/log_files.h"
#include "ui/main_window.h"

#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QStatusBar>

namespace qv {

void TFrm_LumveroMain::ReportCommandFailure(const QString& text)
{
  LogAdd(LK_WARNING, text.toStdString());
  statusBar()->showMessage(text);
}

bool TFrm_LumveroMain::OpenExternal(const QString& url, const QString& command)
{
  bool opened = true;
  if (hooks_.open_url)
    hooks_.open_url(url);
  else
    opened = hooks_.open_external ? hooks_.open_external(url) : QDesktopServices::openUrl(QUrl(url));
  if (!opened) ReportCommandFailure(tr("%1: no program of the desktop could open %2").arg(command, url));
  return opened;
}

void TFrm_LumveroMain::OpenLogFile()
{
  const QString command = tr("Open Log file");
  if (!log_ || log_->Files().empty()) {
    ReportCommandFailure(tr("%1: this run writes no log file").arg(command));
    return;
  }
  // The main log is written now whatever its trigger (it is otherwise written at exit),
  // then shown by the desktop's viewer for text files.
  TLogFile& main = *log_->Files().front();
  main.DoSave();
  const QString file = QString::fromStdString(main.FqFileName());
  if (!QFileInfo::exists(file)) {
    ReportCommandFailure(tr("%1: the log file %2 cannot be written").arg(command, file));
    return;
  }
  OpenExternal(QUrl::fromLocalFile(file).toString(), command);
}

} // namespace qv
