/*
 * Exercises the readers that turn SubRip and brace-framed subtitle text into timed frames, along
 * with the helpers that parse times and decode text. The input goes into the reader first, as
 * bytes in Memory_Stream or a path in file_name, and a stream entry is added beforehand where a
 * test needs one. Load then fills the frame list the reader was given, and the tests flatten that
 * list into plain values they can compare. Tables with exact results cover the known rules, while
 * a seeded random run checks properties that must hold for malformed input.
 */
#include "subtitles/opensub_file.h"
#include "subtitles/srt_file.h"
#include "subtitles/text_codepage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

namespace qv {
namespace {

// One frame reduced to its start and duration in milliseconds and its text, so whole lists can be
// compared in one expectation.
struct Ev
{
  std::int64_t from, dur;
  std::string text;
};

// Copies times and rendered text by value, so the result stays usable after the frame list is
// gone; LoadFile relies on this when it returns from its local list.
std::vector<Ev> Events(const TSubtitleFrameList& fl)
{
  std::vector<Ev> out;
  for (int i = 0; i < fl.Count(); ++i) {
    std::string t;
    fl.frame(i)->RenderText(t);
    out.push_back({fl.frame(i)->FromMs, fl.frame(i)->DurationMs, t});
  }
  return out;
}

// Loads SubRip text from memory, as embedded tracks are read.
struct SrtRun
{
  // With build false the reader gets a null list and can only count, so fl stays empty. The bytes
  // must be in Memory_Stream before Load, and no file name is set.
  explicit SrtRun(const std::string& text, bool build = true) : srt(build ? &fl : nullptr)
  {
    srt.Memory_Stream.assign(text.begin(), text.end());
    srt.Load(0);
  }
  // Declared before srt because members are constructed in this order and destroyed in reverse, so
  // the list outlives the reader that points to it.
  TSubtitleFrameList fl;
  TSrtSubtitleFile srt;
};

// EXPECT_EQ on vectors of Ev needs this, and it must share a namespace with Ev to be found by
// argument lookup.
bool operator==(const Ev& a, const Ev& b)
{
  return a.from == b.from && a.dur == b.dur && a.text == b.text;
}
// GoogleTest finds this by its name and signature; without it a failed comparison would print an
// Ev as raw bytes.
void PrintTo(const Ev& e, std::ostream* os)
{
  *os << "{" << e.from << ", " << e.dur << ", \"" << e.text << "\"}";
}

TEST(SrtReader, EntriesFromTable)
{
  struct Case
  {
    const char* name;
    std::string text;
    std::vector<Ev> want;
    // Counts entries refused for a repeated start as well as entries kept but shortened. Entries
    // without text and lines with unreadable times do not add to it.
    int invalid;
  };
  // Line ends come out as CR LF whatever the input used, and the break after an entry's last line
  // is removed. So "Hello", a blank line and the next index give "Hello\r\n", while the last entry
  // gives plain "World". When a time line is rejected, its index line disappears but the time line
  // itself stays as text.
  const std::vector<Case> cases = {
      {"blank line then entry keeps one CR LF; last entry none",
       "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nWorld\n\n",
       {{1000, 1500, "Hello\r\n"}, {3000, 1000, "World"}},
       0},
      {"dot before milliseconds and CR LF line ends",
       "1\r\n00:00:01.000 --> 00:00:02.500\r\nA line\r\nB line\r\n",
       {{1000, 1500, "A line\r\nB line"}},
       0},
      {"end not after start: the time line joins the previous entry's text",
       "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:05,000 --> 00:00:04,000\nB\n",
       {{1000, 1000, "A\r\n\r\n00:00:05,000 --> 00:00:04,000\r\nB"}},
       0},
      {"garbage time stamps make no entry",
       "1\n00:00:01,000 --> 00:61:02,000\nA\n2\n00:00:01,000 --> xx:00:02,000\nB\n",
       {},
       0},
      {"out of order entries come out sorted",
       "1\n00:00:05,000 --> 00:00:06,000\nLater\n\n2\n00:00:01,000 --> 00:00:02,000\nSooner\n",
       {{1000, 1000, "Sooner"}, {5000, 1000, "Later\r\n"}},
       0},
      {"overlapping entries are both kept; an equal start is refused",
       "1\n00:00:01,000 --> 00:00:04,000\nOne\n\n2\n00:00:02,000 --> 00:00:03,000\nTwo\n\n3\n"
       "00:00:01,000 --> 00:00:01,500\nDup\n",
       {{1000, 3000, "One\r\n"}, {2000, 1000, "Two\r\n"}},
       1},
      {"five characters for ten seconds are cut to 1550 ms",
       "1\n00:00:00,000 --> 00:00:10,000\nHello\n",
       {{0, 1550, "Hello"}},
       1},
      {"five characters for seven seconds stay",
       "1\n00:00:00,000 --> 00:00:07,000\nHello\n",
       {{0, 7000, "Hello"}},
       0},
      {"markup is kept for the renderer",
       "1\n00:00:01,000 --> 00:00:02,000\n<i>Hi</i> <font color=\"#ff0000\">there</font>\n",
       {{1000, 1000, "<i>Hi</i> <font color=\"#ff0000\">there</font>"}},
       0},
      {"an entry without text is dropped",
       "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nX\n",
       {{3000, 1000, "X"}},
       0},
      {"an entry of blank lines alone is dropped",
       "1\n00:00:01,000 --> 00:00:02,000\n\n\n\n2\n00:00:03,000 --> 00:00:04,000\nX\n",
       {{3000, 1000, "X"}},
       0},
      {"index 0 is no index", "0\n00:00:01,000 --> 00:00:02,000\nX\n", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SrtRun r(c.text);
    EXPECT_EQ(Events(r.fl), c.want);
    EXPECT_EQ(r.srt.Invalid_Entries(), c.invalid);
    // The total covers entries that were kept: the case with a repeated start has three in the
    // text, but counts two.
    EXPECT_EQ(r.srt.Tot_Entries(), int(c.want.size()));
  }
}

TEST(SrtReader, CountsWithoutFrameListAndSetsDurations)
{
  SrtRun r("1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:01:03,000 --> 00:01:04,250\nWorld\n", false);
  EXPECT_EQ(r.srt.Tot_Entries(), 2);
  // Durations are in microseconds and come from the end of the last entry: 00:01:04,250 is 64,250
  // ms, hence 64,250,000.
  EXPECT_EQ(r.srt.duration_from_file, 64250000);
  // No stream was added before Load, so the reader has made this one itself.
  ASSERT_EQ(r.srt.Streams().Count(), 1);
  const auto* st = r.srt.Streams().segment_stream(0);
  EXPECT_EQ(st->Stream_Duration, 64250000);
  EXPECT_EQ(st->st_codec_id, 0x17002);
  EXPECT_EQ(st->dest_stream_index, 32);
  EXPECT_EQ(r.fl.Count(), 0);
}

TEST(SrtReader, DiscardedStreamOnlyCounts)
{
  TSubtitleFrameList fl;
  TSrtSubtitleFile srt(&fl);
  // Added before Load so that the reader finds a stream already marked as discarded. The entry is
  // still counted, but no frame is built.
  auto* st = static_cast<Tinput_stream*>(srt.Streams().Add());
  st->dest_stream_index = 32;
  st->Discard = true;
  const std::string text = "1\n00:00:01,000 --> 00:00:02,000\nX\n";
  srt.Memory_Stream.assign(text.begin(), text.end());
  srt.Load(0);
  EXPECT_EQ(fl.Count(), 0);
  EXPECT_EQ(srt.Tot_Entries(), 1);
}

std::string Data(const char* name)
{
  return std::string(QV_TEST_DATA_DIR) + "/subtitles/" + name;
}

// Leaves Memory_Stream empty and sets file_name, so the text comes from disk. A cp of 0 names no
// code page.
std::vector<Ev> LoadFile(const std::string& path, std::uint32_t cp)
{
  TSubtitleFrameList fl;
  TSrtSubtitleFile srt(&fl);
  srt.file_name = path;
  srt.Load(cp);
  return Events(fl);
}

TEST(SrtReader, EncodingsBecomeUtf8)
{
  EXPECT_EQ(LoadFile(Data("bom_crlf.srt"), 0),
            (std::vector<Ev>{{1000, 1500, "<i>Hello</i>, <b>world</b>\r\n"},
                             {3000, 1000, "Line one\r\nLine two"}}));
  EXPECT_EQ(LoadFile(Data("utf16le.srt"), 0), (std::vector<Ev>{{1000, 1000, "Über café ☕"}}));
  EXPECT_EQ(LoadFile(Data("utf16be.srt"), 0), (std::vector<Ev>{{1000, 1000, "Über"}}));
  // A legacy file is read through the code page its style names.
  EXPECT_EQ(LoadFile(Data("cp1251.srt"), 1251), (std::vector<Ev>{{1000, 1000, "Привет, мир"}}));
}

TEST(TextDecoding, FallsBackWithoutLosingText)
{
  // 0xE9 opens a multi-byte sequence in UTF-8, so at the end of the string it is not valid there
  // and the decoder has to fall back.
  const std::string latin1 = "caf\xe9";
  EXPECT_EQ(DecodeSubtitleText(latin1, 0), "café");              // Windows-1252 when nothing is named
  EXPECT_EQ(DecodeSubtitleText(latin1, 99999), "café");          // an unknown code page too
  EXPECT_EQ(DecodeSubtitleText("\x81x", 1252), "\xEF\xBF\xBDx"); // a hole of the code page
  // The length is given because the literal contains zero bytes. FF FE marks little-endian UTF-16,
  // 41 00 is "A", and 00 D8 is half of a surrogate pair with no partner, which becomes U+FFFD.
  EXPECT_EQ(DecodeSubtitleText(std::string("\xff\xfe\x41\x00\x00\xd8", 6), 0), "A\xEF\xBF\xBD");
  // CR LF counts as one break and a lone CR or LF as one each. Empty lines inside the text are
  // kept, but the final break adds none.
  EXPECT_EQ(SplitTextLines("a\r\nb\rc\n\nd\n"), (std::vector<std::string>{"a", "b", "c", "", "d"}));
}

// Garbage around a good entry: time lines out of range or out of order, cut short, stray
// indexes and bytes. Nothing read from it starts before zero, lasts no time or has no text,
// the count says what was read, and the good entry comes through with its times and text.
TEST(SrtReader, GarbageFailsCleanly)
{
  // The fixed seed makes the generator give the same numbers on each run, so a failure can be
  // repeated with the same build.
  std::mt19937 rng(7);
  auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
  auto time = [&] {
    char t[24];
    // Minutes and seconds reach 69 and milliseconds 1099, so some stamps are out of range. The
    // longest result is 13 characters plus the terminator, which fits the buffer.
    std::snprintf(t, sizeof t, "%02d:%02d:%02d,%03d", pick(3), pick(70), pick(70), pick(1100));
    return std::string(t);
  };
  auto line = [&]() -> std::string {
    switch (pick(6)) {
    case 0:
      return std::to_string(pick(4));
    case 1:
      return std::to_string(1 + pick(9)) + "\n" + time() + " --> " + time();
    case 2:
      return "";
    case 3:
      return "text";
    case 4: {
      std::string bytes(std::size_t(pick(30)), ' ');
      for (char& c : bytes)
        c = char(rng());
      return bytes;
    }
    default:
      // A full line has at least 29 characters (12 + 5 + 12) and at most 28 are kept, so at least
      // one is always lost.
      return (time() + " --> " + time()).substr(0, std::size_t(pick(29)));
    }
  };
  const std::int64_t keptFrom = 5 * 3600000; // an hour the garbage never reaches
  int fromGarbage = 0;
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = pick(40); i > 0; --i)
      text += line() + "\n";
    // The leading break and the index line set this entry apart from the garbage before it.
    text += "\n9999\n05:00:00,000 --> 05:00:01,000\nKEEP\n";
    for (int i = pick(10); i > 0; --i)
      text += line() + "\n";
    SCOPED_TRACE(text);
    SrtRun r(text);
    const std::vector<Ev> events = Events(r.fl);
    EXPECT_EQ(r.srt.Tot_Entries(), int(events.size()));
    int kept = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Ev& e = events[i];
      EXPECT_GE(e.from, 0);
      EXPECT_GT(e.dur, 0);
      // Text made only of line breaks counts as empty, so some other character must be present.
      EXPECT_NE(e.text.find_first_not_of("\r\n"), std::string::npos) << e.from;
      if (i > 0) {
        EXPECT_LE(events[i - 1].from, e.from);
      }
      if (e.from == keptFrom) {
        ++kept;
        EXPECT_EQ(e.dur, 1000);
        // Searching from position 0 tests the beginning only, because garbage that follows KEEP
        // may be joined to its text.
        EXPECT_EQ(e.text.rfind("KEEP", 0), 0u) << e.text;
      }
    }
    // Exactly one, so the good entry is neither lost nor doubled.
    EXPECT_EQ(kept, 1);
    fromGarbage += int(events.size()) - kept;
  }
  // The garbage did make entries, so the checks above were put to the test.
  EXPECT_GT(fromGarbage, 100);
}

