/*
 * Checks the formatting of text from a format string and typed arguments. Format gives no value
 * when a placeholder is malformed or does not fit its argument, and SafeFormat then returns the
 * format text unchanged. Tables cover both outcomes, and further tests vary the separators and the
 * C library's locale. The last test feeds in random format texts to check the bounds on size.
 */
#include "common/media_fixture.h"
#include "foundation/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace qv {
namespace {

struct Case
{
  const char* fmt;
  // The list does not own its elements. They live as long as the local array of cases, so a Case
  // must not be kept beyond it.
  std::initializer_list<FormatArg> args;
  const char* expected;
};

TEST(Format, PlaceholdersMatchingTheirArguments)
{
  const int dummy = 0;
  // An index also moves the position for what follows: "%2:s %0:s %s" takes c, then a, then b.
  // String widths and precisions count characters, not bytes, and a negative value that rounds to
  // zero loses its sign.
  const Case cases[] = {
      {"plain text", {}, "plain text"},
      {"100%%", {}, "100%"},
      {"%d items", {42}, "42 items"},
      {"%D", {-7}, "-7"},
      {"%.3d|%5d|%-5d|", {-5, 12, 12}, "-005|   12|12   |"},
      {"%u", {-1}, "4294967295"},
      {"%u", {18446744073709551615ull}, "18446744073709551615"},
      {"%x %.4X", {255, 10}, "FF 000A"},
      {"%s and %s", {"a", std::string("b")}, "a and b"},
      {"%s%s|%d", {'x', std::string_view("y"), static_cast<unsigned char>(200)}, "xy|200"},
      {"[%-6s][%6s][%.2s]", {"ab", "ab", "abcdef"}, "[ab    ][    ab][ab]"},
      {"[%.1s][%3s]", {"\xc3\xa9t\xc3\xa9", "\xc3\xa9"}, "[\xc3\xa9][  \xc3\xa9]"},
      {"%f %.0f %.3f", {1.5, 2.5, -0.0004}, "1.50 2 0.000"},
      {"%.1f", {-0.04}, "0.0"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%.0n", {-999.0}, "-999"},
      {"%m|%m", {12.5, -3.0}, "$12.50|($3.00)"},
      {"%e", {1.0}, "1.00000000000000E+000"},
      {"%.3e", {-1234.5}, "-1.23E+003"},
      {"%g|%g|%1.2g|%g", {0.5, 100.0, 0.5, 1.0 / 3}, "0.5|100|0.5|0.333333333333333"},
      {"%g|%g", {1e20, 1.5e-7}, "1E020|1.5E-007"},
      {"%2:s %0:s %s", {"a", "b", "c"}, "c a b"},
      {"%*d|%-*d|%.*f", {4, 7, 3, 7, 1, 2.25}, "   7|7  |2.2"},
      {"%0:-4s|", {"x"}, "x   |"},
      {"%p", {static_cast<const void*>(&dummy)}, nullptr},
  };
  for (const auto& c : cases) {
    const auto text = Format(c.fmt, c.args);
    ASSERT_TRUE(text.has_value()) << c.fmt;
    // The text of a pointer depends on the address, so only success is checked.
    if (c.expected) {
      EXPECT_EQ(*text, c.expected) << c.fmt;
    }
  }
}

TEST(Format, MismatchIsReportedAndSafeFormatFallsBack)
{
  // Types are not converted: an integer does not fit %f, nor a fraction %d.
  const Case cases[] = {
      {"%d", {"text"}, nullptr}, {"%s", {5}, nullptr},       {"%f", {5}, nullptr}, {"%d", {1.5}, nullptr},
      {"%d %d", {1}, nullptr},   {"%", {1}, nullptr},        {"%5", {1}, nullptr}, {"%q", {1}, nullptr},
      {"%3:d", {1, 2}, nullptr}, {"%*d", {"w", 1}, nullptr}, {"%p", {1}, nullptr}, {"%x", {1.0}, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Format(c.fmt, c.args).has_value()) << c.fmt;
    EXPECT_EQ(SafeFormat(c.fmt, c.args), c.fmt);
  }
  // A hostile locale text cannot read beyond the arguments given.
  EXPECT_EQ(SafeFormat("File \"%s\" missing %s%s%s%n", {"a.vob"}), "File \"%s\" missing %s%s%s%n");
}

TEST(Format, SettingsChangeSeparatorsAndCurrency)
{
  TFormatSettings fs;
  fs.decimal_separator = ',';
  fs.thousand_separator = '.';
  fs.currency_string = "\xe2\x82\xac"; // euro sign
  fs.currency_format = 3;
  fs.neg_currency_format = 8;
  // Separators come from the settings, not from the process. In the next check, "%8m" pads the six
  // characters of "1,00 €" with two spaces, although the euro sign takes three bytes.
  EXPECT_EQ(*Format("%.2f %n %g", {1.25, 1234.5, 0.5}, fs), "1,25 1.234,50 0,5");
  EXPECT_EQ(*Format("%m|%m|%8m", {1.5, -2.0, 1.0}, fs),
            "1,50 \xe2\x82\xac|-2,00 \xe2\x82\xac|  1,00 \xe2\x82\xac");
}

// The window's toolkit puts the process in the user's locale, where the C library writes
// "13,5". The program's numbers keep the separators it chose: neither "13,5,0" nor "5,,40".
TEST(Format, NumbersKeepTheirSeparatorsInAnyCLibraryLocale)
{
  const std::string folder = test::CLibraryLocaleFolder("fr_FR");
  if (folder.empty()) GTEST_SKIP() << "the French locale of the C library cannot be compiled here";
  ::setenv("LOCPATH", folder.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 13.5);
  // Proves that the locale is really in force; without it the checks below would pass for nothing.
  ASSERT_STREQ(probe, "13,5");

  TFormatSettings french;
  french.decimal_separator = ',';
  french.thousand_separator = ' ';
  EXPECT_EQ(*Format("%.1n im/s (%.2n)", {135.0, 5.4}, french), "135,0 im/s (5,40)");
  EXPECT_EQ(*Format("%.2f|%g|%n|%.3e", {1234.5, 0.25, 1234567.891, 1500.0}, french),
            "1234,50|0,25|1 234 567,89|1,50E+003");
  EXPECT_EQ(*Format("%.2f|%g|%n", {1234.5, 0.25, 1234567.891}, TFormatSettings{}),
            "1234.50|0.25|1,234,567.89");
  EXPECT_EQ(NeutralFormat("%g", {0.5}), "0.5");

  // What other code reads back (FFmpeg's options, strtod) gets the C notation again.
  KeepCNumberLocale();
  std::snprintf(probe, sizeof probe, "%.1f", 13.5);
  EXPECT_STREQ(probe, "13.5");
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
}

// Locale texts are edited by hand: no format text, however malformed, may crash,
// read past the arguments or blow up in size.
TEST(Format, ArbitraryFormatTextsAreSafe)
{
  static constexpr char kAlphabet[] = "%%%-.*:0123456789dusxfgenmpDX ab";
  // The fixed seed repeats the same texts on every run.
  std::mt19937 random(12345);
  int formatted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string fmt;
    const int length = static_cast<int>(random() % 24);
    // The subtraction leaves out the terminating zero of the array.
    for (int i = 0; i < length; ++i)
      fmt += kAlphabet[random() % (sizeof kAlphabet - 1)];
    const auto text = Format(fmt, {3, -7, 2.5, "str", 99999999999ll});
    if (text) {
      ++formatted;
      // At most 23 characters hold at most 11 placeholders, so fields limited to 10000 stay well
      // below this bound.
      EXPECT_LE(text->size(), 16u * 10000u) << fmt;
    } else {
      EXPECT_EQ(SafeFormat(fmt, {3}), fmt);
    }
  }
  // Without this, a Format that refused everything would pass.
  EXPECT_GT(formatted, 0);
  EXPECT_EQ(Format("%99999999999d", {1})->size(), 10000u);
}

} // namespace
} // namespace qv
