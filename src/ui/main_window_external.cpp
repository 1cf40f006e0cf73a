// Commands that hand over to the desktop: Online Help, Batch and Open Log file. Where none
// takes the request, the user is told what failed.
#include "foundation/log.h"
#include "foundation/log_component.h"
#include "foundation/log_files.h"
#include "foundation/utils.h"
#include "ui/main_window.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSocketNotifier>
#include <QtCore/QUrl>
#include <QtWidgets/QStatusBar>

#include <cerrno>
#include <unistd.h>

namespace qv {

void TFrm_LumveroMain::ReportCommandFailure(const QString& text)
{
  LogAdd(LK_WARNING, text.toStdString());
  statusBar()->showMessage(text);
}

bool TFrm_LumveroMain::OpenExternal(const QString& url, const QString& command)
{
  const QString failure = tr("%1: no program of the desktop could open %2").arg(command, url);
  if (hooks_.open_url) {
    hooks_.open_url(url);
    return true;
  }
  if (hooks_.open_external) {
    const bool opened = hooks_.open_external(url);
    if (!opened) ReportCommandFailure(failure);
    return opened;
  }
  // The desktop's opener starts whatever it finds and ends; its exit status says whether it
  // found a program. It may also stay as long as that program runs: nothing waits for it.
  int statusFd = -1;
  if (!ShellOpen(url.toStdString(), &statusFd)) {
    ReportCommandFailure(failure);
    return false;
  }
  auto* watch = new QSocketNotifier(statusFd, QSocketNotifier::Read, this);
  connect(watch, &QObject::destroyed, [statusFd] { ::close(statusFd); });
  connect(watch, &QSocketNotifier::activated, this, [this, watch, statusFd, failure] {
    char text[16] = {};
    const ssize_t n = ::read(statusFd, text, sizeof text - 1);
    if (n < 0 && errno == EINTR) return;
    watch->setEnabled(false);
    watch->deleteLater();
    if (QByteArray(text, n > 0 ? int(n) : 0).trimmed() != "0") ReportCommandFailure(failure);
  });
  return true;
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
