/*
 * Tells whether the installed fonts can show a text, judged by script and not by single glyphs.
 * MachineDrawsText walks through the letters, SomeFontDraws answers for each script, and
 * WritingSystemOf translates the script into the term Qt's font database is asked with. Answers
 * are shared by all callers for the rest of the run. Since QFontDatabase is used, the Qt GUI
 * application object must exist before the first call.
 */
#include "ui/language_names.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QFontDatabase>

#include <map>
#include <mutex>

namespace qv {

namespace {

using WS = QFontDatabase::WritingSystem;

// The writing system whose fonts draw a script; Any where Qt names none for it (such a script
// counts as not drawn).
WS WritingSystemOf(QChar::Script script)
{
  // Built once, on the first call, and only read afterwards. Each script has a single entry:
  // Hiragana and Katakana both ask for Japanese fonts, while Han asks for Simplified Chinese ones,
  // whatever language the text is in.
  static const std::map<QChar::Script, WS> kSystems = {{QChar::Script_Latin, WS::Latin},
                                                       {QChar::Script_Greek, WS::Greek},
                                                       {QChar::Script_Cyrillic, WS::Cyrillic},
                                                       {QChar::Script_Armenian, WS::Armenian},
                                                       {QChar::Script_Hebrew, WS::Hebrew},
                                                       {QChar::Script_Arabic, WS::Arabic},
                                                       {QChar::Script_Syriac, WS::Syriac},
                                                       {QChar::Script_Thaana, WS::Thaana},
                                                       {QChar::Script_Devanagari, WS::Devanagari},
                                                       {QChar::Script_Bengali, WS::Bengali},
                                                       {QChar::Script_Gurmukhi, WS::Gurmukhi},
                                                       {QChar::Script_Gujarati, WS::Gujarati},
                                                       {QChar::Script_Oriya, WS::Oriya},
                                                       {QChar::Script_Tamil, WS::Tamil},
                                                       {QChar::Script_Telugu, WS::Telugu},
                                                       {QChar::Script_Kannada, WS::Kannada},
                                                       {QChar::Script_Malayalam, WS::Malayalam},
                                                       {QChar::Script_Sinhala, WS::Sinhala},
                                                       {QChar::Script_Thai, WS::Thai},
                                                       {QChar::Script_Lao, WS::Lao},
                                                       {QChar::Script_Tibetan, WS::Tibetan},
                                                       {QChar::Script_Myanmar, WS::Myanmar},
                                                       {QChar::Script_Georgian, WS::Georgian},
                                                       {QChar::Script_Khmer, WS::Khmer},
                                                       {QChar::Script_Han, WS::SimplifiedChinese},
                                                       {QChar::Script_Hiragana, WS::Japanese},
                                                       {QChar::Script_Katakana, WS::Japanese},
                                                       {QChar::Script_Hangul, WS::Korean},
                                                       {QChar::Script_Ogham, WS::Ogham},
                                                       {QChar::Script_Runic, WS::Runic},
                                                       {QChar::Script_Nko, WS::Nko}};
  const auto it = kSystems.find(script);
  return it == kSystems.end() ? WS::Any : it->second;
}

// Whether an installed font covers the script; the fonts do not change while the program
// runs, so each answer is kept.
bool SomeFontDraws(QChar::Script script)
{
  static std::mutex lock;
  static std::map<QChar::Script, bool> known;
  // Held during the font lookup as well, so two threads asking for the same new script do not both
  // search; the second finds the stored answer.
  std::lock_guard<std::mutex> g(lock);
  if (const auto it = known.find(script); it != known.end()) return it->second;
  const WS system = WritingSystemOf(script);
  // Any has to be ruled out first: asked for it, Qt lists the families of all writing systems, and
  // an unmapped script would count as drawn. A negative answer is kept just like a positive one.
  const bool drawn = system != WS::Any && !QFontDatabase::families(system).isEmpty();
  known.emplace(script, drawn);
  return drawn;
}

} // namespace

bool MachineDrawsText(const std::string& text)
{
  // toUcs4 joins surrogate pairs, so a letter beyond the 16-bit range is tested as one character
  // and not as two halves.
  for (char32_t letter : QString::fromStdString(text).toUcs4()) {
    const QChar::Script script = QChar::script(letter);
    // Marks and punctuation take the script of the letters around them.
    if (script == QChar::Script_Common || script == QChar::Script_Inherited) continue;
    // The first script without a font settles the answer. For a name mixing Cyrillic and Latin
    // letters both scripts must have one. An empty text, or one of digits and spaces only, asks
    // for no font and passes.
    if (!SomeFontDraws(script)) return false;
  }
  return true;
}

} // namespace qv
