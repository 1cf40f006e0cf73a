/*
 * Keeps one table that gives, for a command or other way in named by a string, what it does during
 * a conversion and during a burn. DuringRun looks a name up there and picks the column that fits
 * the program's state; DuringRunHint turns the resulting state into a sentence for the user. Both
 * ask IsBusy first, so the table counts only while something runs. The table is constant and the
 * functions keep no other state, so calls may come in any order.
 */
#include "app/actions_during_run.h"

namespace qv {

const std::vector<TReachDuringRun>& ReachableDuringRun()
{
  using enum TDuringRun;
  // Each row reads name, state while converting, state while burning. The last two share a type,
  // so swapping them still compiles. The list is built on the first call and lives until the
  // program ends, so the returned reference stays valid.
  static const std::vector<TReachDuringRun> list = {
      // The project's contents: what the tree and the add commands change.
      {"ActAddSegment", Greyed, Greyed},
      {"ActAppendSegment", Greyed, Greyed},
      {"ActRemoveSegment", Greyed, Greyed},
      {"ActUp", Greyed, Greyed},
      {"ActDown", Greyed, Greyed},
      {"ActEditGlobalText", Greyed, Greyed},
      {"ActAddStream", Greyed, Greyed},
      {"ActRemoveStream", Greyed, Greyed},
      {"ActEditStreamProps", Greyed, Greyed},
      {"ActChangeSttSettings", Greyed, Greyed},
      {"ActAddChapter", Greyed, Greyed},
      {"ActRemoveChapter", Greyed, Greyed},
      {kReachDrop, Greyed, Greyed},
      {kReachTreeEditors, Greyed, Greyed},
      {kReachStyleEditor, Greyed, Greyed},
      {kReachSliderMenu, Greyed, Greyed},
      // Another project in its place, another operation, new settings for the project.
      {"ActNewProject", Greyed, Greyed},
      {"ActLoadProject", Greyed, Greyed},
      {"ActBurnDvd", Greyed, Greyed},
      {"ActSettings", Greyed, Greyed},
      {"ActSetGeneral", Greyed, Greyed},
      {"ActSetLanguage", Greyed, Greyed},
      {"ActSetMenu", Greyed, Greyed},
      {"ActSetChapters", Greyed, Greyed},
      {"ActSetTvFormat", Greyed, Greyed},
      {"ActSetBurning", Greyed, Greyed},
      {"ActSetSubtitles", Greyed, Greyed},
      {"ActSetAudio", Greyed, Greyed},
      {"ActSetEncoding", Greyed, Greyed},
      {"ActSetImgProc", Greyed, Greyed},
      {"ActSetVoicePrompts", Greyed, Greyed},
      {"ActSetVideoParameters", Greyed, Greyed},
      {"ActShowGraphWindow", Greyed, Greyed},
      // The user's project as the user left it.
      {"ActSaveProject", UserProject, UserProject},
      {"ActSaveProjectAs", UserProject, UserProject},
      {"ActPlayAudio", UserProject, UserProject},
      // The run itself. Pausing and the priority are the conversion's; a burn writes at the
      // drive's pace.
      {"ActConvert", Run, Run},
      {"ActPause", Run, Greyed},
      {"ActIdle", Run, Greyed},
      {"ActLowest", Run, Greyed},
      {"ActLower", Run, Greyed},
      {"ActNormal", Run, Greyed},
      {"ActHigher", Run, Greyed},
      {"ActHighest", Run, Greyed},
      {"ActTimeCritical", Run, Greyed},
      {"ActShutDown", Run, Run},
      {"ActCloseOnTerminate", Run, Run},
      {kReachTreeMenu, Run, Greyed}, // the priority menu while a conversion goes on
      {kReachExit, Run, Run},        // asks whether to cancel the run first
      // No project at all.
      {"ActToggleExpand", NoProject, NoProject},
      {"ActExpandNode", NoProject, NoProject},
      {"ActBatch", NoProject, NoProject},
      {"ActTray", NoProject, NoProject},
      {"ActResetForms", NoProject, NoProject},
      {"ActAbout", NoProject, NoProject},
      {"ActOnlinehelp", NoProject, NoProject},
      {"BtTogglePreview", NoProject, NoProject},
      {"MnuShowLog", NoProject, NoProject},
      {"MnuOpenLog", NoProject, NoProject},
      {"MnuCheckForUpdate", NoProject, NoProject},
      {"mnu_tray_restore", NoProject, NoProject},
  };
  return list;
}

TDuringRun DuringRun(std::string_view name, TOperationState s)
{
  if (!IsBusy(s)) return TDuringRun::NoProject;
  // Names are compared by content and case, and the first match wins. A busy state other than
  // OS_BURNING takes the converting column: "ActPause" gives Run during a conversion but Greyed
  // during a burn.
  for (const TReachDuringRun& r : ReachableDuringRun())
    if (name == r.name) return s == OS_BURNING ? r.burning : r.converting;
  // A name without a row is blocked during a run, so a new command stays greyed until it is listed
  // above.
  return TDuringRun::Greyed;
}

std::string DuringRunHint(TDuringRun state, TOperationState s)
{
  if (!IsBusy(s)) return {};
  const bool burning = s == OS_BURNING;
  switch (state) {
  case TDuringRun::Greyed:
    return burning ? "Not available while the disc is being burnt"
                   : "Not available while the DVD is being made";
  case TDuringRun::UserProject:
    return burning ? "Acts on your project: the disc being burnt stays as it is"
                   : "Acts on your project: the DVD being made stays as it started";
  // Run and NoProject commands work as usual, so they need no explanation.
  default:
    return {};
  }
}

} // namespace qv
