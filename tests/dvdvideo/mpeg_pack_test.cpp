// Pack, system and PES header bytes of the VOB writer.
#include "dvdvideo/mpeg_pack.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the header into a vector, which gtest can compare and print as a whole.
Bytes Header(const TMPEG2_program_pack& p)
{
  auto h = p.Header();
  return Bytes(h.begin(), h.end());
}

// The SCR as ISO/IEC 13818-1 lays it out, decoded independently of the writer.
void DecodeScr(const Bytes& h, std::uint64_t& base, unsigned& ext)
{
  // A failed ASSERT leaves just this helper; the caller goes on with base and ext as it set them,
  // so they start at 0 there.
  ASSERT_EQ(h[4] & 0xC4, 0x44); // '01' and the first marker
  ASSERT_EQ(h[6] & 0x04, 0x04);
  ASSERT_EQ(h[8] & 0x04, 0x04);
  ASSERT_EQ(h[9] & 0x01, 0x01);
  // The 33 bits of the base come in runs of 3, 15 and 15 with a marker bit after each, which is
  // why the masks step over bit 2 of bytes 4, 6 and 8.
  base = (std::uint64_t(h[4] & 0x38) << 27) | (std::uint64_t(h[4] & 0x03) << 28) |
         (std::uint64_t(h[5]) << 20) | (std::uint64_t(h[6] & 0xF8) << 12) |
         (std::uint64_t(h[6] & 0x03) << 13) | (std::uint64_t(h[7]) << 5) | (h[8] >> 3);
  ext = (unsigned(h[8] & 3) << 7) | (h[9] >> 1);
}

TEST(PackHeader, DefaultsCarryTheDvdMuxRateAndNoStuffing)
{
  TMPEG2_program_pack p;
  EXPECT_EQ(Header(p),
            (Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8}));
  // The rate counts units of 50 bytes a second, so 25200 is 10.08 Mbit/s. It is stored above two
  // marker bits: 25200 * 4 + 3 = 0x0189C3.
  EXPECT_EQ(p.ProgramMuxRate(), 25200u);
  auto sys = p.SystemHeader();
  EXPECT_EQ(Bytes(sys.begin(), sys.end()),
            (Bytes{0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4, 0xE1, 0x00, 0xE1, 0x7F,
                   0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02}));
  p.set_audio_bound(2);
  // The audio bound sits above two flag bits, so 2 is stored as 0x08.
  EXPECT_EQ(p.SystemHeader()[9], 0x08);
  EXPECT_EQ(p.audio_bound(), 2);

  std::array<std::uint8_t, 38> mem{};
  EXPECT_EQ(p.SaveToMem(mem, false), 14u);
  // The pack header is 14 bytes and the system header, when asked for, 24 more.
  EXPECT_EQ(p.SaveToMem(mem, true), 38u);
  EXPECT_EQ(mem[14 + 3], 0xBB);
}

TEST(PackHeader, ScrBaseAndExtension)
{
  struct Case
  {
    double scr;
    std::uint64_t base;
    unsigned ext;
  };
  // The SCR counts 27 MHz ticks, split into a base of 300 ticks and a remainder from 0 to 299. A
  // remainder of 299.75 rounds to 300, which does not fit and has to carry.
  const Case cases[] = {
      {0.0, 0, 0},
      {300.0 * 1000 + 299.25, 1000, 299},
      {300.0 * 1000 + 299.75, 1001, 0}, // the extension rounds over into the base
      {300.0 * 90000 + 150.0, 90000, 150},
      {300.0 * 0x1FFFFFFFFull, 0x1FFFFFFFFull, 0}, // all 33 bits
      {300.0 * 0x123456789ull + 7, 0x123456789ull, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scr);
    TMPEG2_program_pack p;
    p.SetSCR(c.scr);
    std::uint64_t base = 0;
    unsigned ext = 0;
    DecodeScr(Header(p), base, ext);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(ext, c.ext);
    EXPECT_DOUBLE_EQ(p.SCR(), double(c.base) * 300 + c.ext);
  }
  // The 300 x 1000 + 299 case, byte for byte.
  TMPEG2_program_pack p;
  p.SetSCR(300.0 * 1000 + 299.25);
  EXPECT_EQ(Header(p),
            (Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x1F, 0x46, 0x57, 0x01, 0x89, 0xC3, 0xF8}));

  // An extension of 13 is set first, so that the check below proves SetSCR_int clears it. Its
  // argument is the base, not ticks.
  p.SetSCR(300.0 * 5 + 13);
  p.SetSCR_int(90000);
  std::uint64_t base = 0;
  unsigned ext = 0;
  DecodeScr(Header(p), base, ext);
  EXPECT_EQ(base, 90000u);
  EXPECT_EQ(ext, 0u);
}

TEST(PackHeader, MuxRateAndStuffingFields)
{
  TMPEG2_program_pack p;
  p.SetProgramMuxRate(0x3FFFFF);
  EXPECT_EQ(p.Header()[10], 0xFF);
  EXPECT_EQ(p.Header()[11], 0xFF);
  EXPECT_EQ(p.Header()[12], 0xFF);
  EXPECT_EQ(p.ProgramMuxRate(), 0x3FFFFFu);
  p.SetPackStuffingLength(5);
  // The low three bits hold the length and the upper five are reserved ones: 0xF8 | 5.
  EXPECT_EQ(p.Header()[13], 0xFD);
  EXPECT_EQ(p.PackStuffingLength(), 5);
}

