/*
 * Checks how a subtitle file finds its reader, how the reader's events reach a frame list, and how
 * that list is ordered. The registry probes a file's first bytes and name, then creates the reader
 * and loads it, giving back nothing if no events were found. It is one shared object, so a test
 * that adds a class has to take it out again. The last tests build GAB2 packets byte by byte and
 * read them into lists of their own.
 */
#include "foundation/iso639.h"
#include "subtitles/opensub_file.h"
#include "subtitles/srt_file.h"
#include "subtitles/ssa_file.h"
#include "subtitles/subtitle_registry.h"
#include "subtitles/vobsub_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

class SubtitleRegistry : public testing::Test
{
protected:
  void SetUp() override
  {
    // The process number keeps test programs running side by side out of each other's folder. It
    // is made and removed again around each test.
    dir_ = fs::path(QV_TEST_BUILD_DIR) / ("sc_registry_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text)
  {
    const auto p = (dir_ / name).string();
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the path is returned. Writing a name again replaces the file.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path dir_;
};

const std::string kSrt = "1\n00:00:01,000 --> 00:00:02,000\nHello\n";
// The blank lines in front are deliberate: the probe has to look past them to the first section.
// The Format lines name fewer columns than usual, in the order the entries follow.
const std::string kAss =
    "\n\n[Script Info]\nTitle: x\n\n[V4+ Styles]\nFormat: Name, Fontsize\nStyle: Default,20\n"
    "\n[Events]\nFormat: Start, End, Style, Text\nDialogue: 0:00:01.00,0:00:02.00,Default,Hi\n";

TEST_F(SubtitleRegistry, ChoosesByContentThenExtension)
{
  const auto& reg = TSubtitleCollection::Instance();
  struct Case
  {
    const char* name;
    std::string text;
    const TSubtitleFileClass* want;
  };
  // Classes are told apart by the address of their ClassInfo. The text of f.sub is given with its
  // length because it begins with zero bytes, at which a plain literal would end; those four bytes
  // are an MPEG pack start code.
  const std::vector<Case> cases = {
      {"a.srt", kSrt, &TSrtSubtitleFile::ClassInfo()},
      {"a.SRT", kSrt, &TSrtSubtitleFile::ClassInfo()},
      {"b.txt", kAss, &TSSaSubtitleFile::ClassInfo()}, // by content, whatever the extension
      {"b.srt", kAss, &TSSaSubtitleFile::ClassInfo()}, // content beats extension
      {"c.txt", kSrt, nullptr},                        // SubRip is known by its extension only
      {"d.idx", "# VobSub index file, v7\n", &TSubIdxSubtitleFile::ClassInfo()},
      {"e.sub", "{1}{25}Hi\n", &TOpenSubtitleFile::ClassInfo()},
      {"f.sub", std::string("\0\0\1\xba", 4), nullptr}, // a VobSub data file: its index is the way in
      {"g.ssa", "; comment\n[Script Info]\n", nullptr},
      {"empty.srt", "", nullptr},
      {"noext", kSrt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reg.Get_Class(Write(c.name, c.text)), c.want);
  }
  EXPECT_EQ(reg.Get_Class((dir_ / "missing.srt").string()), nullptr);
}

TEST_F(SubtitleRegistry, GetInstanceLoadsOrDrops)
{
  const auto& reg = TSubtitleCollection::Instance();
  TSubtitleFrameList fl;
  auto srt = reg.Get_Instance(Write("a.srt", kSrt), "de", 0, &fl, nullptr);
  ASSERT_NE(srt, nullptr);
  EXPECT_EQ(srt->Format(), SFF_SRT);
  EXPECT_TRUE(srt->Text_Format());
  EXPECT_EQ(srt->default_language(), Iso639Code3Str("de"));
  // The two-letter code passed in is stored as its three-letter form, on the file and on its
  // stream alike.
  EXPECT_EQ(srt->Streams().segment_stream(0)->language, Iso639Code3Str("de"));
  EXPECT_EQ(fl.Count(), 1);
  // Added to a titleset, the project's file takes the reader's name, kind and streams.
  Tinput_file added(nullptr);
  srt->AssignTo(added);
  EXPECT_EQ(added.file_name, srt->file_name);
  EXPECT_EQ(added.av_file_type, AVF_SUBTITLE);
  ASSERT_EQ(added.streams.Count(), 1);
  EXPECT_EQ(added.streams.segment_stream(0)->num_entries, 1);
  // Nothing readable: no reader.
  EXPECT_EQ(reg.Get_Instance(Write("b.srt", "no subtitles here\n"), "en", 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(reg.Get_Instance(Write("c.ssa", "[Script Info]\nnothing else\n"), "en", 0, nullptr, nullptr),
            nullptr);
}

TEST_F(SubtitleRegistry, CallersStreamsGovernTheLoad)
{
  TSubIdxSubtitleFile proto(nullptr); // any file owning a stream list will do
  auto* st = static_cast<Tinput_stream*>(proto.Streams().Add());
  st->dest_stream_index = 32;
  // A discarded stream keeps its events out of the list, but the reader still counts them.
  st->Discard = true;
  TSubtitleFrameList fl;
  auto srt =
      TSubtitleCollection::Instance().Get_Instance(Write("a.srt", kSrt), "en", 0, &fl, &proto.Streams());
  ASSERT_NE(srt, nullptr);
  EXPECT_EQ(fl.Count(), 0);
  EXPECT_EQ(srt->Tot_Entries(), 1);
}

TEST_F(SubtitleRegistry, RegistrationOrderIsProbingOrder)
{
  auto& reg = TSubtitleCollection::Instance();
  ASSERT_GE(reg.Count(), 4);
  // A class whose probe always answers 100 wins only where it is asked first.
  static const TSubtitleFileClass greedy{
      "greedy",
      SFF_UNKNOWN,
      true,
      "",
      [](const std::string&, const std::string&, const std::uint8_t*, int) { return 100; },
      nullptr};
  const int at = reg.Register_Class(greedy);
  EXPECT_EQ(at, reg.Count() - 1);
  EXPECT_EQ(reg.Register_Class(greedy), at); // once only
  const auto ass = Write("b.txt", kAss);
  // The earlier class is found although greedy would also answer 100, so the search does not go on
  // to it.
  EXPECT_EQ(reg.Get_Class(ass), &TSSaSubtitleFile::ClassInfo());
  EXPECT_EQ(reg.Get_Class(Write("c.txt", kSrt)), &greedy);
  // The registry outlives this test; left in, greedy would claim files that other tests expect to
  // be unknown. The checks above are EXPECTs, so this line is reached even when one fails.
  EXPECT_TRUE(reg.Unregister_Class(greedy));
  EXPECT_FALSE(reg.Unregister_Class(greedy));
}

TEST(SubtitleFrameList, OrderAndCursor)
{
  TSubtitleFrameList empty;
  empty.Init();
  EXPECT_FALSE(empty.have_remaining_frame());
  // The largest time there is, so an empty list compares as later than one with frames.
  EXPECT_EQ(empty.next_stt_pts(), std::numeric_limits<std::int64_t>::max());

  // Frames of a later file in the queue come after every frame of an earlier one.
  TSrtSubtitleFile first(nullptr), second(nullptr);
  first.SetQueue_Pos(0);
  second.SetQueue_Pos(1);
  TSubtitleFrameList fl;
  auto add = [&](TAbstractSubtitleFile* parent, std::int64_t from, int stream) {
    // Held as a pointer to the base class because SortAdd takes it by reference and could not bind
    // to the derived one.
    std::unique_ptr<TAbstractSubtitleFrame> f = std::make_unique<TTextSubtitleFrame>(parent);
    f->FromMs = from;
    f->Source_Index = std::uint8_t(stream);
    return fl.SortAdd(f);
  };
  // While frames are added the order is start time and then stream, so the frame at 100 ms sits
  // first although its file is second in the queue. Init then sorts by queue position, which moves
  // it to the end.
  EXPECT_EQ(add(&second, 100, 0), 0);
  EXPECT_EQ(add(&first, 500, 1), 1);
  EXPECT_EQ(add(&first, 500, 0), 1); // same start, lower stream first
  EXPECT_EQ(add(&first, 500, 0), 1); // equal key: refused
  EXPECT_EQ(first.Invalid_Entries(), 1);
  ASSERT_EQ(fl.Count(), 3);
  int at = -1;
  EXPECT_TRUE(fl.Find(500, 1, at));
  EXPECT_EQ(at, 2);
  // When nothing matches, the index is where such a frame would go: 600 ms belongs after the three
  // present.
  EXPECT_FALSE(fl.Find(600, 0, at));
  EXPECT_EQ(at, 3);

  fl.Init();
  std::vector<std::pair<std::int64_t, int>> seen;
  for (int i = 0; i < fl.Count(); ++i)
    seen.emplace_back(fl.frame(i)->FromMs, fl.frame(i)->Source_Index);
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, int>>{{500, 0}, {500, 1}, {100, 0}}));
  // List times are in milliseconds, this one in microseconds: 500 becomes 500000.
  EXPECT_EQ(fl.next_stt_pts(), 500000);
  // An index past the end is pulled back to the last frame.
  fl.Setcurrent_frame_index(99);
  EXPECT_EQ(fl.current_frame_index(), 2);
}

std::vector<std::uint8_t> Gab2(const std::u16string& name, const std::string& text, std::uint32_t declared)
{
  // The layout is the tag and a zero byte, a 16-bit 2, the name's length in bytes, the name in
  // UTF-16, a 16-bit 4, the text's length and the text, numbers low byte first. The fixed parts
  // add up to 17 bytes. The declared length is a separate argument so that a test can state a
  // wrong one.
  std::vector<std::uint8_t> p = {'G', 'A', 'B', '2', 0, 2, 0};
  const std::uint32_t n = std::uint32_t(name.size() * 2);
  for (int k = 0; k < 4; ++k)
    p.push_back(std::uint8_t(n >> (8 * k)));
  for (char16_t c : name)
    p.push_back(std::uint8_t(c)), p.push_back(std::uint8_t(c >> 8));
  p.push_back(4), p.push_back(0);
  for (int k = 0; k < 4; ++k)
    p.push_back(std::uint8_t(declared >> (8 * k)));
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

TEST(Gab2Packets, TextEntries)
{
  const std::string text =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\nOne\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nTwo\r\n";
  std::unique_ptr<TSubtitleFrameList> list;
  auto p = Gab2(u"English\0", text, std::uint32_t(text.size()));
  ASSERT_TRUE(ParseGab2SubtitlePacket(p.data(), int(p.size()), list));
  ASSERT_EQ(list->Count(), 2);
  std::string t;
  EXPECT_EQ(list->frame(0)->Parent(), nullptr); // its reader is gone
  list->frame(1)->RenderText(t);
  EXPECT_EQ(t, "Two");

  // Declared longer than present: the entries found are kept.
  p = Gab2(u"English", text, 100000);
  ASSERT_TRUE(ParseGab2SubtitlePacket(p.data(), int(p.size()), list));
  EXPECT_EQ(list->Count(), 2);

  // Refused: wrong tag, too short, name past the end, or no entry.
  p = Gab2(u"English", text, 0);
  p[5] = 3;
  EXPECT_FALSE(ParseGab2SubtitlePacket(p.data(), int(p.size()), list));
  // A refused packet also clears the list left over from the call before.
  EXPECT_EQ(list, nullptr);
  EXPECT_FALSE(ParseGab2SubtitlePacket(p.data(), 17, list));
  p = Gab2(u"English", "", 0);
  // Raises the name's length from 14 to 255 bytes in a packet of 31.
  p[7] = 0xFF;
  EXPECT_FALSE(ParseGab2SubtitlePacket(p.data(), int(p.size()), list));
  p = Gab2(u"English", "nothing", 7);
  EXPECT_FALSE(ParseGab2SubtitlePacket(p.data(), int(p.size()), list));
  EXPECT_FALSE(ParseGab2SubtitlePacket(nullptr, 100, list));
}

} // namespace
} // namespace qv
