/*
 * Turns expression text into a tree of nodes and evaluates that tree in doubles. Parsing is
 * recursive descent, one method per precedence level from semicolon lists down to signed factors,
 * and names are looked up while parsing, so nodes hold plain pointers into the identifier table.
 * Replacing an identifier or clearing the table therefore drops the tree first. Evaluation
 * restarts the variables, loop counter, step budget and random generator before it walks the tree.
 * A failed parse keeps its first error message and leaves no tree, and evaluating without a tree
 * gives NaN.
 */
#include "input/expression_evaluator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

namespace qv {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Nesting of parentheses and arguments, and the height of the tree: evaluation recurses
// along both, so hostile texts must not run the stack out.
constexpr int kMaxNesting = 200;
// Long flat texts count too: 1+1+1+... grows one level to the left per operator, although it has
// no parentheses.
constexpr int kMaxTreeDepth = 4000;
// Steps (node evaluations) of one evaluation: while(1,...) would otherwise never return.
constexpr std::int64_t kStepBudget = 20'000'000;

bool IsDigit(char c)
{
  return c >= '0' && c <= '9';
}
bool IsHexDigit(char c)
{
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(char c)
{
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// Letters of the ASCII range only: bytes of other characters are no identifier.
bool IsIdentChar(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Index of a variable; NaN and values out of range land on the nearest slot.
int VariableIndex(double x)
{
  // Written as a negation so that NaN, for which every comparison is false, also lands here;
  // converting NaN to int is undefined. A fraction is cut off below: 2.9 selects slot 2.
  if (!(x >= 0)) return 0;
  if (x >= 15) return 15;
  return int(x);
}

// A built-in that works on the node itself (its arguments unevaluated).
class TIdent_builtin : public TIdent_Func
{
public:
  TIdent_builtin(int params, std::function<double(TEvaluator&)> f) : TIdent_Func(params), f_(std::move(f)) {}
  double res(TEvaluator& node) override { return f_(node); }

private:
  std::function<double(TEvaluator&)> f_;
};

// Wraps a plain one-argument function; the argument is evaluated before the call, so the function
// never sees the node.
class TIdent_spfunc : public TIdent_Func
{
public:
  explicit TIdent_spfunc(TSpFunc f) : TIdent_Func(1), f_(f) {}
  double res(TEvaluator& n) override { return f_(n.param0->eval()); }

private:
  TSpFunc f_;
};

// As above, but the function also receives the evaluator's opaque pointer as its first argument,
// read at each call.
class Tident_spofunc : public TIdent_Func
{
public:
  explicit Tident_spofunc(TSpoFunc f) : TIdent_Func(1), f_(f) {}
  double res(TEvaluator& n) override { return f_(n.owner.opaque, n.param0->eval()); }

private:
  TSpoFunc f_;
};

class TIdent_dpfunc : public TIdent_Func
{
public:
  explicit TIdent_dpfunc(TDpFunc f) : TIdent_Func(2), f_(f) {}
  double res(TEvaluator& n) override
  {
    // C++ leaves the order of call arguments open, so the first one is evaluated in a statement of
    // its own. With st in the first argument and ld in the second, the result depends on it.
    const double a = n.param0->eval();
    return f_(a, n.param1->eval());
  }

private:
  TDpFunc f_;
};

class Tident_dpofunc : public TIdent_Func
{
public:
  explicit Tident_dpofunc(TDpoFunc f) : TIdent_Func(2), f_(f) {}
  double res(TEvaluator& n) override
  {
    const double a = n.param0->eval();
    return f_(n.owner.opaque, a, n.param1->eval());
  }

private:
  TDpoFunc f_;
};

// Fibonacci by halving: F(2k) = F(k)(2F(k+1) - F(k)) and F(2k+1) = F(k)^2 + F(k+1)^2. For 5 the
// halves are 2.5, giving 1, and 3.5, giving 2, so the result is 1 + 4 = 5. Each call spends one
// step of the evaluation budget.
double Fib(Texpression_evaluator& owner, double x)
{
  if (std::isnan(x) || !owner.loop_round()) return kNaN;
  if (x == 0) return 0;
  if (x < 3) return 1;
  // Past this the value no longer fits a double; stopping here also keeps the two-way
  // recursion small.
  if (x > 1476) return std::numeric_limits<double>::infinity();
  // The halves keep their fraction; only the whole part matters, as the parity test below
  // truncates. From 3 upwards x / 2 + 1 is smaller than x, so the recursion ends.
  const double f1 = Fib(owner, x / 2), f2 = Fib(owner, x / 2 + 1);
  if (std::fmod(std::trunc(x), 2.0) != 0) return f1 * f1 + f2 * f2;
  return f1 * (2 * f2 - f1);
}

// A uniform double in (0, 1].
double Uniform(std::mt19937_64& g)
{
  // The shift leaves 53 random bits, as many as a double holds exactly. Adding 1 excludes zero,
  // whose logarithm in randg would be infinite.
  return (double(g() >> 11) + 1.0) * 0x1.0p-53;
}

} // namespace

TEvaluator::~TEvaluator() = default;

// One step of the budget is spent per node. Once it is used up a node returns NaN without visiting
// its children, so even a large tree unwinds quickly. In a number node value is the number itself;
// in the others it is a factor on the result, which is where the parser puts a leading minus.
double TEvaluator::eval()
{
  if (!owner.loop_round()) return kNaN;
  switch (expr_type) {
  case e_value:
    return value;
  case e_ident:
    return func ? func->res(*this) * value : kNaN;
  case e_pow:
    return value * std::pow(param0->eval(), param1->eval());
  case e_mul: {
    // The left side goes first in its own statement because C++ does not fix the order of
    // operands: st(0,2)*ld(0) must store before it loads, giving 4.
    const double a = param0->eval();
    return value * (a * param1->eval());
  }
  case e_div: {
    const double a = param0->eval();
    return value * (a / param1->eval());
  }
  case e_add: {
    const double a = param0->eval();
    return value * (a + param1->eval());
  }
  // The left side runs only for its side effects, such as st; its result is dropped.
  case e_last:
    param0->eval();
    return value * param1->eval();
  }
  return kNaN;
}

Texpression_evaluator::Texpression_evaluator()
{
  AddBuiltIn();
}

Texpression_evaluator::~Texpression_evaluator()
{
  root_.reset(); // nodes point at identifiers
}

// Folds ASCII capitals unless CaseSensitive is set. Storing and looking up both use it, so turning
// the flag on later loses names that were added with capitals: "Foo" was stored as "foo".
std::string Texpression_evaluator::key_of(std::string_view name) const
{
  std::string k(name);
  if (!CaseSensitive)
    for (char& c : k)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return k;
}

TIdent_Func* Texpression_evaluator::find(std::string_view name) const
{
  auto it = idents_.find(key_of(name));
  return it == idents_.end() ? nullptr : it->second.get();
}

// Takes ownership of the identifier and returns its present position in the table, or -1 for null.
// The position is counted from the beginning, so a later addition may shift it. An existing name
// is replaced.
int Texpression_evaluator::AddIdent(const std::string& name, std::unique_ptr<TIdent_Func> ident)
{
  if (!ident) return -1;
  const std::string key = key_of(name);
  auto it = idents_.find(key);
  if (it != idents_.end()) {
    root_.reset(); // the tree may use the object being replaced
    it->second = std::move(ident);
  } else {
    it = idents_.emplace(key, std::move(ident)).first;
  }
  return int(std::distance(idents_.begin(), it));
}

int Texpression_evaluator::AddConstant(const std::string& name, double value)
{
  return AddIdent(name, std::make_unique<Tident_const>(value));
}

int Texpression_evaluator::Addspfunc(const std::string& name, TSpFunc f)
{
  // A null function is refused here, since the wrapper calls its pointer without a check.
  return f ? AddIdent(name, std::make_unique<TIdent_spfunc>(f)) : -1;
}

int Texpression_evaluator::Addspfunc(const std::string& name, TSpoFunc f)
{
  return f ? AddIdent(name, std::make_unique<Tident_spofunc>(f)) : -1;
}

int Texpression_evaluator::Adddpfunc(const std::string& name, TDpFunc f)
{
  return f ? AddIdent(name, std::make_unique<TIdent_dpfunc>(f)) : -1;
}

int Texpression_evaluator::Adddpfunc(const std::string& name, TDpoFunc f)
{
  return f ? AddIdent(name, std::make_unique<Tident_dpofunc>(f)) : -1;
}

// The tree goes before the identifiers its nodes point at. Built-ins are registered anew rather
// than kept, so one that the caller had replaced gets its original meaning back.
void Texpression_evaluator::Clear(bool keep_builtins)
{
  root_.reset();
  idents_.clear();
  if (keep_builtins) AddBuiltIn();
}

bool Texpression_evaluator::loop_round()
{
  // Counts down and then stays negative, so after the budget has run out each further call in the
  // same evaluation fails too.
  return --loop_budget_ >= 0;
}

// Names may hold only letters and underscores, because the parser ends an identifier at a digit.
// Functions that need the evaluator itself, or must evaluate an argument repeatedly, are
// registered as TIdent_builtin.
void Texpression_evaluator::AddBuiltIn()
{
  AddConstant("pi", std::numbers::pi);
  AddConstant("e", std::numbers::e);
  AddConstant("nan", kNaN);

  Addspfunc("sinh", static_cast<TSpFunc>([](double x) { return std::sinh(x); }));
  Addspfunc("cosh", static_cast<TSpFunc>([](double x) { return std::cosh(x); }));
  Addspfunc("tanh", static_cast<TSpFunc>([](double x) { return std::tanh(x); }));
  Addspfunc("asin", static_cast<TSpFunc>([](double x) { return std::asin(x); }));
  Addspfunc("acos", static_cast<TSpFunc>([](double x) { return std::acos(x); }));
  Addspfunc("atanh", static_cast<TSpFunc>([](double x) { return std::atanh(x); }));
  Addspfunc("asinh", static_cast<TSpFunc>([](double x) { return std::asinh(x); }));
  Addspfunc("acosh", static_cast<TSpFunc>([](double x) { return std::acosh(x); }));
  // log is the decimal logarithm; the natural one is ln.
  Addspfunc("log", static_cast<TSpFunc>([](double x) { return std::log10(x); }));
  Addspfunc("ln", static_cast<TSpFunc>([](double x) { return std::log(x); }));
  Addspfunc("sin", static_cast<TSpFunc>([](double x) { return std::sin(x); }));
  Addspfunc("cos", static_cast<TSpFunc>([](double x) { return std::cos(x); }));
  Addspfunc("tan", static_cast<TSpFunc>([](double x) { return std::tan(x); }));
  Addspfunc("atan", static_cast<TSpFunc>([](double x) { return std::atan(x); }));
  Addspfunc("sqrt", static_cast<TSpFunc>([](double x) { return std::sqrt(x); }));
  Addspfunc("exp", static_cast<TSpFunc>([](double x) { return std::exp(x); }));
  Addspfunc("ceil", static_cast<TSpFunc>([](double x) { return std::ceil(x); }));
  Addspfunc("floor", static_cast<TSpFunc>([](double x) { return std::floor(x); }));
  // The default rounding mode: halves go to the even neighbour.
  Addspfunc("round", static_cast<TSpFunc>([](double x) { return std::nearbyint(x); }));
  Addspfunc("abs", static_cast<TSpFunc>([](double x) { return std::fabs(x); }));
  // A falling S-curve: near 1 for large negative x, 0.5 at 0, near 0 for large positive x.
  Addspfunc("squish", static_cast<TSpFunc>([](double x) { return 1 / (1 + std::exp(4 * x)); }));
  Addspfunc("gauss", static_cast<TSpFunc>(
                         [](double x) { return std::exp(-x * x / 2) / std::sqrt(2 * std::numbers::pi); }));
  AddIdent("fib",
           std::make_unique<TIdent_builtin>(1, [](TEvaluator& n) { return Fib(n.owner, n.param0->eval()); }));
  Addspfunc("isnan", static_cast<TSpFunc>([](double x) { return std::isnan(x) ? 1.0 : 0.0; }));
  // A whole number from 0 to ceil(n) - 1: random(2.5) gives 0, 1 or 2.
  AddIdent("random", std::make_unique<TIdent_builtin>(1, [](TEvaluator& n) {
             const double top = std::ceil(n.param0->eval());
             // NaN must leave before the comparisons below, which it would fail, and so reach the
             // conversion to an integer.
             if (std::isnan(top)) return kNaN;
             if (top <= 1) return 0.0;
             // Capped at 2^53: up to there each whole number is exact in a double, and a huge or
             // infinite limit is never converted to an integer.
             const std::uint64_t count = top >= 0x1p53 ? std::uint64_t(1) << 53 : std::uint64_t(top);
             std::uniform_int_distribution<std::uint64_t> pick(0, count - 1);
             return double(pick(n.owner.generator()));
           }));
  AddIdent("ld", std::make_unique<TIdent_builtin>(
                     1, [](TEvaluator& n) { return n.owner.variables[VariableIndex(n.param0->eval())]; }));

  // A comparison with NaN is false, so the second argument is returned: max(nan,1) is 1, but
  // max(1,nan) is NaN. The same holds for min.
  Adddpfunc("max", static_cast<TDpFunc>([](double a, double b) { return a > b ? a : b; }));
  Adddpfunc("min", static_cast<TDpFunc>([](double a, double b) { return a < b ? a : b; }));
  // The base comes first: logn(2,8) is 3.
  Adddpfunc("logn", static_cast<TDpFunc>([](double a, double b) { return std::log(b) / std::log(a); }));
  // The result takes the sign of the divisor, unlike fmod: mod(-1,3) is -1 + 3 = 2.
  Adddpfunc("mod", static_cast<TDpFunc>([](double a, double b) { return a - b * std::floor(a / b); }));
  Adddpfunc("eq", static_cast<TDpFunc>([](double a, double b) { return a == b ? 1.0 : 0.0; }));
  Adddpfunc("gte", static_cast<TDpFunc>([](double a, double b) { return a >= b ? 1.0 : 0.0; }));
  Adddpfunc("gt", static_cast<TDpFunc>([](double a, double b) { return a > b ? 1.0 : 0.0; }));
  Adddpfunc("lte", static_cast<TDpFunc>([](double a, double b) { return a <= b ? 1.0 : 0.0; }));
  Adddpfunc("lt", static_cast<TDpFunc>([](double a, double b) { return a < b ? 1.0 : 0.0; }));
  AddIdent("randg", std::make_unique<TIdent_builtin>(2, [](TEvaluator& n) {
             const double mean = n.param0->eval();
             const double deviation = n.param1->eval();
             // Box-Muller on the evaluator's own generator: the same seed, the same values.
             auto& g = n.owner.generator();
             // Two separate initialisers, so u1 is drawn before u2 and the sequence for a given
             // seed is fixed.
             const double u1 = Uniform(g), u2 = Uniform(g);
             return mean + deviation * std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
           }));
  // The index is evaluated before the value, and the stored value is also the result: st(1,5)
  // gives 5.
  AddIdent("st", std::make_unique<TIdent_builtin>(2, [](TEvaluator& n) {
             const int i = VariableIndex(n.param0->eval());
             return n.owner.variables[i] = n.param1->eval();
           }));
  // Returns the last value of the body, or NaN if it never ran. while(lt(ld(0),3), st(0,ld(0)+1))
  // stores 1, 2 and 3, then stops and gives 3.
  AddIdent("while", std::make_unique<TIdent_builtin>(2, [](TEvaluator& n) {
             double r = kNaN;
             while (n.param0->eval() != 0) {
               // Needed to end the loop: with the budget gone the condition evaluates to NaN,
               // which is not equal to 0 and so counts as true.
               if (!n.owner.steps_left()) return kNaN;
               r = n.param1->eval();
             }
             return r;
           }));
  // The count is evaluated once and truncated, and loopvar runs from 1 up to it: for(3,
  // st(0,ld(0)+loopvar)) adds 1, 2 and 3 and gives 6.
  AddIdent("for", std::make_unique<TIdent_builtin>(2, [](TEvaluator& n) {
             const double count = std::trunc(n.param0->eval());
             // The negated test also catches a NaN count.
             if (!(count > 0)) return kNaN;
             // Kept so that an inner for gives the outer one its loopvar back. The loop below
             // leaves by break rather than return so that this restore is not skipped.
             const double saved = n.owner.loop_counter;
             double r = kNaN;
             for (double i = 1; i <= count; ++i) {
               if (!n.owner.steps_left()) {
                 r = kNaN;
                 break;
               }
               n.owner.loop_counter = i;
               r = n.param1->eval();
             }
             n.owner.loop_counter = saved;
             return r;
           }));
  // Takes no arguments and is written without parentheses. Outside a for it is 0, the value each
  // evaluation starts with.
  AddIdent("loopvar",
           std::make_unique<TIdent_builtin>(0, [](TEvaluator& n) { return n.owner.loop_counter; }));
}

// ---- parser

bool Texpression_evaluator::fail(std::string text)
{
  // Only the first message is kept, the one nearest the cause. The constant false lets a caller
  // fail and return in one statement.
  if (error_.empty()) error_ = std::move(text);
  return false;
}

void Texpression_evaluator::skip_blanks()
{
  // Control characters count as blanks. The cast keeps bytes from 128 up out of this test where
  // char is signed and they would be negative.
  while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ')
    ++pos_;
}

// Joins two operands under an operator with factor 1. When the tree gets too deep it records the
// error and returns null, and the operands are freed with the node.
std::unique_ptr<TEvaluator> Texpression_evaluator::make(TExprType type, std::unique_ptr<TEvaluator> a,
                                                        std::unique_ptr<TEvaluator> b)
{
  auto node = std::make_unique<TEvaluator>(*this, type, 1.0);
  // Must read the depths before the operands are moved into the node.
  node->depth = 1 + std::max(a ? a->depth : 0, b ? b->depth : 0);
  node->param0 = std::move(a);
  node->param1 = std::move(b);
  if (node->depth > kMaxTreeDepth) {
    fail("Expression too complex");
    return nullptr;
  }
  return node;
}

// Reads an unsigned number with optional unit letters at pos_, which moves only on success. There
// is no exponent notation. In hexadecimal, letters that are digits win over units: 0x1B is 27,
// while $10k is 16000.
bool Texpression_evaluator::read_number(double& out)
{
  const std::size_t n = text_.size();
  std::size_t p = pos_;
  bool hex = false;
  if (p < n && text_[p] == '$') {
    hex = true;
    ++p;
  } else if (p + 1 < n && text_[p] == '0' && (text_[p + 1] == 'x' || text_[p + 1] == 'X')) {
    const std::size_t q = p + 2;
    // "0x" takes a hexadecimal number only when a digit follows; "0x" alone is a zero.
    if ((q < n && IsHexDigit(text_[q])) || (q + 1 < n && text_[q] == '.' && IsHexDigit(text_[q + 1]))) {
      hex = true;
      p = q;
    }
  }
  double value = 0;
  int digits = 0;
  if (hex) {
    while (p < n && IsHexDigit(text_[p])) {
      // Summed in a double, so a long run of digits loses precision instead of wrapping around.
      value = value * 16 + HexValue(text_[p++]);
      ++digits;
    }
    if (p < n && text_[p] == '.') {
      double weight = 1.0 / 16;
      std::size_t q = p + 1;
      while (q < n && IsHexDigit(text_[q])) {
        value += HexValue(text_[q++]) * weight;
        weight /= 16;
        ++digits;
      }
      if (q > p + 1 || digits > 0) p = q;
    }
  } else {
    const std::size_t start = p;
    while (p < n && IsDigit(text_[p])) {
      ++p;
      ++digits;
    }
    if (p < n && text_[p] == '.') {
      std::size_t q = p + 1;
      while (q < n && IsDigit(text_[q])) {
        ++q;
        ++digits;
      }
      // A point without digits on either side is not taken, so a lone "." fails as a number.
      if (digits > 0) p = q;
    }
    if (digits > 0) {
      // Brings "5." to "5" and ".5" to "0.5" before the conversion, which does not depend on the
      // locale.
      std::string number(text_, start, p - start);
      if (number.back() == '.') number.pop_back();
      if (number.front() == '.') number.insert(number.begin(), '0');
      const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
      if (r.ec == std::errc::result_out_of_range) value = std::numeric_limits<double>::infinity();
    }
  }
  if (digits == 0) return false;

  // Metric prefix, then "i" for its binary counterpart, then "B" for bytes.
  static const struct
  {
    char letter;
    int exponent;
  } kPrefixes[] = {{'y', -24}, {'z', -21}, {'a', -18}, {'f', -15}, {'p', -12}, {'n', -9}, {'u', -6},
                   {'m', -3},  {'c', -2},  {'d', -1},  {'h', 2},   {'k', 3},   {'K', 3},  {'M', 6},
                   {'G', 9},   {'T', 12},  {'P', 15},  {'E', 18},  {'Z', 21},  {'Y', 24}};
  if (p < n) {
    int exponent = 0;
    bool have = false;
    // Tested before the table, where "d" alone would match as 10^-1 and leave the "a" behind.
    if (text_[p] == 'd' && p + 1 < n && text_[p + 1] == 'a') {
      exponent = 1;
      have = true;
      p += 2;
    } else {
      // A letter right after the number is taken as a prefix even if a name was meant: 2pi reads
      // as 2 times 2^-40, so a product needs its "*".
      for (const auto& pf : kPrefixes)
        if (text_[p] == pf.letter) {
          exponent = pf.exponent;
          have = true;
          ++p;
          break;
        }
    }
    if (have) {
      if (p < n && text_[p] == 'i') {
        // Three decimal places correspond to ten binary ones: exponent 3 gives 2^10, so 4Ki is
        // 4096.
        value *= std::exp2(exponent * 10 / 3.0);
        ++p;
      } else {
        value *= std::pow(10.0, exponent);
      }
    }
    if (p < n && text_[p] == 'B') {
      // Bytes are turned into bits: 2kB is 16000 and 1KiB is 8192.
      value *= 8;
      ++p;
    }
  }
  pos_ = p;
  out = value;
  return true;
}

// The lowest level: sums separated by semicolons, evaluated left to right with the last one as the
// result. An operand must follow each semicolon, so a trailing one is an error. The level rises
// only through parentheses and arguments, which come back here.
std::unique_ptr<TEvaluator> Texpression_evaluator::parse_expression(int level)
{
  if (level > kMaxNesting) {
    fail("Expression too complex");
    return nullptr;
  }
  auto left = parse_sum(level);
  if (!left) return nullptr;
  for (;;) {
    skip_blanks();
    if (pos_ >= text_.size() || text_[pos_] != ';') return left;
    ++pos_;
    auto right = parse_sum(level);
    if (!right) return nullptr;
    left = make(e_last, std::move(left), std::move(right));
    if (!left) return nullptr;
  }
}

std::unique_ptr<TEvaluator> Texpression_evaluator::parse_sum(int level)
{
  auto left = parse_term(level);
  if (!left) return nullptr;
  for (;;) {
    skip_blanks();
    // The sign stays for the next factor: a - b is a + (-b).
    if (pos_ >= text_.size() || (text_[pos_] != '+' && text_[pos_] != '-')) return left;
    // pos_ still stands on the sign, which parse_factor folds into the first factor: 5-2*3 becomes
    // 5 + ((-2)*3) = -1.
    auto right = parse_term(level);
    if (!right) return nullptr;
    left = make(e_add, std::move(left), std::move(right));
    if (!left) return nullptr;
  }
}

// Products and quotients group from the left: 8/4/2 is 1.
std::unique_ptr<TEvaluator> Texpression_evaluator::parse_term(int level)
{
  auto left = parse_power(level);
  if (!left) return nullptr;
  for (;;) {
    skip_blanks();
    if (pos_ >= text_.size() || (text_[pos_] != '*' && text_[pos_] != '/')) return left;
    const TExprType type = text_[pos_] == '*' ? e_mul : e_div;
    ++pos_;
    auto right = parse_power(level);
    if (!right) return nullptr;
    left = make(type, std::move(left), std::move(right));
    if (!left) return nullptr;
  }
}

// Powers group from the left too, so 2^3^2 is 8^2 = 64. A sign belongs to the factor and binds
// tighter than the power: -2^2 is 4, and 2^-1 is accepted.
std::unique_ptr<TEvaluator> Texpression_evaluator::parse_power(int level)
{
  auto left = parse_factor(level);
  if (!left) return nullptr;
  for (;;) {
    skip_blanks();
    if (pos_ >= text_.size() || text_[pos_] != '^') return left;
    ++pos_;
    auto right = parse_factor(level);
    if (!right) return nullptr;
    left = make(e_pow, std::move(left), std::move(right));
    if (!left) return nullptr;
  }
}

// Reads signs, then a number, a parenthesised expression or an identifier with its arguments. A
// run of signs collapses into one factor: --3 is 3.
std::unique_ptr<TEvaluator> Texpression_evaluator::parse_factor(int level)
{
  double sign = 1;
  for (;;) {
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == '+')
      ++pos_;
    else if (pos_ < text_.size() && text_[pos_] == '-') {
      sign = -sign;
      ++pos_;
    } else
      break;
  }
  if (pos_ >= text_.size()) {
    fail("Expression expected, but end found");
    return nullptr;
  }
  const char c = text_[pos_];
  if (IsDigit(c) || c == '.' || c == '$') {
    double v = 0;
    if (read_number(v)) return std::make_unique<TEvaluator>(*this, e_value, sign * v);
    fail("Expression expected");
    return nullptr;
  }
  if (c == '(') {
    ++pos_;
    auto inner = parse_expression(level + 1);
    if (!inner) return nullptr;
    skip_blanks();
    if (pos_ >= text_.size()) {
      fail("')' expected, but end found");
      return nullptr;
    }
    if (text_[pos_] != ')') {
      fail(std::string("')' expected, but '") + text_[pos_] + "' found");
      return nullptr;
    }
    ++pos_;
    // Works for each kind of node, because evaluation either returns value or multiplies by it:
    // -(2+3) is a sum node with factor -1, giving -5.
    inner->value *= sign;
    return inner;
  }
  if (c == ')') {
    fail("Expression expected but ')' found");
    return nullptr;
  }
  if (!IsIdentChar(c)) {
    fail("Expression expected");
    return nullptr;
  }
  const std::size_t start = pos_;
  while (pos_ < text_.size() && IsIdentChar(text_[pos_]))
    ++pos_;
  const std::string name(text_, start, pos_ - start);
  TIdent_Func* f = find(name);
  if (!f) {
    fail("Undeclared identifier: '" + name + "'");
    return nullptr;
  }
  auto node = std::make_unique<TEvaluator>(*this, e_ident, sign);
  node->func = f;
  skip_blanks();
  const bool open = pos_ < text_.size() && text_[pos_] == '(';
  // Even empty parentheses are refused after a name without parameters, so pi() is an error.
  if (f->param_count == 0) {
    if (open) {
      fail("Missing operator or semicolon");
      return nullptr;
    }
    return node;
  }
  const std::string not_enough = "Not enough actual parameters (" + std::to_string(f->param_count) + ")";
  if (!open) {
    fail(not_enough);
    return nullptr;
  }
  ++pos_;
  // Arguments are full expressions and may hold semicolon lists, as in a while body of several
  // steps.
  node->param0 = parse_expression(level + 1);
  if (!node->param0) return nullptr;
  // Function nodes are not built by make, so their depth is worked out here and checked against
  // the same limit at the end.
  node->depth = node->param0->depth + 1;
  skip_blanks();
  if (f->param_count == 2) {
    if (pos_ >= text_.size() || text_[pos_] != ',') {
      fail(not_enough);
      return nullptr;
    }
    ++pos_;
    node->param1 = parse_expression(level + 1);
    if (!node->param1) return nullptr;
    node->depth = std::max(node->depth, node->param1->depth + 1);
    skip_blanks();
  }
  if (pos_ >= text_.size()) {
    fail("')' expected, but end found");
    return nullptr;
  }
  // A surplus argument ends up here, as a comma found where the parenthesis should close.
  if (text_[pos_] != ')') {
    fail(std::string("')' expected, but '") + text_[pos_] + "' found");
    return nullptr;
  }
  ++pos_;
  if (node->depth > kMaxTreeDepth) {
    fail("Expression too complex");
    return nullptr;
  }
  return node;
}

// The old tree is dropped first, so after a failure evaluation gives NaN rather than the previous
// expression's result. Blank text fails without an error message.
bool Texpression_evaluator::parse(std::string_view S)
{
  root_.reset();
  error_.clear();
  text_.assign(S);
  pos_ = 0;
  skip_blanks();
  if (pos_ >= text_.size()) return false;
  auto tree = parse_expression(0);
  if (!tree) return false;
  skip_blanks();
  // Two operands with no operator between them end here: "2 3" stops after the 2 and reports '3'.
  if (pos_ < text_.size()) return fail("Invalid chars '" + text_.substr(pos_) + "' at the end of expression");
  root_ = std::move(tree);
  return true;
}

// Variables do not carry over from one run to the next, and reseeding makes random and randg
// repeat their values as long as the seed is unchanged.
double Texpression_evaluator::eval()
{
  if (!root_) return kNaN;
  std::fill(std::begin(variables), std::end(variables), 0.0);
  loop_counter = 0;
  loop_budget_ = kStepBudget;
  generator_.seed(seed_);
  return root_->eval();
}

// For one-off use: the built-ins are registered anew on each call. NaN can mean a text that did
// not parse as well as a computed NaN.
double EvaluateExpressionText(std::string_view text)
{
  Texpression_evaluator ev;
  return ev.parse(text) ? ev.eval() : std::numeric_limits<double>::quiet_NaN();
}

} // namespace qv
