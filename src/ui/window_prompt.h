#pragma once
// The program's questions as message boxes of the main window.
#include "app/prompt.h"

namespace qv {

class TWindowPrompt : public IPrompt
{
public:
  TPromptAnswer Ask(const TPromptQuestion& q) override;
  // The movie-duration dialog: the user types the duration or has the file scanned.
  bool AskDuration(TAv_input_file& source, const std::string& name) override;
};

} // namespace qv
