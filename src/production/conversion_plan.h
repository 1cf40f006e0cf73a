#pragma once
// What a conversion needs of the project, taken out of its title sets once before the build.
#include "production/av_converter.h"

#include <vector>

namespace qv {

class Tinput_titlesets;

// One entry per title set, in project order. A title set whose play sequence holds more than
// one source is planned over its first source only, with a warning in the log.
std::vector<TConversionTitleSet> PlanConversion(const Tinput_titlesets& project);
TPlayOptions PlanPlayOptions(const Tinput_titlesets& project);

} // namespace qv
