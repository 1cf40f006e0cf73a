// Prints a player's walk through the menus of a VIDEO_TS folder, for a look by hand and for the
// menu bench, which counts the pages.
#include "menu_walk_support.h"

#include <cstdio>
#include <iostream>

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s VIDEO_TS\n", argv[0]);
    return 2;
  }
  const qv::test::MenuWalk walk = qv::test::WalkMenus(argv[1]);
  std::cout << walk.Describe();
  std::cout << "pages: " << walk.pages.size() << "\n";
  return walk.opened ? 0 : 1;
}
