#pragma once
// Codec and format options written and read as text: "+flag1-flag2", "max", "default",
// "2.5M" are parsed, combined with the current value and stored into the structure the
// option describes (a structure whose first field points at its AVClass); stored values come
// back as text, named constants first. Also the rate-control override record as text.
#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace qv {

namespace avoption {

// "'name' <type>=default [min..max] - help {EDMAVS}".
std::string getdescription(const AVOption& o);
// The value text; empty for an option that holds no value, and (unless include_default)
// when the value is the default.
std::string get_value(const AVOption& o, const void* obj, bool include_default);
// "name=value".
std::string get_option(const AVOption& o, const void* obj, bool include_default);
// text "name=value": the name must be the option's; false otherwise.
bool set_option(const AVOption& o, void* obj, std::string_view text);
// Tokens with leading signs: "-" clears (flags) or subtracts, "+" sets or adds, no sign
// assigns. True when at least one token was applied.
bool set_value(const AVOption& o, void* obj, std::string_view text);
bool has_limit(const AVOption& o);
bool is_default(const AVOption& o, const void* obj);
bool is_min(const AVOption& o, const void* obj);
bool is_max(const AVOption& o, const void* obj);

} // namespace avoption

namespace rc_override {

// "start_frame=%d end_frame=%d qscale=%d quality_factor=%.3f"
std::string AsString_explicit(const RcOverride& r);
// "(%d, %d, %d, %f)"
std::string AsString_implicit(const RcOverride& r);
// Either form back (keys or the parenthesised list); what is missing reads as 0.
RcOverride FromText(std::string_view text);
inline std::string ToText(const RcOverride& r)
{
  return AsString_explicit(r);
}

} // namespace rc_override

} // namespace qv
