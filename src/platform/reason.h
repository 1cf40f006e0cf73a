#pragma once
// A reason this layer gives (why a file stays, say), kept as its format and its arguments:
// this layer has no localiser, so the side that shows it translates the format, and each
// reason given as an argument, before the arguments go in.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TReason
{
  // "%s" stands for each argument in turn. A plain reason's format is a text shown as it is:
  // a path, or the system's own words for an error, already in the user's language.
  std::string format;
  std::vector<TReason> args;
  bool plain = false;

  static TReason Plain(std::string text) { return {std::move(text), {}, true}; }
  // The system's own words for the error number error.
  static TReason OfError(int error);
  bool empty() const { return format.empty(); }
  // The reason in words, every format put through translate first (none: as it was made).
  std::string Text(const std::function<std::string(std::string_view)>& translate = {}) const;
};

} // namespace qv
