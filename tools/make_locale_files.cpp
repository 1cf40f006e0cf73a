// Writes a locale file from the string tables and one language's translations (a
// tab-separated list "English text, translation"), with the language's flag picture:
//   make_locale_files <lang source folder> <output folder>
// Today the program ships French; the flag is drawn here rather than kept as a picture.
#include "foundation/localiser.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

std::string ReadAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Vertical bands of equal width, as the flags of France and its neighbours are drawn.
bool DrawBandFlag(const std::string& path, std::initializer_list<QColor> bands)
{
  QImage image(48, 32, QImage::Format_RGB32);
  QPainter p(&image);
  int x = 0, i = 0;
  const int n = static_cast<int>(bands.size());
  for (const QColor& c : bands) {
    int next = image.width() * ++i / n;
    p.fillRect(x, 0, next - x, image.height(), c);
    x = next;
  }
  p.end();
  return image.save(QString::fromStdString(path), "PNG");
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_locale_files <lang source folder> <output folder>\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  using namespace qv;
  const std::string lang = argv[1], out = argv[2];

  TLocaliser loc;
  loc.folder_origin = SP_ABSOLUTE;
  loc.folder_name = out;
  ReadInCodeTable(ReadAll(lang + "/in_code.tsv"), loc.in_code);
  ReadInCompsTable(ReadAll(lang + "/in_comps.tsv"), loc.in_comps);

  std::map<std::string, std::string> french;
  std::istringstream in(ReadAll(lang + "/French.tsv"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A translation line holds a tab; any other line is a note (a text may begin with '#').
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    french[UnescapeTableField(line.substr(0, tab))] = UnescapeTableField(line.substr(tab + 1));
  }
  auto translate = [&](TStored_string& e) {
    auto it = french.find(e.original);
    if (it == french.end()) return;
    e.locale = it->second;
    e.locale_rev = e.revision;
  };
  for (int i = 0; i < loc.in_code.Count(); ++i)
    translate(loc.in_code[i]);
  for (int i = 0; i < loc.in_comps.Count(); ++i)
    translate(loc.in_comps[i]);

  auto file = loc.build_translation_file(0x040C);
  file->comment = "French translation of the program's texts";
  file->email.clear();
  if (!file->Save()) {
    std::fprintf(stderr, "%s could not be written\n", file->FQfile_name().c_str());
    return 1;
  }
  const std::string flag = out + "/" + file->flag_file;
  if (!DrawBandFlag(flag, {QColor(0x00, 0x23, 0x95), QColor(Qt::white), QColor(0xED, 0x29, 0x39)})) {
    std::fprintf(stderr, "%s could not be written\n", flag.c_str());
    return 1;
  }
  return 0;
}
