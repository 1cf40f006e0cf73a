// Every file the program writes goes through platform/file_replace (or, inside a held output
// folder, platform/folder_handle). This scan of the sources finds any other way of opening a
// file for writing, so that a new one is seen when it is added rather than when a planted
// link is followed.
#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

// The files that are the safe path itself.
const std::set<std::string> kAllowed = {
    "src/platform/file_replace.cpp",  // new files, replacement by rename, appends
    "src/platform/folder_handle.cpp", // writes relative to a held output folder's descriptor
};

// Whether the character at i follows the digits of a number.
bool InNumber(const std::string& text, std::size_t i)
{
  std::size_t start = i;
  while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '\''))
    --start;
  return start < i && std::isdigit(static_cast<unsigned char>(text[start]));
}

// The text with comments and preprocessor lines blanked (line ends kept, so positions keep
// their line), and string literals reduced to the letters an fopen mode may hold.
std::string CodeOnly(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  enum
  {
    Code,
    Line,
    Block,
    String,
    Char,
    Raw
  } state = Code;
  std::string raw_end;
  bool line_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\n') {
      if (state == Line) state = Code;
      out += '\n';
      line_start = true;
      continue;
    }
    switch (state) {
    case Code:
      if (line_start && c == '#') {
        state = Line; // a preprocessor line: an #include <fstream> opens nothing
        out += ' ';
      } else if (c == '/' && next == '/') {
        state = Line;
        out += ' ';
      } else if (c == '/' && next == '*') {
        state = Block;
        out += "  ";
        ++i;
      } else if (c == 'R' && next == '"') {
        const std::size_t open = text.find('(', i + 2);
        raw_end = ")" + text.substr(i + 2, open - i - 2) + "\"";
        state = Raw;
        out += "\"";
        i = open;
      } else if (c == '"') {
        state = String;
        out += c;
      } else if (c == '\'' && !InNumber(text, i)) { // 1'000'000 is a number
        state = Char;
        out += c;
      } else {
        out += c;
      }
      break;
    case Line:
      out += ' ';
      break;
    case Block:
      if (c == '*' && next == '/') {
        state = Code;
        ++i;
        out += ' ';
      }
      out += ' ';
      break;
    case String:
    case Char:
      if (c == '\\') {
        ++i;
      } else if ((state == String && c == '"') || (state == Char && c == '\'')) {
        state = Code;
        out += c;
      } else if (std::string_view("rwab+xe").find(c) != std::string_view::npos) {
        out += c;
      }
      break;
    case Raw:
      if (text.compare(i, raw_end.size(), raw_end) == 0) {
        state = Code;
        out += '"';
        i += raw_end.size() - 1;
      }
      break;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) line_start = false;
  }
  return out;
}

// The text of the call's arguments from the '(' at open, to its matching ')'.
std::string Arguments(const std::string& code, std::size_t open)
{
  int depth = 0;
  for (std::size_t i = open; i < code.size(); ++i) {
    if (code[i] == '(') ++depth;
    if (code[i] == ')' && --depth == 0) return code.substr(open + 1, i - open - 1);
  }
  return code.substr(open + 1);
}

// Patterns are compiled once: the scan reads every source of the program.
const std::regex& Compiled(const char* pattern)
{
  static std::map<std::string, std::regex> compiled;
  auto it = compiled.find(pattern);
  if (it == compiled.end()) it = compiled.emplace(pattern, std::regex(pattern)).first;
  return it->second;
}

bool Mentions(const std::string& text, const char* pattern)
{
  return std::regex_search(text, Compiled(pattern));
}

struct Finding
{
  int line;
  std::string what;
};

// Every open for writing in code that does not go through the safe path.
std::vector<Finding> WritesIn(const std::string& text)
{
  const std::string code = CodeOnly(text);
  struct Kind
  {
    const char* pattern;
    const char* what;
    // Given the call's arguments, whether it writes; null when the name alone tells.
    bool (*writes)(const std::string& args);
  };
  static const Kind kinds[] = {
      {R"(\b(basic_)?o?fstream\b)", "an output file stream", nullptr},
      {R"((^|[^\w.>:])(std::)?(fopen|fopen64|freopen)\s*\()", "fopen for writing",
       [](const std::string& args) {
         // The mode is the last string literal; one held in a variable counts as a write.
         const std::size_t end = args.rfind('"');
         if (end == std::string::npos || end == 0) return true;
         const std::size_t begin = args.rfind('"', end - 1);
         const std::string mode = args.substr(begin + 1, end - begin - 1);
         return mode.find_first_of("wa+") != std::string::npos;
       }},
      {R"((^|[^\w.>:])::(open|open64|openat|openat2)\s*\()", "open(2) for writing",
       [](const std::string& args) {
         // Flags held in a variable count as a write unless they are read-only by their name.
         return Mentions(args, R"(\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND)\b)") ||
                !Mentions(args, R"(\bO_(RDONLY|PATH|DIRECTORY)\b)");
       }},
      // Unqualified, the name is also that of members and declarations: the flags tell.
      {R"((^|[^\w.>:])(open|open64|openat|openat2)\s*\()", "open(2) for writing",
       [](const std::string& args) { return Mentions(args, R"(\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND)\b)"); }},
      {R"((^|[^\w.>:])creat\s*\()", "creat(2)", nullptr},
      {R"(\b(QIODevice|QIODeviceBase|QFile)::(WriteOnly|ReadWrite|Append|Truncate)\b)",
       "a QFile opened for writing", nullptr},
      {R"(\bQSaveFile\b)", "QSaveFile", nullptr},
      {R"(\bavio_open2?\s*\()", "avio_open for writing",
       [](const std::string& args) {
         return !Mentions(args, R"(\bAVIO_FLAG_READ\s*[,)]|\bAVIO_FLAG_READ\s*$)");
       }},
      {R"(\bcopy_file\s*\()", "std::filesystem::copy_file", nullptr},
  };
  std::vector<Finding> found;
  for (const Kind& kind : kinds) {
    const std::regex& re = Compiled(kind.pattern);
    for (auto it = std::sregex_iterator(code.begin(), code.end(), re); it != std::sregex_iterator(); ++it) {
      const std::size_t at = static_cast<std::size_t>(it->position());
      const std::size_t end = at + static_cast<std::size_t>(it->length());
      if (kind.writes && !kind.writes(Arguments(code, end - 1))) continue;
      const int line =
          1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<long>(at), '\n')) +
          (code[at] == '\n' ? 1 : 0);
      found.push_back({line, kind.what});
    }
  }
  return found;
}

