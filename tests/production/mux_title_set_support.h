#pragma once
// A multiplexer title set filled as if VOBs had been written: VOBUs of 12 frames and 40
// sectors each, one after another.
#include "dvdvideo/ifo_file.h"
#include "production/mux_title_set.h"

#include <string>
#include <vector>

namespace qv::test {

struct SampleShape
{
  bool pal = true;
  std::vector<std::vector<int>> vobs{{4, 3}}; // VOBUs per cell, per VOB
  int sectorsPerVobu = 40;
};

void FillTitleSet(tmux_titleset& ts, const SampleShape& shape);

// The IFO of one title domain built from the title set, as the IFO builder lays it out.
void BuildTitleIfo(const tmux_titleset& ts, TIfo& ifo);

// A whole VIDEO_TS folder (VMG + one title set) with VOB files of the right size, its
// sector pointers settled by the folder re-allocator. With a menu, the VMG gets a menu
// domain of one program chain that jumps to the title. Returns the folder.
std::string WriteSampleDisc(const tmux_titleset& ts, const std::string& name, bool withMenu = false);

} // namespace qv::test
