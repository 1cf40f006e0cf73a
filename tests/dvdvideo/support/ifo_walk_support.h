#pragma once
// Reads every field a player could reach through the views of a loaded IFO, so that a
// damaged file shows up as a sanitizer report instead of passing unread.
#include "dvdvideo/ifo_file.h"

namespace qv::test {

void ReadEveryView(TIfo& ifo);
// Sum of everything read, so that no read is optimised away.
extern std::uint64_t WalkSink;

} // namespace qv::test