TEST(WritePaths, TheScanFindsEachWayOfOpeningForWriting)
{
  struct Case
  {
    const char* code;
    bool writes;
  };
  const Case cases[] = {
      {"std::ofstream out(path, std::ios::binary);", true},
      {"std::fstream f(path);", true},
      {"  std::ofstream stats;\n  stats.open(p);", true},
      {"std::ifstream in(path, std::ios::binary);", false},
      {"#include <fstream>\nstd::ifstream in(p);", false},
      {"// std::ofstream out(path);", false},
      {"/* a std::ofstream\n   was here */ int x = 0;", false},
      {"const char* s = \"std::ofstream out\";", false},
      {"FILE* f = std::fopen(path.c_str(), \"wb\");", true},
      {"FILE* f = fopen(path.c_str(), \"a\");", true},
      {"FILE* f = fopen(path.c_str(), \"r+\");", true},
      {"FILE* f = fopen(path.c_str(), mode);", true},
      {"FILE* f = std::fopen(path.c_str(), \"rb\");", false},
      {"int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);", true},
      {"int fd = ::open(p.c_str(),\n               O_RDWR);", true},
      {"int fd = ::openat(dir, name.c_str(), O_WRONLY | O_APPEND);", true},
      {"int fd = open(p, O_CREAT | O_EXCL, 0600);", true},
      {"int fd = ::open(p.c_str(), flags | O_CLOEXEC, mode);", true},
      {"int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);", false},
      {"int fd = ::openat(dir, \".\", O_RDONLY | O_DIRECTORY);", false},
      {"bool TOut::open(int rate, int channels, int bits);", false},
      {"if (!source->open()) return;", false},
      {"int fd = creat(p.c_str(), 0644);", true},
      {"file.open(QIODevice::WriteOnly | QIODevice::Text);", true},
      {"file.open(QFile::Append);", true},
      {"QSaveFile save(name);", true},
      {"file.open(QIODevice::ReadOnly);", false},
      {"avio_open(&ctx->pb, name, AVIO_FLAG_WRITE);", true},
      {"avio_open2(&pb, name, AVIO_FLAG_READ, nullptr, nullptr);", false},
      {"std::filesystem::copy_file(a, b, ec);", true},
      {"const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);", false},
      {"const int fd = OpenNoFollow(path, O_WRONLY | O_APPEND);", false},
      {"const int fd = CreateNewFile(path, 0600, O_RDWR);", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(!WritesIn(c.code).empty(), c.writes);
  }
}

TEST(WritePaths, FindingsNameTheirLine)
{
  const auto found =
      WritesIn("#include <cstdio>\n\n// fopen(p, \"w\")\nint x;\nauto* f =\n  fopen(p, \"w\");\n");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line, 6);
}

// "<file>:<line>: <what>" for every write under root/src outside the allowed files; files
// receives the number of sources read.
std::vector<std::string> ScanSources(const fs::path& root, int& files)
{
  std::vector<std::string> found;
  files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    ++files;
    if (kAllowed.count(relative)) continue;
    for (const Finding& f : WritesIn(test::ReadFile(entry.path())))
      found.push_back(relative + ":" + std::to_string(f.line) + ": " + f.what);
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(WritePaths, TheScanOfATreeSkipsOnlyTheSafePath)
{
  const fs::path root = test::TestFolder();
  fs::create_directories(root / "src/platform");
  fs::create_directories(root / "src/project");
  const char* write = "bool Save(const std::string& p)\n{\n  std::ofstream f(p);\n  return bool(f);\n}\n";
  std::ofstream(root / "src/platform/file_replace.cpp") << write;
  std::ofstream(root / "src/project/store.cpp") << write;
  std::ofstream(root / "src/project/store.txt") << write;
  std::ofstream(root / "src/project/load.h") << "std::ifstream in(p);\n";
  int files = 0;
  EXPECT_EQ(ScanSources(root, files),
            std::vector<std::string>{"src/project/store.cpp:3: an output file stream"});
  EXPECT_EQ(files, 3);
}

TEST(WritePaths, EveryWriteOfTheProgramGoesThroughTheSafePath)
{
  int files = 0;
  for (const std::string& found : ScanSources(QV_SOURCE_DIR, files))
    ADD_FAILURE()
        << found
        << " outside platform/file_replace (new files with O_EXCL|O_NOFOLLOW, replacement by rename, "
           "appends with O_NOFOLLOW)";
  EXPECT_GT(files, 100) << "the sources are not under " << QV_SOURCE_DIR;
}

} // namespace
} // namespace qv
