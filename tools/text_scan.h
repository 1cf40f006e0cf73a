#pragma once
// Finds the texts the program's code hands to LocalisedText (or to Qt's tr): literals passed
// to it, to the log calls (which translate their texts), to functions that pass one of their
// parameters on to either, and named constants passed to them.
#include <string>
#include <vector>

namespace qv::tools {

struct TScannedText
{
  std::string text;
  std::string tag;   // "log" for log texts, else the module
  std::string where; // file:line of the first use
};

// Scans every .cpp and .h file below src_root; each text once, in order of first use.
std::vector<TScannedText> ScanSourceTexts(const std::string& src_root);

} // namespace qv::tools
