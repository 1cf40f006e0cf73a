/*
 * Puts a question to the user in a modal message box and turns the pressed button back into the
 * caller's answer value; a second entry runs the duration dialog on a source. Ask builds one
 * button per requested answer, remembers which answer each stands for, and looks up the clicked
 * one once the box closes. Each call makes its own box or dialog under the active window.
 */
#include "ui/window_prompt.h"
#include "ui/small_dialogs.h"

#include "app/window_state.h"
#include "foundation/log.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <map>

namespace qv {

TPromptAnswer TWindowPrompt::Ask(const TPromptQuestion& q)
{
  QMessageBox box(QApplication::activeWindow());
  switch (q.kind) {
  case TPromptKind::Warning:
    box.setIcon(QMessageBox::Warning);
    break;
  case TPromptKind::Error:
    box.setIcon(QMessageBox::Critical);
    break;
  case TPromptKind::Question:
    box.setIcon(QMessageBox::Question);
    break;
  default:
    box.setIcon(QMessageBox::Information);
    break;
  }
  box.setWindowTitle(QString::fromStdString(q.title.empty() ? std::string(kProductName) : q.title));
  // The texts carry file names: shown as plain text, never read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(q.text));
  static const std::map<TPromptAnswer, const char*> captions = {
      {PA_OK, "OK"},         {PA_YES, "Yes"},   {PA_NO, "No"},         {PA_CANCEL, "Cancel"},
      {PA_REDUCE, "Reduce"}, {PA_CROP, "Crop"}, {PA_IGNORE, "Ignore"}, {PA_FAIL, "Fail"}};
  std::map<QAbstractButton*, TPromptAnswer> answers;
  for (TPromptAnswer a : q.buttons) {
    auto it = captions.find(a);
    // An answer without a caption shows "OK" but still returns its own value.
    QPushButton* b =
        box.addButton(QString::fromStdString(LocalisedText(it != captions.end() ? it->second : "OK")),
                      a == PA_NO || a == PA_CANCEL ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    answers[b] = a;
    if (a == q.default_answer) box.setDefaultButton(b);
  }
  box.exec();
  auto it = answers.find(box.clickedButton());
  // If the clicked button is null or not in the map, a lone button's answer is returned, so
  // {PA_OK} gives PA_OK; otherwise PA_CANCEL, even when Cancel was not offered.
  return it != answers.end() ? it->second : (q.buttons.size() == 1 ? q.buttons.front() : PA_CANCEL);
}

bool TWindowPrompt::AskDuration(TAv_input_file& source, const std::string&)
{
  TFrm_MovieDuration dialog(QApplication::activeWindow());
  return dialog.Execute(source);
}

} // namespace qv