TEST(SrtTime, Parses)
{
  std::int64_t ms = 0;
  EXPECT_TRUE(ParseSrtTime("01:02:03,004", ms));
  // 3,600,000 + 120,000 + 3,000 + 4 ms.
  EXPECT_EQ(ms, 3723004);
  EXPECT_TRUE(ParseSrtTime("23:59:59.999", ms));
  EXPECT_EQ(ms, 86399999);
  for (const char* bad : {"24:00:00,000", "00:60:00,000", "00:00:01,0000", "aa:bb:cc,ddd", "", "00:00"})
    EXPECT_FALSE(ParseSrtTime(bad, ms)) << bad;
}

TEST(OpenSubtitleReader, FramesAtTheFileRate)
{
  TSubtitleFrameList fl;
  TOpenSubtitleFile os(&fl);
  auto* st = static_cast<Tinput_stream*>(os.Streams().Add());
  st->dest_stream_index = 32; // mapped to a DVD stream, as in a conversion
  os.file_name = Data("frames.sub");
  ASSERT_TRUE(os.Load(0));
  // The times match frames 24, 48, 72 and 96 at 23.976 per second: 24 / 23.976 is 1.001001 s, cut
  // to 1001 ms. The duration below keeps the microseconds, 4,004,004 for frame 96. Braces after
  // the two frame numbers remain part of the text.
  EXPECT_EQ(Events(fl), (std::vector<Ev>{{1001, 1001, "Hi\\Nthere"}, {3003, 1001, " spaced { 1 }"}}));
  EXPECT_EQ(os.Tot_Entries(), 2);
  EXPECT_EQ(os.duration_from_file, 4004004);
}

