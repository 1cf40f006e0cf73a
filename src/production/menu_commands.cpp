#include "production/menu_commands.h"

namespace qv {

void Assign_PGC_Numbers(TMenu_Scenes& scenes, int firstVobId, int& counter)
{
  (void)scenes, (void)firstVobId, (void)counter;
}

void SetCommand(TMenu_Button& button, int& counter)
{
  (void)counter;
  TNavCommand nop{};
  CmdNop(nop);
  button.Command = PackCommand(nop);
}

} // namespace qv
