#pragma once
// DVD folders with menus made by outside tools alone (ffmpeg, spumux and dvdauthor), whose
// menus do exactly what their dvdauthor script says: the ground truth for the menu walker.
#include "menu_walk_support.h"

#include <string>
#include <vector>

namespace qv::test {

// Button n of every fixture menu lies at x 90..310, y 90 + 100 (n - 1), 80 lines high (n <= 5).
ButtonRect FixtureButton(int n);

struct DvdauthorMenu
{
  std::string name; // of its VOB, "<name>.vob"
  int buttons = 0;
  bool moving = false; // 3 s of moving pictures instead of one still second
};

struct DvdauthorDisc
{
  std::string name; // of the fixture folder
  std::vector<DvdauthorMenu> menus;
  std::string script; // dvdauthor's XML; the title "title.mpg" has 36 s of PAL 4:3, two audio
                      // streams and one sub-picture stream
};

// Makes the disc once per build folder; its VIDEO_TS folder, empty when a tool failed.
std::string MakeDvdauthorDisc(const DvdauthorDisc& disc);

} // namespace qv::test
