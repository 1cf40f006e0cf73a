#pragma once
// The update checker's side that the maker uses at release time: adding the running
// version to the published version list ("co" on the command line). Its messages go to
// the program's prompt through the message handler.
#include "update/product_info.h"
#include "update/version_list.h"

#include <chrono>
#include <functional>
#include <string>

namespace qv {

// Shows one plain message box.
using TUpdateMessageHandler = std::function<void(const std::string& text)>;

class TQELTrayUpdater
{
public:
  explicit TQELTrayUpdater(TProductInfo product = QuivandaProduct());

  const TProductInfo& Product() const { return product_; }

  // True when no custom file is named; setting it clears the custom file.
  bool CheckOriginal() const { return custom_file_.empty(); }
  void SetCheckOriginal(bool value);
  // A file next to the program whose folder takes the version list in place of the
  // program's own.
  const std::string& CustomFileToCheck() const { return custom_file_; }
  void SetCustomFileToCheck(std::string file_name);

  void SetOnMessage(TUpdateMessageHandler handler) { on_message_ = std::move(handler); }

  // The running program and its version unless set otherwise (tests, other builds).
  void SetProgram(std::string program_file, std::string version);
  void SetClock(std::function<std::chrono::system_clock::time_point()> clock) { clock_ = std::move(clock); }
  // The user's separators unless set.
  void SetDateTimeSeparators(TDateTimeSeparators separators);

  // Puts the running version first in the version list beside the program, unless the
  // list already holds it or a newer one. Every failure is reported and the call goes on.
  bool WriteUpdateFile();

  // The version list WriteUpdateFile works on.
  std::string VersionListPath() const;

private:
  void Message(const std::string& text) const;
  std::string ProgramFile() const;
  std::string OwnVersion() const;

  TProductInfo product_;
  std::string custom_file_;
  TUpdateMessageHandler on_message_;
  std::string program_file_;
  std::string version_;
  bool program_set_ = false;
  std::function<std::chrono::system_clock::time_point()> clock_;
  TDateTimeSeparators separators_;
  bool separators_set_ = false;
};

} // namespace qv
