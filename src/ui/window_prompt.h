#pragma once
// The program's questions as message boxes of the main window.
#include "app/prompt.h"

namespace qv {

class TWindowPrompt : public IPrompt
{
public:
  TPromptAnswer Ask(const TPromptQuestion& q) override;
};

} // namespace qv
