/*
 * Runs short expression texts through Texpression_evaluator and holds the outcome to a reference:
 * FFmpeg's av_expr_parse and av_expr_eval where both languages accept the same text, fixed tables
 * of values and messages where they differ. A case parses first and evaluates after, and a refused
 * text must leave a message and make eval() give NaN. The later cases cover the state an evaluator
 * keeps between calls: its random seed, its table of names and its opaque pointer. The last one
 * checks that huge or endless inputs come back at all.
 */
#include "input/expression_evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

extern "C" {
#include <libavutil/eval.h>
#include <libavutil/log.h>
}

namespace qv {
namespace {

// NaN differs even from itself, so it is matched by class. Infinities are compared exactly, since
// inf - inf is NaN and the tolerance would itself be infinite.
void ExpectSameValue(double expected, double actual, const std::string& text)
{
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << text << " gave " << actual;
  } else if (std::isinf(expected)) {
    EXPECT_EQ(expected, actual) << text;
  } else {
    // The tolerance is relative above 1 and absolute below: an expected 12586269025 allows about
    // 0.0126, an expected 0.5 allows 1e-12.
    EXPECT_NEAR(expected, actual, 1e-12 * std::max(1.0, std::fabs(expected))) << text;
  }
}

// Texts both languages share: FFmpeg's own evaluator is the reference for values and for
// what does not parse.
TEST(ExpressionEvaluator, AgreesWithFFmpegOnSharedTexts)
{
  // Valid and refused texts are mixed on purpose, as both outcomes are compared. The last text is
  // split into two literals because a hex escape swallows every hex digit after it, so \xB53 would
  // be read as one escape.
  const char* texts[] = {
      "1+2*3",
      "2^3^2",
      "-(2+3)",
      "1;2",
      "1k",
      "1Ki",
      "1KiB",
      "1M",
      "1.5G",
      "3m",
      "2u",
      "1n",
      "1d",
      "1c",
      "1h",
      "1MiB",
      "4GiB",
      "0x10",
      "0x1F*2",
      ".5",
      "7.",
      " 1 + 2 ",
      "1-2-3",
      "8/2/2",
      "2*3^2",
      "2*-3",
      "--3",
      "(1+2)*(3+4)",
      "1/0",
      "-1/0",
      "st(0,5);ld(0)*2",
      "st(1,3);st(2,4);ld(1)*ld(2)",
      "while(lt(ld(0),10),st(0,ld(0)+1))",
      "while(0,1)",
      "lt(1,2)",
      "lt(2,2)",
      "gt(3,2)",
      "gte(2,2)",
      "lte(3,2)",
      "eq(1,1)",
      "gauss(0)",
      "squish(1)",
      "mod(7,3)",
      "mod(-7,3)",
      "max(1,2)",
      "min(3,-1)",
      "sqrt(16)",
      "floor(-1.5)",
      "ceil(1.2)",
      "abs(-3)",
      "sin(1)+cos(2)",
      "tan(0.3)",
      "atan(1)",
      "asin(0.5)",
      "acos(0.5)",
      "sinh(1)",
      "cosh(1)",
      "tanh(0.5)",
      "exp(1)",
      "PI*2",
      "E",
      "isnan(0/0)",
      "isnan(1)",
      "st(3, 2^10); ld(3) / 4",
      "1e",
      "",
      "1+",
      "(",
      "()",
      "1)",
      "foo",
      "max(1)",
      "PI(1)",
      "(1,2)",
      "max(1,2,3)",
      "sqrt",
      "*2",
      "\xC2\xB5",
      "1\xC2\xB5",
      "2*\xC2\xB5"
      "3",
  };
  av_log_set_level(AV_LOG_QUIET); // the refusals are expected
  for (const char* text : texts) {
    AVExpr* expr = nullptr;
    const int r = av_expr_parse(&expr, text, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    Texpression_evaluator ev;
    const bool parsed = ev.parse(text);
    // Acceptance must agree before values are looked at. A refused text leaves expr null, which
    // av_expr_free takes.
    EXPECT_EQ(r >= 0, parsed) << '"' << text << "\" " << ev.error();
    if (r >= 0 && parsed) ExpectSameValue(av_expr_eval(expr, nullptr, nullptr), ev.eval(), text);
    av_expr_free(expr);
  }
}

// Forms of this language that FFmpeg writes differently or not at all.
TEST(ExpressionEvaluator, OwnForms)
{
  // for(4,...) fits loopvar counting 1 to 4 and the loop giving its last body value: register 0
  // goes 1, 3, 6, 10. A loop without a pass has no value and gives NaN. round() takes halves to
  // the even neighbour, and a register index outside the range reads 0 (ld(99)) or, if negative,
  // stores to register 0.
  const struct
  {
    const char* text;
    double value;
  } cases[] = {
      {"1da", 10},
      {"$1F", 31},
      {"$a.8", 10.5},
      {"0x.8", 0.5},
      {"1B", 8},
      {"for(3,loopvar)", 3},
      {"for(4,st(0,ld(0)+loopvar))", 10},
      {"for(0,1)", NAN},
      {"loopvar", 0},
      {"round(2.5)", 2},
      {"round(3.5)", 4},
      {"log(100)", 2},
      {"ln(e)", 1},
      {"logn(2,8)", 3},
      {"fib(0)", 0},
      {"fib(2)", 1},
      {"fib(10)", 55},
      {"fib(50)", 12586269025.0},
      {"isnan(nan)", 1},
      {"random(1)", 0},
      {"pi", 3.14159265358979323846},
      {"MAX(2, 3)", 3},
      // A sign belongs to the number it stands before; signs may follow each other.
      {"-2^2", 4},
      {"5-+-3", 8},
      {"ld(99)", 0},
      {"st(-4,7);ld(0)", 7},
      {"while(1,1)", NAN},
  };
  for (const auto& c : cases) {
    Texpression_evaluator ev;
    ASSERT_TRUE(ev.parse(c.text)) << c.text << ": " << ev.error();
    ExpectSameValue(c.value, ev.eval(), c.text);
  }
  // The density of the standard normal distribution at 0 is 1/sqrt(2*pi), about 0.39894.
  EXPECT_NEAR(EvaluateExpressionText("gauss(0)"), 0.3989422804014327, 1e-15);
  EXPECT_TRUE(std::isnan(EvaluateExpressionText("1+")));
}

TEST(ExpressionEvaluator, ErrorTexts)
{
  // The number in brackets is not the count given: max(1) passes one parameter and reports 2, sqrt
  // passes none and reports 1. A blank text is refused with an empty message, so callers can't
  // take an empty error() for success.
  const struct
  {
    std::string text;
    const char* error;
  } cases[] = {
      {"pi(1)", "Missing operator or semicolon"},
      {"loopvar (2)", "Missing operator or semicolon"},
      {"max(1)", "Not enough actual parameters (2)"},
      {"sqrt", "Not enough actual parameters (1)"},
      {"1)", "Invalid chars ')' at the end of expression"},
      {"foo", "Undeclared identifier: 'foo'"},
      {"()", "Expression expected but ')' found"},
      {"1+", "Expression expected, but end found"},
      {"(1,2)", "')' expected, but ',' found"},
      {"*2", "Expression expected"},
      {"", ""},
      {"   ", ""},
      // Characters past ASCII are neither digits nor letters, the micro sign included.
      {"\xC2\xB5", "Expression expected"},
      {"1\xC2\xB5", "Invalid chars '\xC2\xB5' at the end of expression"},
      {"2*\xC3\xA9t\xC3\xA9", "Expression expected"},
      {"x\xC3\xA9", "Undeclared identifier: 'x'"},
  };
  for (const auto& c : cases) {
    Texpression_evaluator ev;
    EXPECT_FALSE(ev.parse(c.text)) << c.text;
    EXPECT_EQ(c.error, ev.error()) << c.text;
    EXPECT_TRUE(std::isnan(ev.eval()));
  }
}

TEST(ExpressionEvaluator, ReadsOnlyTheGivenBytes)
{
  // The text ends in the first byte of a two-byte character; what follows in memory is not
  // part of it.
  const std::string buffer = "12\xC2\xB5k";
  Texpression_evaluator ev;
  // Three bytes are passed: '1', '2' and a lone 0xC2. The message must quote that one byte and not
  // reach for 0xB5 behind it.
  EXPECT_FALSE(ev.parse(std::string_view(buffer).substr(0, 3)));
  EXPECT_EQ("Invalid chars '\xC2' at the end of expression", ev.error());
  EXPECT_TRUE(ev.parse(std::string_view(buffer).substr(0, 2)));
  EXPECT_EQ(12, ev.eval());
}

TEST(ExpressionEvaluator, RandomValuesRepeatForOneSeed)
{
  const char* text = "random(1000000) + randg(0, 1000)";
  Texpression_evaluator a, b;
  a.SetRandomSeed(42);
  b.SetRandomSeed(42);
  ASSERT_TRUE(a.parse(text));
  ASSERT_TRUE(b.parse(text));
  const double first = a.eval();
  // eval() starts again from the seed, so repeating it gives the same number, and a new seed below
  // takes effect without another parse.
  EXPECT_EQ(first, a.eval());
  EXPECT_EQ(first, b.eval());
  b.SetRandomSeed(43);
  EXPECT_NE(first, b.eval());

  // random(n) stays an integer in [0, n - 1]; randg centres on its mean.
  Texpression_evaluator r;
  ASSERT_TRUE(r.parse("for(2000, st(1, max(ld(1), random(10))); st(2, min(ld(2), random(10))); "
                      "st(5, random(10)); st(3, ld(3) + eq(ld(5), floor(ld(5))))); "
                      "ld(1)*1000000 + ld(2)*10000 + ld(3)"));
  // Register 1 holds the maximum, 2 the minimum and 3 the count of whole draws, packed into one
  // number: 9002000. Register 2 starts at 0, so a negative draw is what would change it.
  EXPECT_EQ(9 * 1000000 + 0 * 10000 + 2000, r.eval());
  ASSERT_TRUE(r.parse("for(2000, st(4, ld(4) + randg(5, 1))); ld(4) / 2000"));
  // The mean of 2000 draws with deviation 1 strays by about 1/sqrt(2000) = 0.022, so 0.1 leaves
  // ample room.
  EXPECT_NEAR(5, r.eval(), 0.1);
}

TEST(ExpressionEvaluator, IdentifiersCanBeAddedAndReplaced)
{
  Texpression_evaluator ev;
  ev.AddConstant("width", 720);
  ev.Adddpfunc("hypot", static_cast<TDpFunc>([](double a, double b) { return std::hypot(a, b); }));
  int calls = 0;
  ev.opaque = &calls;
  ev.Addspfunc("count", static_cast<TSpoFunc>([](void* o, double x) {
                 ++*static_cast<int*>(o);
                 return x;
               }));
  ASSERT_TRUE(ev.parse("hypot(3,4) + Width/720 + count(1) + count(2)"));
  // 5 + 1 + 1 + 2. The counter below must read 2, which also shows that parsing does not call the
  // functions.
  EXPECT_EQ(9, ev.eval());
  EXPECT_EQ(2, calls);
  ev.AddConstant("WIDTH", 1440); // replaces: names compare without case
  ASSERT_TRUE(ev.parse("width"));
  EXPECT_EQ(1440, ev.eval());
  ev.Clear(false);
  EXPECT_FALSE(ev.parse("pi"));
  ev.Clear(true);
  EXPECT_TRUE(ev.parse("pi"));
}

TEST(ExpressionEvaluator, HostileTextsFailOrEndInTime)
{
  EXPECT_FALSE(EvaluateExpressionText(std::string(100000, '(') + "1" + std::string(100000, ')')) == 1);
  std::string chain = "1";
  for (int i = 0; i < 100000; ++i)
    chain += "+1";
  Texpression_evaluator ev;
  // A flat chain has no nesting in its text, yet its length alone must get it refused, with a
  // message.
  EXPECT_FALSE(ev.parse(chain));
  EXPECT_FALSE(ev.error().empty());
  EXPECT_TRUE(std::isnan(EvaluateExpressionText("for(1e15, for(1e15, 1))")));
  // fib(2000) has 418 digits, past the largest double of about 1.8e308.
  EXPECT_TRUE(std::isinf(EvaluateExpressionText("fib(2000)")));
  EXPECT_TRUE(std::isnan(EvaluateExpressionText("fib(nan)")));
}

} // namespace
} // namespace qv
