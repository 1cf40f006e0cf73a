#include "app/actions_during_run.h"

namespace qv {

const std::vector<TReachDuringRun>& ReachableDuringRun()
{
  using enum TDuringRun;
  static const std::vector<TReachDuringRun> list = {
      // The project's contents: what the tree and the add commands change.
      {"ActAddSegment", Greyed},
      {"ActAppendSegment", Greyed},
      {"ActRemoveSegment", Greyed},
      {"ActUp", Greyed},
      {"ActDown", Greyed},
      {"ActEditGlobalText", Greyed},
      {"ActAddStream", Greyed},
      {"ActRemoveStream", Greyed},
      {"ActEditStreamProps", Greyed},
      {"ActChangeSttSettings", Greyed},
      {"ActAddChapter", Greyed},
      {"ActRemoveChapter", Greyed},
      {kReachDrop, Greyed},
      {kReachTreeEditors, Greyed},
      {kReachSliderMenu, Greyed},
      // Another project in its place, another operation, new settings for the project.
      {"ActNewProject", Greyed},
      {"ActLoadProject", Greyed},
      {"ActBurnDvd", Greyed},
      {"ActSettings", Greyed},
      {"ActSetGeneral", Greyed},
      {"ActSetLanguage", Greyed},
      {"ActSetMenu", Greyed},
      {"ActSetChapters", Greyed},
      {"ActSetTvFormat", Greyed},
      {"ActSetBurning", Greyed},
      {"ActSetSubtitles", Greyed},
      {"ActSetAudio", Greyed},
      {"ActSetEncoding", Greyed},
      {"ActSetImgProc", Greyed},
      {"ActSetVoicePrompts", Greyed},
      {"ActSetVideoParameters", Greyed},
      {"ActShowGraphWindow", Greyed},
      // The user's project as the user left it.
      {"ActSaveProject", UserProject},
      {"ActSaveProjectAs", UserProject},
      {"ActPlayAudio", UserProject},
      {kReachStyleEditor, UserProject},
      // The run itself.
      {"ActConvert", Run},
      {"ActPause", Run},
      {"ActIdle", Run},
      {"ActLowest", Run},
      {"ActLower", Run},
      {"ActNormal", Run},
      {"ActHigher", Run},
      {"ActHighest", Run},
      {"ActTimeCritical", Run},
      {"ActShutDown", Run},
      {"ActCloseOnTerminate", Run},
      {kReachTreeMenu, Run}, // the priority menu while a run goes on
      {kReachExit, Run},     // asks whether to cancel the run first
      // No project at all.
      {"ActToggleExpand", NoProject},
      {"ActExpandNode", NoProject},
      {"ActBatch", NoProject},
      {"ActTray", NoProject},
      {"ActResetForms", NoProject},
      {"ActAbout", NoProject},
      {"ActOnlinehelp", NoProject},
      {"BtTogglePreview", NoProject},
      {"MnuShowLog", NoProject},
      {"MnuOpenLog", NoProject},
      {"MnuCheckForUpdate", NoProject},
      {"mnu_tray_restore", NoProject},
  };
  return list;
}

TDuringRun DuringRun(std::string_view name)
{
  for (const TReachDuringRun& r : ReachableDuringRun())
    if (name == r.name) return r.state;
  return TDuringRun::Greyed;
}

} // namespace qv
