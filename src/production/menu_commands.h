#pragma once
// The program chains of one menu domain and the navigation command of every button: which PGCs
// each page gets, which cells of the menu VOB they play, where they lead when they end, and the
// 8 command bytes each button carries in the navigation packs.
#include "dvdvideo/nav_command.h"
#include "project/menu_scene.h"

#include <cstdint>
#include <cstring>

namespace qv {

// A button's Command holds the 8 command bytes in memory order.
inline std::int64_t PackCommand(const TNavCommand& c)
{
  std::int64_t v = 0;
  std::memcpy(&v, c.data(), sizeof v);
  return v;
}
inline TNavCommand UnpackCommand(std::int64_t v)
{
  TNavCommand c{};
  std::memcpy(c.data(), &v, sizeof v);
  return c;
}

// Numbers the pages' program chains from counter on and gives every button its command.
// The pages take the VOB ids firstVobId, firstVobId + 1, ... in order. counter ends at the
// first number not used.
void Assign_PGC_Numbers(TMenu_Scenes& scenes, int firstVobId, int& counter);

// The command of one button of a page held by a TMenu_Scenes; it may create program chains on
// its own page or on the page it leads through, advancing counter. A button that leads nowhere
// gets a NOP command.
void SetCommand(TMenu_Button& button, int& counter);

} // namespace qv
