#pragma once
// What the main window offers while a run goes on, held to the one list of what acts then.
#include "app/actions_during_run.h"
#include "app/window_state.h"

#include <QtCore/QString>

#include <string>
#include <vector>

namespace qv {
class TFrm_LumveroMain;
class TMainJob;
namespace test {

// What a command of state d says of itself during the run s, in English: why it is greyed, or
// that it acts on the user's project; empty for the others.
QString DuringRunWords(TDuringRun d, TOperationState s);

// Tries every command and way into the project the list names, while the window shows the run
// s: each greyed one is greyed and its hint says why, each acting on the user's project says
// so, each steering the run acts, and the list holds every command of the window. What does
// not keep to the list comes back as "name: what happened"; clip is a file to drop.
std::vector<std::string> WalkDuringRun(TFrm_LumveroMain& w, TMainJob& job, const std::string& clip,
                                       TOperationState s);

} // namespace test
} // namespace qv
