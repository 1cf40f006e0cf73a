#pragma once
// Every message box and modal question of the program goes through one prompt. The window
// shows real dialogs; a run without a display, or one started to convert by itself, answers
// each question with its default button and logs question and answer.
#include <string>
#include <vector>

namespace qv {

class TAv_input_file;

enum class TPromptKind
{
  Information,
  Warning,
  Error,
  Question
};

enum TPromptAnswer : int
{
  PA_NONE,
  PA_OK,
  PA_YES,
  PA_NO,
  PA_CANCEL,
  // The menu-text overflow question.
  PA_REDUCE,
  PA_CROP,
  PA_IGNORE,
  PA_FAIL
};

struct TPromptQuestion
{
  std::string id; // names the question for policies and tests: "quality", "vob_to_ifo", ...
  TPromptKind kind = TPromptKind::Information;
  std::string title;
  std::string text; // plain text: a window shows it as it is, a run without one logs it
  std::vector<TPromptAnswer> buttons{PA_OK};
  TPromptAnswer default_answer = PA_OK;
};

class IPrompt
{
public:
  virtual ~IPrompt() = default;
  virtual TPromptAnswer Ask(const TPromptQuestion& q) = 0;
  // A source whose duration cannot be trusted: true keeps it, with the duration the user
  // gave set in it. Here the plain duration question (default Cancel); a window asks for
  // the duration itself.
  virtual bool AskDuration(TAv_input_file& source, const std::string& name);
  // A box with only an OK button.
  void Show(TPromptKind kind, const std::string& title, const std::string& text, const std::string& id = {});
};

// Answers with the default button (overwrite: Yes when the run was allowed to overwrite)
// and logs the question and the answer.
class TBatchPrompt : public IPrompt
{
public:
  explicit TBatchPrompt(bool allow_overwrite = false) : allow_overwrite_(allow_overwrite) {}
  TPromptAnswer Ask(const TPromptQuestion& q) override;
  const std::vector<std::string>& Asked() const { return asked_; }

private:
  bool allow_overwrite_;
  std::vector<std::string> asked_;
};

const char* PromptAnswerName(TPromptAnswer a);

// The program's questions with their default buttons.
TPromptQuestion QualityWarningQuestion();
TPromptQuestion VobToIfoQuestion(const std::string& vob, const std::string& ifo);
TPromptQuestion OverwriteFolderQuestion(const std::string& folder);
TPromptQuestion OverwriteImageQuestion(const std::string& image);
TPromptQuestion DurationQuestion(const std::string& file);
TPromptQuestion TextOverflowQuestion();
// A question the running burn asks (its text made by the burn, already in the user's
// language); No by default.
TPromptQuestion BurnQuestion(const std::string& text);
// After a failed build, or one the user cancelled (the question says which).
TPromptQuestion CleanupWorkingFolderQuestion(bool cancelled = false);

} // namespace qv
