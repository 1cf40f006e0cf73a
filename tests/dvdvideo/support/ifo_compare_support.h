#pragma once
// Field-by-field comparison of the IFO views with what libdvdread reads from the same file.
#include "dvdvideo/ifo_file.h"
#include "dvdvideo/support/ifo_fixture_support.h"

namespace qv::test {

void ExpectSameVmg(TIfo& ifo, const ifo_handle_t& ref);
void ExpectSameVts(TIfo& ifo, const ifo_handle_t& ref);
void ExpectSamePgc(TPGC_Table& pgc, const pgc_t& ref);

} // namespace qv::test