TEST(OpenSubtitleReader, LineRules)
{
  struct Case
  {
    const char* line;
    bool valid;
    std::int64_t start, end;
  };
  // Spaces around the numbers are allowed and start may equal end, but a start of 0, an end before
  // the start, or text between the two groups is refused. Numbers too large to hold are limited to
  // 2^40 instead of wrapping round.
  for (const Case& c :
       std::vector<Case>{{"{24}{48}x", true, 24, 48},
                         {"{ 2 } { 2 }x", true, 2, 2},
                         {"{0}{5}x", false, 0, 0},
                         {"{9}{5}x", false, 0, 0},
                         {"{1}x{2}", false, 0, 0},
                         {"{99999999999999999999}{99999999999999999999}", true, 1LL << 40, 1LL << 40}}) {
    std::int64_t s = 0, e = 0;
    std::size_t pos = 0;
    EXPECT_EQ(ParseOpenSubtitleLine(c.line, s, e, pos), c.valid) << c.line;
    if (c.valid) {
      EXPECT_EQ(std::make_pair(s, e), std::make_pair(c.start, c.end)) << c.line;
    }
  }
}

TEST(OpenSubtitleReader, TwentyFiveFramesWithoutRateLine)
{
  // The process id keeps test runs going on at the same time from sharing one file.
  const std::string path = std::string(QV_TEST_BUILD_DIR) + "/sc_rate_" + std::to_string(::getpid()) + ".sub";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Load opens it.
  std::ofstream(path) << "{25}{50}One second\n";
  TSubtitleFrameList fl;
  TOpenSubtitleFile os(&fl);
  static_cast<Tinput_stream*>(os.Streams().Add())->dest_stream_index = 32;
  os.file_name = path;
  os.Load(0);
  // At 25 frames a second, frame 25 is 1000 ms and frame 50 is 2000 ms, leaving a duration of
  // 1000.
  EXPECT_EQ(Events(fl), (std::vector<Ev>{{1000, 1000, "One second"}}));
  std::remove(path.c_str());
}

} // namespace
} // namespace qv
