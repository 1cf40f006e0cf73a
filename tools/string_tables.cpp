// Brings the string tables of resources/lang up to date with the program: the texts its
// code translates (found in the sources) and the texts of every window (made offscreen and
// walked). Unchanged texts keep their revision; new or changed ones get the next revision,
// so that translations made for the old wording turn out of date. Lists the texts the
// French translation still lacks, and the texts the code shows without translating them
// (those need a change of code, not of a table). Run through scripts/update_string_tables.sh.
#include "text_scan.h"
#include "window_catalogue.h"

#include "foundation/localiser.h"
#include "foundation/log_component.h"
#include "foundation/string_table.h"
#include "ui/component_texts.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

std::string ReadAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteAll(const std::string& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return bool(out);
}

std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: string_tables <src folder> <lang folder>\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  using namespace qv;
  const std::string src = argv[1], lang = argv[2];
  const std::string code_path = lang + "/in_code.tsv", comps_path = lang + "/in_comps.tsv";

  Tin_code_strings old_code;
  Tin_comps_strings old_comps;
  ReadInCodeTable(ReadAll(code_path), old_code);
  ReadInCompsTable(ReadAll(comps_path), old_comps);
  int revision = 0;
  for (int i = 0; i < old_code.Count(); ++i)
    revision = std::max(revision, old_code[i].revision);
  for (int i = 0; i < old_comps.Count(); ++i)
    revision = std::max(revision, old_comps[i].revision);
  const int next = revision + 1;
  bool changed = false;

  Tin_code_strings code;
  // Texts a widget shows without a translation: no table helps them; the code must change.
  std::vector<tools::TScannedText> shown_raw;
  for (const auto& t : tools::ScanSourceTexts(src)) {
    if (t.untranslated) {
      shown_raw.push_back(t);
      continue;
    }
    auto& e = code.Find_or_add(t.text);
    e.tag = t.tag;
    const Tin_code_string* old = old_code.Find(t.text);
    e.revision = old ? old->revision : next;
    changed = changed || !old || old->tag != t.tag;
  }
  // Texts kept in tables of records, listed by hand.
  {
    std::istringstream extras(ReadAll(lang + "/extra_texts.tsv"));
    for (std::string line; std::getline(extras, line);) {
      std::size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::string text = UnescapeTableField(line.substr(tab + 1));
      bool found = false;
      auto& e = code.Find_or_add(text, &found);
      if (found) continue;
      e.tag = line.substr(0, tab);
      const Tin_code_string* old = old_code.Find(text);
      e.revision = old ? old->revision : next;
      changed = changed || !old;
    }
  }
  changed = changed || code.Count() != old_code.Count();

  // The texts of the windows, bound the way the program binds them: every entry starts
  // unused, the walk takes the ones still there (a changed text becomes the new English
  // text at the next revision, a new one is added) and the unused ones go.
  TLocaliser loc;
  loc.prop_list.SetProgramProps();
  for (const auto& path : Lines(ReadAll(lang + "/excluded.txt")))
    loc.prop_list.excluded.Add(path);
  TComponentTexts access(loc);
  loc.components = &access;
  loc.revision = next;
  loc.in_comps = old_comps;
  loc.in_comps.Set_obsolete(true);
  tools::ForEachProgramWindow([&](QWidget& window) { loc.parse_components(&window, true, true); });
  loc.in_comps.remove_obsolete();
  const Tin_comps_strings& comps = loc.in_comps;
  for (int i = 0; i < comps.Count(); ++i)
    changed = changed || comps[i].revision == next;
  changed = changed || comps.Count() != old_comps.Count();

  if (changed) {
    if (!WriteAll(code_path, WriteInCodeTable(code)) || !WriteAll(comps_path, WriteInCompsTable(comps))) {
      std::fprintf(stderr, "the tables could not be written\n");
      return 1;
    }
  }
  std::printf("%d texts of code, %d texts of windows%s\n", code.Count(), comps.Count(),
              changed ? "" : " (unchanged)");

  // The French translation's gaps.
  // A translation line holds a tab; any other line is a note (a text may begin with '#').
  std::set<std::string> french;
  std::istringstream in(ReadAll(lang + "/French.tsv"));
  for (std::string line; std::getline(in, line);)
    if (line.find('\t') != std::string::npos)
      french.insert(UnescapeTableField(line.substr(0, line.find('\t'))));
  std::set<std::string> missing;
  for (int i = 0; i < code.Count(); ++i)
    if (!french.count(code[i].original)) missing.insert(code[i].original);
  for (int i = 0; i < comps.Count(); ++i)
    if (!french.count(comps[i].original)) missing.insert(comps[i].original);
  for (const auto& m : missing)
    std::printf("untranslated\t%s\n", EscapeTableField(m).c_str());
  for (const auto& t : shown_raw)
    std::printf("untranslated\t%s\tshown without translation at %s\n", EscapeTableField(t.text).c_str(),
                t.where.c_str());
  return 0;
}
