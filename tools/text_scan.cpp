#include "text_scan.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace qv::tools {

namespace {

enum class Kind
{
  Ident,
  String,
  Punct,
};

struct Token
{
  Kind kind;
  std::string text; // an identifier, the decoded literal, or one punctuation character
  int line;
};

void AppendCodePoint(std::string& out, unsigned cp)
{
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Tokens of a C++ source with comments and preprocessor lines left out; adjacent string
// literals are joined as the compiler joins them.
std::vector<Token> Tokenise(const std::string& src)
{
  std::vector<Token> out;
  int line = 1;
  std::size_t i = 0, n = src.size();
  bool line_start = true;
  while (i < n) {
    char c = src[i];
    if (c == '\n') {
      ++line, ++i, line_start = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (line_start && c == '#') {
      while (i < n && src[i] != '\n') {
        if (src[i] == '\\' && i + 1 < n && src[i + 1] == '\n') ++line, ++i;
        ++i;
      }
      continue;
    }
    line_start = false;
    if (c == '/' && i + 1 < n && src[i + 1] == '/') {
      while (i < n && src[i] != '\n')
        ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && src[i + 1] == '*') {
      i += 2;
      while (i + 1 < n && !(src[i] == '*' && src[i + 1] == '/')) {
        if (src[i] == '\n') ++line;
        ++i;
      }
      i += 2;
      continue;
    }
    if (c == 'R' && i + 1 < n && src[i + 1] == '"') {
      std::size_t open = src.find('(', i + 2);
      std::string delim = ")" + src.substr(i + 2, open - i - 2) + "\"";
      std::size_t close = src.find(delim, open);
      std::string body = src.substr(open + 1, close - open - 1);
      line += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
      out.push_back({Kind::String, body, line});
      i = close + delim.size();
      continue;
    }
    if (c == '"') {
      std::string text;
      ++i;
      while (i < n && src[i] != '"') {
        char d = src[i++];
        if (d != '\\') {
          text += d;
          continue;
        }
        char e = src[i++];
        switch (e) {
        case 'n':
          text += '\n';
          break;
        case 't':
          text += '\t';
          break;
        case 'r':
          text += '\r';
          break;
        case '0':
          text += '\0';
          break;
        case 'x': {
          unsigned v = 0;
          while (i < n && std::isxdigit(static_cast<unsigned char>(src[i])))
            v = v * 16 + static_cast<unsigned>(std::stoi(std::string(1, src[i++]), nullptr, 16));
          text += static_cast<char>(v);
          break;
        }
        case 'u': {
          AppendCodePoint(text, static_cast<unsigned>(std::stoul(src.substr(i, 4), nullptr, 16)));
          i += 4;
          break;
        }
        default:
          text += e;
        }
      }
      ++i;
      out.push_back({Kind::String, text, line});
      continue;
    }
    if (c == '\'') {
      ++i;
      while (i < n && src[i] != '\'') {
        if (src[i] == '\\') ++i;
        ++i;
      }
      ++i;
      out.push_back({Kind::Punct, "'", line});
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t b = i;
      while (i < n && (std::isalnum(static_cast<unsigned char>(src[i])) || src[i] == '_'))
        ++i;
      out.push_back({Kind::Ident, src.substr(b, i - b), line});
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < n && (std::isalnum(static_cast<unsigned char>(src[i])) || src[i] == '.' || src[i] == '\''))
        ++i;
      out.push_back({Kind::Punct, "0", line});
      continue;
    }
    out.push_back({Kind::Punct, std::string(1, c), line});
    ++i;
  }
  // Adjacent literals form one.
  std::vector<Token> joined;
  for (auto& t : out) {
    if (t.kind == Kind::String && !joined.empty() && joined.back().kind == Kind::String)
      joined.back().text += t.text;
    else
      joined.push_back(std::move(t));
  }
  return joined;
}

// The arguments of the call whose '(' is at open: token ranges [begin, end).
std::vector<std::pair<std::size_t, std::size_t>> Arguments(const std::vector<Token>& t, std::size_t open,
                                                           std::size_t* close_out = nullptr)
{
  std::vector<std::pair<std::size_t, std::size_t>> args;
  int depth = 0;
  std::size_t start = open + 1;
  for (std::size_t i = open; i < t.size(); ++i) {
    if (t[i].kind != Kind::Punct) continue;
    const std::string& p = t[i].text;
    if (p == "(" || p == "[" || p == "{") {
      ++depth;
    } else if (p == ")" || p == "]" || p == "}") {
      if (--depth == 0) {
        if (i > start) args.emplace_back(start, i);
        if (close_out) *close_out = i;
        return args;
      }
    } else if (p == "," && depth == 1) {
      args.emplace_back(start, i);
      start = i + 1;
    }
  }
  return args;
}

struct SourceFile
{
  std::string path;
  std::string module;
  std::vector<Token> tokens;
};

// A function that hands its parameter number index on to a translating call.
struct Forwarder
{
  std::string name;
  std::size_t index;
  bool log;
  std::string file; // "" for the program-wide calls
};

bool IsLogCall(const std::string& name)
{
  return name == "LogAdd" || name == "LogAddFmt" || name == "LogAddBoolean" || name == "LogAddText" ||
         name == "AddLog";
}

// The calls that put a text in front of the user as it is given: a widget's text, hint,
// title or list items.
bool IsShowCall(const std::string& name)
{
  static const std::set<std::string> names = {
      "setToolTip",  "setText",      "setWindowTitle", "addItem",  "addItems",           "insertItem",
      "insertItems", "setItemText",  "setTabText",     "setTitle", "setPlaceholderText", "setStatusTip",
      "showMessage", "setWhatsThis", "setLabelText",   "showText"};
  return names.count(name) > 0;
}

// Whether a literal reads as words to a user: markup and placeholders aside, a capitalised
// word, or words in a phrase. A run of letters in mixed case (an identifier, a font sample)
// makes it no text for a user at all.
bool ReadsAsWords(const std::string& text)
{
  std::string plain;
  bool tag = false;
  for (char c : text) {
    if (c == '<') tag = true;
    plain += tag ? ' ' : c;
    if (c == '>') tag = false;
  }
  auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  int words = 0;
  bool capital = false;
  for (std::size_t i = 0; i < plain.size();) {
    if (!letter(plain[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < plain.size() && letter(plain[end]))
      ++end;
    const bool placeholder = i > 0 && (plain[i - 1] == '%' || plain[i - 1] == '\\' || plain[i - 1] == '&');
    const std::string run = plain.substr(i, end - i);
    i = end;
    if (placeholder || run.size() < 2) continue;
    int upper = 0;
    for (char c : run)
      upper += std::isupper(static_cast<unsigned char>(c)) ? 1 : 0;
    if (upper == int(run.size())) continue; // an abbreviation
    if (upper > 1 || (upper == 1 && !std::isupper(static_cast<unsigned char>(run[0])))) return false;
    ++words;
    capital = capital || upper == 1;
  }
  return capital || (words >= 2 && plain.find(' ') != std::string::npos);
}

// A function's body: its file and token range.
struct Definition
{
  std::size_t file;
  std::size_t begin, end; // the body's '{' and '}'
};

// Every function body of the files by the function's name.
std::multimap<std::string, Definition> Definitions(const std::vector<SourceFile>& files)
{
  std::multimap<std::string, Definition> out;
  for (std::size_t fi = 0; fi < files.size(); ++fi) {
    const auto& t = files[fi].tokens;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
      if (t[i].kind != Kind::Ident || t[i + 1].text != "(") continue;
      std::size_t close = 0;
      Arguments(t, i + 1, &close);
      if (close == 0 || close + 1 >= t.size()) continue;
      std::size_t body = close + 1;
      while (body < t.size() && t[body].kind == Kind::Ident &&
             (t[body].text == "const" || t[body].text == "override" || t[body].text == "noexcept"))
        ++body;
      if (body >= t.size() || t[body].text != "{") continue;
      std::size_t end = 0;
      Arguments(t, body, &end);
      if (end == 0) continue;
      out.emplace(t[i].text, Definition{fi, body, end});
      i = body;
    }
  }
  return out;
}

// The functions of the program whose results a file hands to translation: called inside a
// translating call (Tr(Hint(kind).c_str())), or looped over with the loop's variable
// translated (for (item : Items()) add(Tr(item))).
template <class Forwarded>
std::set<std::string> TranslatedResults(const SourceFile& f, const Forwarded& forwarded)
{
  std::set<std::string> out;
  const auto& t = f.tokens;
  // The tokens of the argument a translating call translates, when the call at i is one.
  auto translated_argument = [&](std::size_t i) -> std::pair<std::size_t, std::size_t> {
    const int index = forwarded(t[i].text, f.path);
    if (index < 0) return {0, 0};
    const auto args = Arguments(t, i + 1);
    return std::size_t(index) < args.size() ? args[std::size_t(index)]
                                            : std::pair<std::size_t, std::size_t>{0, 0};
  };
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i].kind != Kind::Ident || t[i + 1].text != "(") continue;
    if (auto [b, e] = translated_argument(i); e > b) {
      for (std::size_t k = b; k + 1 < e; ++k)
        if (t[k].kind == Kind::Ident && t[k + 1].text == "(" && forwarded(t[k].text, f.path) < 0)
          out.insert(t[k].text);
      continue;
    }
    if (t[i].text != "for") continue;
    std::size_t close = i + 1;
    Arguments(t, i + 1, &close);
    std::size_t colon = i + 2;
    while (colon < close && !(t[colon].text == ":" && t[colon + 1].text != ":" && t[colon - 1].text != ":"))
      ++colon;
    if (colon >= close || t[colon - 1].kind != Kind::Ident) continue;
    const std::string& variable = t[colon - 1].text;
    std::string source;
    for (std::size_t k = colon + 1; k + 1 < close && source.empty(); ++k)
      if (t[k].kind == Kind::Ident && t[k + 1].text == "(") source = t[k].text;
    if (source.empty() || close + 1 >= t.size()) continue;
    std::size_t end = close + 1;
    if (t[end].text == "{")
      Arguments(t, end, &end);
    else
      while (end < t.size() && t[end].text != ";")
        ++end;
    for (std::size_t k = close + 1; k + 1 < end; ++k) {
      if (t[k].kind != Kind::Ident || t[k + 1].text != "(") continue;
      auto [b, e] = translated_argument(k);
      for (std::size_t a = b; a < e; ++a)
        if (t[a].kind == Kind::Ident && t[a].text == variable) out.insert(source);
    }
  }
  return out;
}

