#pragma once
// The values a stored integer property may hold where its type holds more: a target size in
// MB, a writer's letter, a mode numbered 0 to 4. The class that publishes a property bounds it
// once, beside its table; every store's reader then takes a stored value outside the bounds
// as none of the property's values (the property gets its default, and the log says so), as
// it takes an enumeration's number past its names.
#include "project/persistent.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace qv {

// The sizes a disc's target may have, in MB, wherever it is chosen or stored.
inline constexpr int kTargetSizeMin = 200;
inline constexpr int kTargetSizeMax = 24000;

using StoredValueTest = std::function<bool(std::int64_t)>;
StoredValueTest StoredRange(std::int64_t low, std::int64_t high);
// Bounds the property of that name in table, a table that lasts as long as the program.
void BoundStoredValue(const PropTable& table, std::string_view name, StoredValueTest accepts);
// Whether a number read for p is one of its values.
bool StoredValueAccepted(const PropInfo& p, std::int64_t v);

} // namespace qv
