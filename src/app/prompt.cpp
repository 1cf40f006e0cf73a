/*
 * Builds the program's modal questions as plain data and supplies the prompt that answers them
 * without a display. Each builder fills a TPromptQuestion with an id, its texts, its buttons and a
 * default that is one of those buttons, and the caller passes it to Ask of the IPrompt in use.
 * Show and AskDuration are thin layers over that virtual call. TBatchPrompt answers from the
 * question's own default except for the id "overwrite", so ids and defaults decide what an
 * unattended run does.
 */
#include "app/prompt.h"

#include "foundation/log.h"

namespace qv {

namespace {
constexpr const char* kAppTitle = "QuivandaDVD";
}

// The buttons and the default keep the struct's initial values, a single OK, so the answer carries
// nothing and is dropped.
void IPrompt::Show(TPromptKind kind, const std::string& title, const std::string& text, const std::string& id)
{
  TPromptQuestion q;
  q.id = id;
  q.kind = kind;
  q.title = title.empty() ? kAppTitle : title;
  q.text = text;
  Ask(q);
}

// The names are English keys: TBatchPrompt passes them through LocalisedText before logging.
// PA_NONE and values outside the enum give "None".
const char* PromptAnswerName(TPromptAnswer a)
{
  switch (a) {
  case PA_OK:
    return "OK";
  case PA_YES:
    return "Yes";
  case PA_NO:
    return "No";
  case PA_CANCEL:
    return "Cancel";
  case PA_REDUCE:
    return "Reduce";
  case PA_CROP:
    return "Crop";
  case PA_IGNORE:
    return "Ignore";
  case PA_FAIL:
    return "Fail";
  default:
    return "None";
  }
}

TPromptAnswer TBatchPrompt::Ask(const TPromptQuestion& q)
{
  TPromptAnswer a = q.default_answer;
  // The file and folder questions share this id, so one flag covers both. It replaces the default
  // No in either direction.
  if (q.id == "overwrite") a = allow_overwrite_ ? PA_YES : PA_NO;
  asked_.push_back(q.id);
  // One line in the log: each line break, with the spaces that indent the next line, becomes
  // one space.
  std::string text;
  for (std::size_t i = 0; i < q.text.size(); ++i) {
    if (q.text[i] != '\r' && q.text[i] != '\n') {
      text += q.text[i];
      continue;
    }
    // Skips the rest of a run of breaks and indents, leaving i on its last character. "a\r\n  b"
    // gives "a b", and a blank line between paragraphs also shrinks to one space.
    while (i + 1 < q.text.size() && (q.text[i + 1] == '\r' || q.text[i + 1] == '\n' || q.text[i + 1] == ' '))
      ++i;
    // A break at the very start adds nothing, and text that already ends in a space does not get a
    // second one.
    if (!text.empty() && text.back() != ' ') text += ' ';
  }
  // The number of buttons, not the kind, separates a message from a question. The kind only picks
  // the log level of a message.
  if (q.buttons.size() <= 1)
    LogAddFmt(q.kind == TPromptKind::Error     ? LK_ERROR
              : q.kind == TPromptKind::Warning ? LK_WARNING
                                               : LK_INFO,
              "Message: %s", {text});
  else
    LogAddFmt(LK_INFO, "Question: %s - answered %s", {text, LocalisedText(PromptAnswerName(a))});
  return a;
}

TPromptQuestion QualityWarningQuestion()
{
  TPromptQuestion q;
  q.id = "quality";
  q.kind = TPromptKind::Warning;
  q.title = std::string(kAppTitle) + " " + LocalisedText("Quality warning");
  q.text = LocalisedText("The quality of this DVD may be poor because:") + "\r\n  " +
           LocalisedText("* The video is too long") + "\r\n  " +
           LocalisedText("* The target size is too small") + "\r\n  " +
           LocalisedText("* There are too many audio streams kept") + "\r\n\r\n" +
           LocalisedText("Do you want to ignore this warning and start the conversion?");
  q.buttons = {PA_YES, PA_NO};
  q.default_answer = PA_NO;
  return q;
}

TPromptQuestion VobToIfoQuestion(const std::string& vob, const std::string& ifo)
{
  TPromptQuestion q;
  q.id = "vob_to_ifo";
  q.kind = TPromptKind::Question;
  q.title = LocalisedText("QuivandaDVD recommends opening IFO file instead of VOB file");
  q.text = SafeFormat(LocalisedText("Opening %s from DVD source."), {vob}) + "\r\n" +
           SafeFormat(LocalisedText("Do you want to open (%s) instead (recommended)?"), {ifo});
  q.buttons = {PA_YES, PA_NO, PA_CANCEL};
  q.default_answer = PA_YES;
  return q;
}

namespace {

// Replacing something of the user's: asked with "No" as the default.
TPromptQuestion OverwriteQuestion(const char* title, const char* what, const std::string& path,
                                  const char* consequence)
{
  TPromptQuestion q;
  q.id = "overwrite";
  q.kind = TPromptKind::Question;
  q.title = LocalisedText(title);
  // The pieces are translated separately and joined as they are, so a translation must keep the
  // space that ends the first piece and the one that starts " already exists.". The path is joined
  // in, not formatted, so a percent sign in it stays literal.
  q.text = LocalisedText(what) + "\"" + path + "\"" + LocalisedText(" already exists.") + "\r\n" +
           LocalisedText(consequence) + "\r\n" + LocalisedText("Are you sure you want to continue?");
  q.buttons = {PA_YES, PA_NO};
  q.default_answer = PA_NO;
  return q;
}

} // namespace

TPromptQuestion OverwriteImageQuestion(const std::string& image)
{
  return OverwriteQuestion("Overwriting file...", "The file ", image, "It will be replaced by the new image.");
}

TPromptQuestion OverwriteFolderQuestion(const std::string& folder)
{
  return OverwriteQuestion("Overwriting folder...", "The folder ", folder, "All the contents will be erased.");
}

TPromptQuestion BurnQuestion(const std::string& text)
{
  TPromptQuestion q;
  q.id = "burn_question";
  q.kind = TPromptKind::Question;
  q.title = LocalisedText("Overwriting disk...");
  q.text = text;
  q.buttons = {PA_YES, PA_NO};
  q.default_answer = PA_NO;
  return q;
}

// The source is not touched here. Under TBatchPrompt the default Cancel comes back, so the result
// is false.
bool IPrompt::AskDuration(TAv_input_file&, const std::string& name)
{
  return Ask(DurationQuestion(name)) == PA_OK;
}

TPromptQuestion DurationQuestion(const std::string& file)
{
  TPromptQuestion q;
  q.id = "duration";
  q.kind = TPromptKind::Question;
  q.title = kAppTitle;
  q.text =
      SafeFormat(LocalisedText("The duration of \"%s\" cannot be read. Enter it to keep the file."), {file});
  q.buttons = {PA_OK, PA_CANCEL};
  q.default_answer = PA_CANCEL;
  return q;
}

TPromptQuestion TextOverflowQuestion()
{
  TPromptQuestion q;
  q.id = "text_overflow";
  q.kind = TPromptKind::Question;
  q.title = kAppTitle;
  q.text = LocalisedText("Some menu texts do not fit in their place.");
  q.buttons = {PA_REDUCE, PA_CROP, PA_IGNORE, PA_FAIL};
  q.default_answer = PA_REDUCE;
  return q;
}

TPromptQuestion CleanupWorkingFolderQuestion(bool cancelled)
{
  TPromptQuestion q;
  q.id = "cleanup";
  // With two buttons TBatchPrompt logs this as a question with its answer, although the kind is
  // Information.
  q.kind = TPromptKind::Information;
  q.title = kAppTitle;
  // What goes is the folder this project's DVD was being written to, not the whole working
  // folder. One line each, so that a narrow box does not leave a word alone on a line.
  q.text = cancelled
               ? LocalisedText("Conversion cancelled.\nDo you want to delete this project's DVD folder?")
               : LocalisedText("Conversion failed.\nDo you want to delete this project's DVD folder?");
  q.buttons = {PA_YES, PA_NO};
  q.default_answer = PA_NO;
  return q;
}

} // namespace qv
