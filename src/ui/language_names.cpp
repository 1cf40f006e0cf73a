#include "ui/language_names.h"

#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetrics>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace qv {

namespace {

// Whether some installed font has the letter; the answers are kept, the fonts never change
// while the program runs.
bool SomeFontHas(char32_t letter)
{
  static std::mutex lock;
  static std::unordered_map<char32_t, bool> known;
  static std::vector<QFontMetrics> fonts = [] {
    std::vector<QFontMetrics> list;
    for (const QString& family : QFontDatabase::families())
      list.emplace_back(QFont(family));
    return list;
  }();
  std::lock_guard<std::mutex> g(lock);
  if (auto it = known.find(letter); it != known.end()) return it->second;
  bool has = false;
  for (const QFontMetrics& m : fonts)
    if ((has = m.inFontUcs4(letter))) break;
  known.emplace(letter, has);
  return has;
}

} // namespace

bool MachineDrawsText(const std::string& text)
{
  for (char32_t letter : QString::fromStdString(text).toUcs4())
    if (QChar::isLetterOrNumber(letter) && !SomeFontHas(letter)) return false;
  return true;
}

} // namespace qv
