#pragma once
// What the main window offers while a conversion runs, and what each does then. The run
// converts its own copy of the project, so nothing here can reach what the run converts: a
// command is greyed, acts on the user's project, steers the run, or touches no project.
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
  const char* name; // a command's object name, or one of the names below
  TDuringRun state;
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
// The state of one of them; Greyed for a name the list does not hold.
TDuringRun DuringRun(std::string_view name);

} // namespace qv
