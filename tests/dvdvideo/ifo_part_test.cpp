// Value codings shared by all IFO tables and the attribute block view.
#include "dvdvideo/ifo_part.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// A time is four BCD bytes: hours, minutes, seconds and frames. The top two bits of the frame byte
// carry the rate, 01 for 25 fps and 11 for 30. So 25 * 3723 + 24 frames is 1:02:03 and frame 24,
// and the last byte is 0x24 | 0x40 = 0x64.
TEST(BcdTime, WritesAndReadsFrameCounts)
{
  struct Case
  {
    std::int64_t frames;
    int fps;
    std::array<std::uint8_t, 4> bytes;
  };
  const Case cases[] = {
      {90000, 25, {0x01, 0x00, 0x00, 0x40}}, // one hour
      {1799, 30, {0x00, 0x00, 0x59, 0xE9}},           {0, 25, {0x00, 0x00, 0x00, 0x40}},
      {25 * 3723 + 24, 25, {0x01, 0x02, 0x03, 0x64}}, {30 * 59 + 29, 30, {0x00, 0x00, 0x59, 0xE9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    TIfoPart part;
    part.AllocTable(4);
    part.SetFps(c.fps);
    part.setFrame(0, c.frames);
    EXPECT_EQ(
        (std::array<std::uint8_t, 4>{part.GetBytes(0), part.GetBytes(1), part.GetBytes(2), part.GetBytes(3)}),
        c.bytes);
    TIfoPart reader;
    reader.AllocTable(4);
    // The reader starts with the wrong rate on purpose, so a right frame count proves that
    // GetFrame took the rate from the bytes and stored it.
    reader.SetFps(c.fps == 25 ? 30 : 25);
    for (std::size_t i = 0; i < 4; ++i)
      reader.setBytes(i, c.bytes[i]);
    EXPECT_EQ(reader.GetFrame(0), c.frames);
    EXPECT_EQ(reader.Fps(), c.fps) << "the rate comes from the time";
  }
}

TEST(BcdTime, FrameByteWithoutRateReadsAsThirty)
{
  TIfoPart part;
  part.AllocTable(4);
  part.SetFps(25);
  // Ten seconds in BCD with a frame byte of 0, whose rate bits name no rate. The 25 set before is
  // not used: 10 * 30 = 300 frames.
  part.setBytes(2, 0x10);
  EXPECT_EQ(part.GetFrame(0), 300);
  EXPECT_EQ(part.Fps(), 30);
}

TEST(IfoPart, RatesOtherThan25And30AreRefused)
{
  TIfoPart part;
  part.SetFps(25);
  try {
    // The throw must come before the stored rate changes, since the part still has to report 25
    // afterwards.
    part.SetFps(24);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid Frame Per Second value 24 - Only 25 or 30 allowed");
  }
  EXPECT_EQ(part.Fps(), 25);
}

TEST(IfoPart, LanguageCodes)
{
  TIfoPart part;
  part.AllocTable(8);
  // Codes are stored in lower case. One that is not two letters long clears the word, and a
  // leading space in the bytes is dropped on reading.
  part.SetIso639LangCode(0, "EN");
  EXPECT_EQ(part.GetBytes(0), 'e');
  EXPECT_EQ(part.GetIso639LangCode(0), "en");
  part.SetIso639LangCode(2, "x");
  EXPECT_EQ(part.GetWords(2), 0);
  EXPECT_EQ(part.GetIso639LangCode(2), "");
  part.setBytes(4, ' ');
  part.setBytes(5, 'f');
  EXPECT_EQ(part.GetIso639LangCode(4), "f");
}

TEST(IfoPart, AccessStaysInsideTheBuffer)
{
  TIfoPart owner;
  owner.AllocTable(16);
  owner.setDWords(12, 0x01020304);
  // The view starts at byte 10 of 16, so six bytes are within reach and the owner's bytes 12 to 15
  // appear at 2 to 5. Reading four bytes at 4 finds 03 04 and then two bytes past the end.
  TIfoPart view(nullptr, &owner, 10);
  EXPECT_EQ(view.GetWords(2), 0x0102);
  EXPECT_EQ(view.GetDWords(4), 0x03040000u) << "bytes past the end read as 0";
  EXPECT_EQ(view.GetBytes(1u << 30), 0);
  // The word would cover owner bytes 15 and 16. The write is refused as a whole, so byte 15 keeps
  // its 4.
  EXPECT_THROW(view.setWords(5, 1), EIfoRange);
  EXPECT_THROW(view.setBytes(6, 1), EIfoRange);
  EXPECT_EQ(owner.GetBytes(15), 4) << "a refused write changes nothing";
  // A view of a view reads the owner's bytes.
  TIfoPart inner(nullptr, &view, 2);
  EXPECT_EQ(inner.GetWords(0), 0x0102);
  // Growing the owner keeps the views valid.
  owner.AllocTable(4096);
  // The larger buffer may lie elsewhere in memory, so a view has to find its bytes through the
  // owner and not through a kept pointer.
  EXPECT_EQ(inner.GetWords(0), 0x0102);
  EXPECT_EQ(owner.GetBytes(4095), 0);
}

TEST(IfoPart, AllocAndAttach)
{
  TIfoPart parent;
  parent.AllocTable(100);
  // A part with a parent but no offset is still empty. Offset -1 is refused, while offset 0 is
  // accepted and detaches the part again.
  TIfoPart part(&parent);
  EXPECT_TRUE(part.Empty());
  EXPECT_FALSE(part.AllocTable(0));
  EXPECT_FALSE(part.SelfAllocated());
  EXPECT_FALSE(part.SetTableAtOffset(-1));
  EXPECT_TRUE(part.SetTableAtOffset(40));
  EXPECT_FALSE(part.Empty());
  part.setBytes(0, 7);
  EXPECT_EQ(parent.GetBytes(40), 7);
  EXPECT_TRUE(part.SetTableAtOffset(0));
  EXPECT_TRUE(part.Empty());
  // Allocating now gives the part a buffer of its own; growing it from 4 to 8 bytes keeps the old
  // bytes and fills the rest with zeros.
  ASSERT_TRUE(part.AllocTable(4));
  part.setBytes(3, 9);
  ASSERT_TRUE(part.AllocTable(8));
  EXPECT_EQ(part.GetBytes(3), 9) << "resizing keeps the bytes";
  EXPECT_EQ(part.GetBytes(7), 0);
  EXPECT_EQ(part.TableSize(), 8);
}

TEST(Colours, PaletteEntriesConvertBothWays)
{
  std::array<std::uint8_t, 4> e{};
  // The colour has red in its low byte and blue in its third. The entry is a zero byte, then Y, Cr
  // and Cb, with Y running from 16 for black to 235 for white.
  RGBToYCrCb(0xFFFFFF, e);
  EXPECT_EQ(e, (std::array<std::uint8_t, 4>{0, 235, 128, 128}));
  RGBToYCrCb(0x000000, e);
  EXPECT_EQ(e, (std::array<std::uint8_t, 4>{0, 16, 128, 128}));
  RGBToYCrCb(0x0000FF, e); // pure red
  EXPECT_EQ(e, (std::array<std::uint8_t, 4>{0, 82, 239, 90})) << "Cr is held at 239";
  std::array<std::uint8_t, 3> rgb{};
  const std::array<std::uint8_t, 4> white{0, 235, 128, 128};
  YCrCbToRGB(white, rgb);
  EXPECT_EQ(rgb, (std::array<std::uint8_t, 3>{255, 255, 255}));
  // Colours survive the round trip within rounding.
  for (std::uint32_t c : {0x102030u, 0x80FF40u, 0x336699u, 0xC0C0C0u}) {
    RGBToYCrCb(c, e);
    YCrCbToRGB(e, rgb);
    EXPECT_NEAR(rgb[0], c & 0xFF, 3) << std::hex << c;
    EXPECT_NEAR(rgb[1], (c >> 8) & 0xFF, 3) << std::hex << c;
    EXPECT_NEAR(rgb[2], (c >> 16) & 0xFF, 3) << std::hex << c;
  }
}

TEST(IfoPart, ProgramChainSize)
{
  EXPECT_EQ(PgcTableSize(0, 0, 0), 236);
  // The arguments are programs, cells and commands. One program takes a map byte, padded to 2; a
  // cell takes 24 + 4 = 28 bytes; five commands take 8 + 5 * 8 = 48. Without commands there is no
  // command table, not even its 8-byte head.
  EXPECT_EQ(PgcTableSize(1, 1, 5), 236 + 2 + 28 + 48);
  EXPECT_EQ(PgcTableSize(2, 3, 0), 236 + 2 + 84);
  EXPECT_EQ(ByteToBcd(59), 0x59);
  EXPECT_EQ(BcdToByte(0x42), 42);
}

TEST(VideoAttributes, FieldsKeepTheirNeighbours)
{
  TIFOVideoAttributes a;
  a.AllocTable(472);
  a.setBytes(0, 0xFF);
  a.SetCBR(false);
  a.SetCCForLine21_1(false);
  a.SetCCForLine21_2(false);
  EXPECT_EQ(a.GetBytes(0), 0xFF) << "byte 1 fields leave byte 0 alone";
  EXPECT_EQ(a.GetBytes(1), 0);
  a.SetAspectRatio(3);
  a.setBytes(0, 0);
  a.SetCodingMode(1);
  a.SetStandard(1);
  a.SetAspectRatio(3);
  a.SetDisableAutomaticPanScan(true);
  // Coding mode 1 gives 0x40, standard 1 gives 0x10, aspect ratio 3 gives 0x0C and the pan-scan
  // bit 0x02, together 0x5E.
  EXPECT_EQ(a.GetBytes(0), 0x5E);
  a.SetResolution(2);
  a.SetLetterBoxed(true);
  a.SetFilm(true);
  // Resolution 2 is shifted by three to 0x10; letterboxing adds 0x04 and film 0x01.
  EXPECT_EQ(a.GetBytes(1), 0x15);
  EXPECT_EQ(a.Width(), 352);
  EXPECT_EQ(a.Height(), 576);
  a.SetResolution(3);
  EXPECT_EQ(a.Height(), 288);
  // Standard 2 is not a known one, so sizes read as 0 and the text as empty instead of falling
  // back to NTSC or PAL.
  a.SetStandard(2);
  EXPECT_EQ(a.Width(), 0);
  EXPECT_EQ(a.Height(), 0);
  EXPECT_EQ(a.StandardAsString(), "");
  a.SetStandard(0);
  a.SetResolution(1);
  EXPECT_EQ(a.ResolutionAsString(), "704x480 (NTSC)");
  EXPECT_EQ(a.AspectRatioAsString(), "16:9");
  EXPECT_EQ(a.FilmAsString(), "Film");
  EXPECT_EQ(a.LetterBoxedAsString(), "Top and bottom cropped");
}

TEST(VideoAttributes, AudioAndSubPictureStreams)
{
  TIFOVideoAttributes a;
  a.AllocTable(472);
  a.SetNumberOfAudioStreams(2);
  a.SetAudioCodingMode(1, 6);
  // The getter adds one, so a stored 5 reads as 6 channels and the untouched stream 0 reads as 1.
  a.SetAudioChannelcount(1, 5); // stored as given: a writer passes channels - 1
  a.SetAudioSampleRate(1, 1);
  a.SetAudioLanguage(1, "DE");
  EXPECT_EQ(a.AudioLanguage(1), "") << "no language without the specified flag";
  a.SetAudioLangSpecified(1, 1);
  EXPECT_EQ(a.AudioLanguage(1), "de");
  EXPECT_EQ(a.AudioChannelcount(1), 6u);
  EXPECT_EQ(a.AudioCodingModeAsText(1), "DTS");
  EXPECT_EQ(a.AudioSampleRateAsText(1), "96Ksps");
  // Stream 1 starts at byte 12. Coding mode 6 in the top three bits is 0xC0 and the language flag
  // adds 0x04; in the next byte sample rate 1 is 0x10 and the channel field is 5.
  EXPECT_EQ(a.GetBytes(12), 0xC4);
  EXPECT_EQ(a.GetBytes(13), 0x15);
  EXPECT_EQ(a.AudioChannelcount(0), 1u);
  // An unspecified subtitle language reads as one space, unlike the empty string audio gives.
  EXPECT_EQ(a.SubLanguage(3), " ");
  a.SetSubLanguage(3, "fr");
  a.SetSubLangSpecified(3, 1);
  EXPECT_EQ(a.SubLanguage(3), "fr");
  // Subtitle records are 6 bytes long and start at 86, so stream 3 lies 18 bytes further on.
  EXPECT_EQ(a.GetBytes(86 + 18), 1);
  a.SetSubCodeExtension(3, 9);
  EXPECT_EQ(a.SubCodeExtensionAsText(3), "forced caption");
  a.SetSubCodeExtension(3, 4);
  EXPECT_EQ(a.SubCodeExtensionAsText(3), "unused");
  // The arguments are stream, byte, bit and value. Records of 24 bytes start at 280, and bit 3
  // gives 0x08.
  a.SetMcFlag(7, 2, 3, true);
  EXPECT_TRUE(a.ACH2GuideVocal1exists(7));
  EXPECT_EQ(a.GetBytes(280 + 24 * 7 + 2), 0x08);
  a.SetMcFlag(7, 2, 3, false);
  EXPECT_EQ(a.GetBytes(280 + 24 * 7 + 2), 0);
}

} // namespace
} // namespace qv