TEST(TimeStamp, FiveBytesWithMarkersAnd33Bits)
{
  std::array<std::uint8_t, 5> b{};
  // The second argument fills the top four bits. 90000 >> 15 is 2, stored with its marker as 0x05;
  // the remaining 24464 splits into 0xBF and 0x21.
  WriteTimeStamp(90000, 2, b);
  EXPECT_EQ(Bytes(b.begin(), b.end()), (Bytes{0x21, 0x00, 0x05, 0xBF, 0x21}));
  EXPECT_EQ(ReadTimeStamp(b), 90000);
  WriteTimeStamp(0x1FFFFFFFFll, 3, b);
  EXPECT_EQ(Bytes(b.begin(), b.end()), (Bytes{0x3F, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Beyond 33 bits only the low 33 remain.
  WriteTimeStamp((std::int64_t(1) << 33) + 5, 1, b);
  EXPECT_EQ(ReadTimeStamp(b), 5);
  EXPECT_EQ(b[0] >> 4, 1);
}

struct PesCase
{
  const char* name;
  void (*setup)(TMPEG2_video_pack&);
  Bytes expected;
};

TEST(PesHeader, VariantsAsWritten)
{
  // The length field stays at 2028 in these cases whatever the header holds. Byte 8 counts the
  // header bytes that follow it.
  const PesCase cases[] = {
      {"no time stamp", [](TMPEG2_video_pack&) {}, {0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x80, 0x00, 0x00}},
      {"PTS",
       [](TMPEG2_video_pack& p) {
         p.SetPTSDTS_flag(2);
         p.SetPTS(90000);
       },
       {0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x80, 0x80, 0x05, 0x21, 0x00, 0x05, 0xBF, 0x21}},
      {"PTS and DTS",
       [](TMPEG2_video_pack& p) {
         // The prefix of a time stamp tells its kind: a PTS alone starts with 2, a PTS followed by
         // a DTS with 3, and that DTS with 1.
         p.SetPTSDTS_flag(3);
         p.SetPTS(90000);
         p.SetDTS(86400);
       },
       {0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x80, 0xC0, 0x0A, 0x31, 0x00, 0x05, 0xBF, 0x21, 0x11, 0x00, 0x05,
        0xA3, 0x01}},
      {"PTS, extension and P-STD",
       [](TMPEG2_video_pack& p) {
         p.SetOriginal_flag(true);
         p.SetPTSDTS_flag(2);
         p.SetPTS(90000);
         p.SetPES_Extension_flag(true);
         p.Setp_std_buffer_flag(true);
         // The extension adds a flag byte and two P-STD bytes to the five of the PTS, so the
         // header data length is 8.
         p.SetP_Std_raw(0x60E8);
       },
       {0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x81, 0x81, 0x08, 0x21, 0x00, 0x05, 0xBF, 0x21, 0x1E, 0x60,
        0xE8}},
      {"DTS audio with pad",
       [](TMPEG2_video_pack& p) {
         p.SetPTSDTS_flag(2);
         p.SetPTS(90000);
         p.DTS_Audio = true;
         p.DTS_Audio_Pad = true;
       },
       {0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x80, 0x80, 0x09, 0x21, 0x00, 0x05, 0xBF, 0x21, 0xFF, 0xFF, 0xFF,
        0xFF}},
      {"DTS audio with P-STD and pad",
       [](TMPEG2_video_pack& p) {
         p.SetPTSDTS_flag(2);
         p.SetPTS(90000);
         p.DTS_Audio = true;
         // The pad fills the header data up to 9 bytes. After the PTS that takes four 0xFF bytes,
         // but here the extension already uses three and one is left.
         p.DTS_Audio_Pad = true;
         p.SetPES_Extension_flag(true);
         p.Setp_std_buffer_flag(true);
         p.SetP_Std_raw(0x603A);
       },
       {0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x80, 0x81, 0x09, 0x21, 0x00, 0x05, 0xBF, 0x21, 0x1E, 0x60, 0x3A,
        0xFF}},
      {"forbidden PTS/DTS flag", [](TMPEG2_video_pack& p) { p.SetPTSDTS_flag(1); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMPEG2_video_pack p;
    c.setup(p);
    std::array<std::uint8_t, 32> out{};
    std::size_t n = p.SavetoMem(out);
    // For the forbidden flag value nothing is written: n is 0, and HeaderSize agrees.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + std::ptrdiff_t(n)), c.expected);
    EXPECT_EQ(p.HeaderSize(), c.expected.size());
  }
}

TEST(PesHeader, FieldAccessorsKeepTheirMarkers)
{
  TMPEG2_video_pack p(0x000001BD);
  EXPECT_EQ(p.StartCode(), 0x000001BDu);
  p.SetData_alignment_indicator_flag(true);
  p.Setcopyright_flag(true);
  EXPECT_EQ(p.Record()[6], 0x86);
  p.Setp_std_buffer_scale(1);
  p.Setp_std_buffer_size(232);
  // The fixed bits 01 give 0x4000, the scale bit 0x2000, and the size 232 is 0xE8.
  EXPECT_EQ(p.P_Std_raw(), 0x60E8);
  EXPECT_EQ(p.p_std_buffer_size(), 232u);
  p.SetPES_priv_data_flag(true);
  EXPECT_EQ(p.Record()[19], 0x8E);
  // Defaults come back, the time stamps stay.
  p.SetPTSDTS_flag(2);
  p.SetPTS(1234);
  // The flag is reset with the other defaults but the PTS value is kept, so setting the flag again
  // would write the old time stamp.
  p.SetDefaults();
  EXPECT_EQ(p.PTS(), 1234);
  EXPECT_EQ(p.Length(), 2028);
  EXPECT_EQ(p.PTSDTS_flag(), 0u);
}

} // namespace
} // namespace qv