// One scan of the program's sources: each step below adds what it finds to the texts.
class TextScanner
{
public:
  explicit TextScanner(const std::string& src_root)
  {
    ReadFiles(src_root);
    CollectConstants();
    FindForwarders();
  }

  std::vector<TScannedText> Scan()
  {
    TakeTranslatedCalls();
    definitions_ = Definitions(files_);
    TakeTextFunctions();
    TakeShownTexts();
    TakeBuiltTexts();
    return std::move(out_);
  }

private:
  std::vector<SourceFile> files_;
  std::map<std::string, std::vector<std::string>> constants_;
  // Qt's tr() goes through the same tables (the program installs a translator over them).
  std::vector<Forwarder> forwarders_ = {
      {"LocalisedText", 0, false, ""}, {"tr", 0, false, ""}, {"QT_TR_NOOP", 0, false, ""}};
  std::multimap<std::string, Definition> definitions_;
  std::set<std::string> text_functions_;
  std::vector<TScannedText> out_;
  std::set<std::string> seen_;

  void ReadFiles(const std::string& src_root)
  {
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(src_root)) {
      const auto ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) paths.push_back(e.path().string());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string rel = std::filesystem::relative(p, src_root).string();
      files_.push_back({rel, rel.substr(0, rel.find('/')), Tokenise(src)});
    }
  }

  // A name counts in its own file; a program-wide constant (kName) everywhere.
  static std::string Scoped(const std::string& file, const std::string& name)
  {
    const bool global =
        name.size() > 1 && name[0] == 'k' && std::isupper(static_cast<unsigned char>(name[1]));
    return global ? name : file + "\n" + name;
  }

  // Named constants and lists: name = "text", name[] = "text", name = {"a", "b"}, name{"a"},
  // and name = other (the other's texts).
  void CollectConstants()
  {
    std::vector<std::pair<std::string, std::string>> aliases;
    for (const auto& f : files_)
      for (std::size_t i = 0; i + 2 < f.tokens.size(); ++i)
        if (f.tokens[i].kind == Kind::Ident) CollectConstantAt(f, i, aliases);
    for (const auto& [name, other] : aliases) {
      auto it = constants_.find(other);
      if (it == constants_.end()) continue;
      std::vector<std::string> more = it->second;
      auto& into = constants_[name];
      into.insert(into.end(), more.begin(), more.end());
    }
  }

  void CollectConstantAt(const SourceFile& f, std::size_t i,
                         std::vector<std::pair<std::string, std::string>>& aliases)
  {
    const auto& t = f.tokens;
    const std::string name = Scoped(f.path, t[i].text);
    std::size_t j = i + 1;
    if (t[j].text == "[" && j + 1 < t.size() && t[j + 1].text == "]") j += 2;
    if (j + 1 < t.size() && t[j].text == "=" && t[j + 1].kind == Kind::String &&
        (j + 2 >= t.size() || t[j + 2].text == ";" || t[j + 2].text == ","))
      constants_[name].push_back(t[j + 1].text);
    if (j + 2 < t.size() && t[j].text == "=" && t[j + 1].kind == Kind::Ident && t[j + 2].text == ";")
      aliases.emplace_back(name, Scoped(f.path, t[j + 1].text));
    std::size_t open = t[j].text == "{"                                                 ? j
                       : (t[j].text == "=" && j + 1 < t.size() && t[j + 1].text == "{") ? j + 1
                                                                                        : 0;
    if (!open || open + 1 >= t.size() || t[open + 1].kind != Kind::String) return;
    std::vector<std::string> list;
    std::size_t k = open + 1;
    for (; k + 1 < t.size() && t[k].kind == Kind::String; k += 2) {
      list.push_back(t[k].text);
      if (t[k + 1].text != ",") break;
    }
    if (k + 1 < t.size() && t[k + 1].text == "}")
      for (auto& text : list)
        constants_[name].push_back(std::move(text));
  }

  const Forwarder* FindForwarder(const std::string& name, const std::string& file) const
  {
    for (const auto& fw : forwarders_)
      if (fw.name == name && (fw.file.empty() || fw.file == file)) return &fw;
    return nullptr;
  }

  bool Translating(const std::string& name, const std::string& file) const
  {
    return IsLogCall(name) || FindForwarder(name, file) != nullptr;
  }

  // Functions that pass a parameter on, found until no new one turns up.
  void FindForwarders()
  {
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& f : files_) {
        const auto& t = f.tokens;
        for (std::size_t i = 0; i + 1 < t.size(); ++i) {
          // A definition: name ( params ) [const] { body }
          if (t[i].kind != Kind::Ident || t[i + 1].text != "(") continue;
          std::size_t close = 0;
          auto params = Arguments(t, i + 1, &close);
          if (close == 0 || close + 1 >= t.size()) continue;
          std::size_t body = close + 1;
          while (body < t.size() && t[body].kind == Kind::Ident &&
                 (t[body].text == "const" || t[body].text == "override"))
            ++body;
          if (body >= t.size() || t[body].text != "{") continue;
          std::vector<std::string> names;
          for (auto [b, e] : params)
            names.push_back(e > b && t[e - 1].kind == Kind::Ident ? t[e - 1].text : std::string());
          grew = FindForwardersIn(f, i, body, names) || grew;
          i = body;
        }
      }
    }
  }

  // Whether the function defined at i, with its body at body, hands a parameter on to a
  // translating call; it is added to the forwarders when it does.
  bool FindForwardersIn(const SourceFile& f, std::size_t i, std::size_t body,
                        const std::vector<std::string>& names)
  {
    const auto& t = f.tokens;
    bool grew = false;
    std::size_t end = 0;
    Arguments(t, body, &end);
    for (std::size_t k = body; k + 1 < end; ++k) {
      if (t[k].kind != Kind::Ident || t[k + 1].text != "(") continue;
      const bool log = IsLogCall(t[k].text);
      const Forwarder* fw = log ? nullptr : FindForwarder(t[k].text, f.path);
      if (!log && !fw) continue;
      // Copied: a forwarder added below may move the list fw points into.
      const std::size_t index = fw ? fw->index : 0;
      const bool forwards_log = log || fw->log;
      auto args = Arguments(t, k + 1);
      for (std::size_t a = 0; a < args.size(); ++a) {
        if (!log && a != index) continue;
        auto [b, e] = args[a];
        if (e != b + 1 || t[b].kind != Kind::Ident) continue;
        for (std::size_t p = 0; p < names.size(); ++p) {
          if (names[p] != t[b].text || t[i].text == t[k].text) continue;
          if (FindForwarder(t[i].text, f.path)) continue;
          // A helper in one file stays in that file; a public one (defined in a header) is
          // used everywhere.
          const bool header = f.path.size() > 2 && f.path.compare(f.path.size() - 2, 2, ".h") == 0;
          forwarders_.push_back({t[i].text, p, forwards_log, header ? std::string() : f.path});
          grew = true;
        }
      }
    }
    return grew;
  }

  void Take(const std::string& text, const std::string& tag, const SourceFile& f, int line)
  {
    if (text.empty() || !seen_.insert(text).second) return;
    out_.push_back({text, tag, f.path + ":" + std::to_string(line)});
  }

  // The texts handed to a translating call: literals and named constants.
  void TakeTranslatedCalls()
  {
    for (const auto& f : files_) {
      const auto& t = f.tokens;
      for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i].kind != Kind::Ident || t[i + 1].text != "(") continue;
        // Skip the definitions and declarations of the translating calls themselves.
        if (i > 0 && (t[i - 1].kind == Kind::Ident && t[i - 1].text != "return" && t[i - 1].text != "else"))
          continue;
        TakeTranslatedCall(f, i);
      }
    }
  }

  void TakeTranslatedCall(const SourceFile& f, std::size_t i)
  {
    const auto& t = f.tokens;
    const bool log = IsLogCall(t[i].text);
    const Forwarder* fw = log ? nullptr : FindForwarder(t[i].text, f.path);
    if (!log && !fw) return;
    auto args = Arguments(t, i + 1);
    const std::string tag = log || fw->log ? "log" : f.module;
    for (std::size_t a = 0; a < args.size(); ++a) {
      auto [b, e] = args[a];
      if (log) {
        // The log's text is its first literal argument.
        if (t[b].kind != Kind::String) continue;
        Take(t[b].text, tag, f, t[b].line);
        break;
      }
      if (a != fw->index) continue;
      for (std::size_t k = b; k < e; ++k) {
        if (t[k].kind == Kind::String) Take(t[k].text, tag, f, t[k].line);
        // A named text, or an item of a named list (list[i]).
        if (t[k].kind == Kind::Ident && k == b && (e == b + 1 || (k + 1 < e && t[k + 1].text == "["))) {
          auto c = constants_.find(Scoped(f.path, t[k].text));
          if (c != constants_.end())
            for (const auto& text : c->second)
              Take(text, tag, f, t[k].line);
        }
      }
    }
  }

  // The bodies a call of name in file may run: the file's own function of that name, or any.
  std::vector<Definition> Bodies(const std::string& name, std::size_t file) const
  {
    std::vector<Definition> own, any;
    auto range = definitions_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
      (it->second.file == file ? own : any).push_back(it->second);
    return own.empty() ? any : own;
  }

  // The literals of a body that reach the user as words, less those it translates itself.
  void LooseTexts(const Definition& d, const std::function<void(const Token&)>& visit) const
  {
    const SourceFile& f = files_[d.file];
    const auto& t = f.tokens;
    for (std::size_t k = d.begin; k < d.end; ++k) {
      if (t[k].kind == Kind::Ident && k + 1 < d.end && t[k + 1].text == "(" &&
          Translating(t[k].text, f.path)) {
        std::size_t close = k + 1;
        Arguments(t, k + 1, &close);
        k = std::max(k, close);
        continue;
      }
      if (t[k].kind == Kind::String && ReadsAsWords(t[k].text)) visit(t[k]);
    }
  }

  // Functions whose results are translated where they are used: every text they hold is one.
  void TakeTextFunctions()
  {
    auto forwarded = [&](const std::string& name, const std::string& file) {
      const Forwarder* fw = FindForwarder(name, file);
      return fw ? int(fw->index) : -1;
    };
    for (std::size_t fi = 0; fi < files_.size(); ++fi)
      for (const auto& name : TranslatedResults(files_[fi], forwarded))
        for (const Definition& d : Bodies(name, fi))
          LooseTexts(d, [&](const Token& text) {
            Take(text.text, files_[d.file].module, files_[d.file], text.line);
            text_functions_.insert(name);
          });
  }

  // Texts shown as they are, written in the call or built by the function called there.
  void TakeShownTexts()
  {
    for (std::size_t fi = 0; fi < files_.size(); ++fi) {
      const auto& t = files_[fi].tokens;
      for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i].kind == Kind::Ident && t[i + 1].text == "(" && IsShowCall(t[i].text)) TakeShownCall(fi, i);
    }
  }

  // Texts built from a format written in the call (snprintf, Format): the result is no text
  // of the tables, so a log or a window that gets it shows it untranslated. A format that
  // reads as words must be translated before it is filled in.
  void TakeBuiltTexts()
  {
    static const std::map<std::string, std::size_t> format_index = {{"snprintf", 2},      {"sprintf", 1},
                                                                    {"Format", 0},        {"SafeFormat", 0},
                                                                    {"NeutralFormat", 0}, {"format", 0}};
    for (const auto& f : files_) {
      const auto& t = f.tokens;
      for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i].kind != Kind::Ident || t[i + 1].text != "(") continue;
        const auto it = format_index.find(t[i].text);
        if (it == format_index.end()) continue;
        const auto args = Arguments(t, i + 1);
        if (it->second >= args.size()) continue;
        const auto [b, e] = args[it->second];
        if (e != b + 1 || t[b].kind != Kind::String || !ReadsAsWords(t[b].text) || seen_.count(t[b].text))
          continue;
        // Names and options joined into one word ("VTS_%02d_0", "start_frame=%d") are no sentence.
        if (t[b].text.find_first_of("_=") != std::string::npos) continue;
        Take(t[b].text, f.module, f, t[b].line);
        out_.back().untranslated = true;
      }
    }
  }

  void TakeShownCall(std::size_t fi, std::size_t i)
  {
    const SourceFile& f = files_[fi];
    const auto& t = f.tokens;
    std::size_t close = i + 1;
    Arguments(t, i + 1, &close);
    auto shown = [&](const Token& text, const SourceFile& in) {
      if (seen_.count(text.text)) return;
      Take(text.text, in.module, in, text.line);
      out_.back().untranslated = true;
    };
    for (std::size_t k = i + 2; k < close; ++k) {
      if (t[k].kind == Kind::Ident && t[k + 1].text == "(") {
        if (Translating(t[k].text, f.path)) {
          std::size_t end = k + 1;
          Arguments(t, k + 1, &end);
          k = end;
          continue;
        }
        if (!text_functions_.count(t[k].text))
          for (const Definition& d : Bodies(t[k].text, fi))
            LooseTexts(d, [&](const Token& text) { shown(text, files_[d.file]); });
      }
      if (t[k].kind == Kind::String && ReadsAsWords(t[k].text)) shown(t[k], f);
    }
  }
};

} // namespace

std::vector<TScannedText> ScanSourceTexts(const std::string& src_root)
{
  return TextScanner(src_root).Scan();
}

} // namespace qv::tools
