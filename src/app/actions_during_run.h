#pragma once
// What the main window offers while a conversion or a burn runs, and what each does then. A
// conversion converts its own copy of the project and a burn reads only the DVD folder, so
// nothing here can reach what a run makes: a command is greyed, acts on the user's project,
// steers the run, or touches no project.
#include "app/window_state.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class TDuringRun
{
  Greyed,      // greyed, and its handler does nothing while the run goes on
  UserProject, // acts on the user's project
  Run,         // steers the run: cancel, pause, priority, what follows its end
  NoProject,   // touches no project: views, help, the window's layout
};

struct TReachDuringRun
{
  const char* name;      // a command's object name, or one of the names below
  TDuringRun converting; // while a conversion runs or is being cancelled
  TDuringRun burning;    // while a burn runs
};

// What a user reaches besides the actions.
inline constexpr const char* kReachDrop = "drop";                     // files dropped or handed over
inline constexpr const char* kReachTreeMenu = "tree context menu";    // the tree's right click
inline constexpr const char* kReachTreeEditors = "tree editors";      // in-place edits and check boxes
inline constexpr const char* kReachStyleEditor = "text style editor"; // the menu's text styles
inline constexpr const char* kReachSliderMenu = "slider chapter menu";
inline constexpr const char* kReachExit = "MnuExit";

// Every action of the window and every other way into the project, once each.
const std::vector<TReachDuringRun>& ReachableDuringRun();
// The state of one of them while the program is in state s; Greyed for a name the list does
// not hold, NoProject for every name while nothing runs.
TDuringRun DuringRun(std::string_view name, TOperationState s);
// What a command says of itself while the program is in state s (English, for the user's
// language): why a greyed one does nothing, that one acting on the user's project leaves the
// run alone; empty for the others and while nothing runs.
std::string DuringRunHint(TDuringRun state, TOperationState s);

} // namespace qv
