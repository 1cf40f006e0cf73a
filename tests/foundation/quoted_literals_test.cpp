/*
 * Checks how text is turned into quoted literals, with control characters written outside the
 * quotes as `#` codes, and how such literals are read back. The reader is lenient: input that is
 * not a literal comes back unchanged. The last test covers the placeholder signature used to
 * compare two format strings.
 */
#include "foundation/quoted_literals.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(QuotedLiterals, QuotingExamples)
{
  EXPECT_EQ(quote_string("a'b"), "'a''b'");
  EXPECT_EQ(quote_string("first\r\nsecond"), "'first'#13#10'second'");
  // A text ending in a control character still gets the final quote, so the reader has to accept a
  // lone quote there.
  EXPECT_EQ(quote_string("x\r"), "'x'#13'");
  EXPECT_EQ(quote_string(""), "''");
  EXPECT_EQ(quote_string("\r'"), "''#13''''");
}

TEST(QuotedLiterals, RoundTrip)
{
  for (const char* text : {"", "plain", "  blanks kept  ", "it's", "''", "a\r\nb\r\n", "\ttab\tand 'quotes'",
                           "#13 + 'x'", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "\r", "'\n'"}) {
    EXPECT_EQ(unquote_string(quote_string(text)), text) << quote_string(text);
  }
}

TEST(QuotedLiterals, ReadingValues)
{
  struct Case
  {
    const char *value, *text;
  } cases[] = {
      {"'abc' + 'def'", "abcdef"},
      {"#65#$42", "AB"},
      {"#$e9", "\xc3\xa9"},
      {"Hello world", "Hello world"}, // plain values read as they stand
      {"plain 'then quoted'", "plain 'then quoted'"},
      {"''", ""},
      {"'a' junk", "a"},
      {"'a+#b'", "a+#b"}, // inside a run everything is taken
      {"'unterminated", "unterminated"},
      {"#55357#56832", "\xf0\x9f\x98\x80"}, // a surrogate pair is one character
      {"#", "#"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unquote_string(c.value), c.text) << c.value;

  // Position 1 is just after the `#`. At most five decimal digits are read, so 67 stays unread and
  // the position ends at 6.
  std::size_t pos = 1;
  EXPECT_EQ(read_char_code("#1234567", pos), 12345u);
  EXPECT_EQ(pos, 6u);
  pos = 1;
  // In hex the `$` and at most four digits are taken, so the final 1 is left over.
  EXPECT_EQ(read_char_code("#$fFfF1", pos), 0xFFFFu);
  EXPECT_EQ(pos, 6u);
}

TEST(FormatSignature, ComparesPlaceholderLetters)
{
  // Precision and letter case do not count: `%d` and `%.2D` both give D.
  EXPECT_TRUE(same_format_signature("%d of %s", "%.2D sur %s"));
  EXPECT_FALSE(same_format_signature("%d of %s", "%s of %d"));
  EXPECT_FALSE(same_format_signature("%d files", "files"));
  EXPECT_EQ(format_signature("100%%"), "");
  EXPECT_EQ(format_signature("%-5s"), "");
  EXPECT_EQ(format_signature("%5.1f%% done, %u left"), "FU");
  std::string many;
  for (int i = 0; i < 300; ++i)
    many += "%d ";
  // The signature stops at 255 letters, though the text holds 300 placeholders.
  EXPECT_EQ(format_signature(many), std::string(255, 'D'));
}

} // namespace
} // namespace qv
