#pragma once
// Finds the texts the program's code hands to LocalisedText (or to Qt's tr): literals passed
// to it, to the log calls (which translate their texts), to functions that pass one of their
// parameters on to either, named constants passed to them, and the texts of functions whose
// results are translated (a list of items, a hint chosen by kind). Also finds the texts a
// widget is given without a translation: literals, or texts built from pieces by a function
// of the program, handed to a tooltip, a label, a title or a list.
#include <string>
#include <vector>

namespace qv::tools {

struct TScannedText
{
  std::string text;
  std::string tag;   // "log" for log texts, else the module
  std::string where; // file:line of the first use
  bool untranslated = false; // shown as it is: no table can translate it
};

// Scans every .cpp and .h file below src_root; each text once, in order of first use.
std::vector<TScannedText> ScanSourceTexts(const std::string& src_root);

} // namespace qv::tools
