#pragma once
// What a conversion needs of the project, taken out of its title sets once before the build.
#include "production/av_converter.h"

#include <vector>

namespace qv {

class Tinput_titlesets;

// One entry per title set, in project order: its sources in play order, each with the files
// played beside it and the user's delays of its own streams.
std::vector<TConversionTitleSet> PlanConversion(const Tinput_titlesets& project);
TPlayOptions PlanPlayOptions(const Tinput_titlesets& project);

} // namespace qv
