#pragma once
// A small arithmetic expression language for option values: numbers with metric and binary
// prefixes, + - * / ^, sequencing with ';', named constants and functions, sixteen variables
// and loops. The parser builds a tree that can be evaluated any number of times.
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace qv {

class Texpression_evaluator;

enum TExprType : int
{
  e_value = 0,
  e_ident = 1,
  e_pow = 2,
  e_mul = 3,
  e_div = 4,
  e_add = 5,
  e_last = 6
};

class TIdent_Func;

// One node of the parsed tree. value holds the constant of a value node and the sign
// factor (1 or -1) of every other node.
class TEvaluator
{
public:
  explicit TEvaluator(Texpression_evaluator& owner, TExprType type = e_value, double v = 0)
      : owner(owner), expr_type(type), value(v)
  {
  }
  ~TEvaluator();
  TEvaluator(const TEvaluator&) = delete;
  TEvaluator& operator=(const TEvaluator&) = delete;

  double eval();

  Texpression_evaluator& owner;
  TExprType expr_type;
  double value;
  TIdent_Func* func = nullptr;
  std::unique_ptr<TEvaluator> param0, param1;
  int depth = 1; // longest path to a leaf, kept so that evaluation never runs too deep
};

// An identifier: a constant, a function of one or two arguments, or a built-in.
class TIdent_Func
{
public:
  explicit TIdent_Func(int params) : param_count(params) {}
  virtual ~TIdent_Func() = default;
  virtual double res(TEvaluator& node) = 0;
  const int param_count;
};

class Tident_const : public TIdent_Func
{
public:
  explicit Tident_const(double v) : TIdent_Func(0), value(v) {}
  double res(TEvaluator&) override { return value; }
  double value;
};

using TSpFunc = double (*)(double);
using TSpoFunc = double (*)(void* opaque, double);
using TDpFunc = double (*)(double, double);
using TDpoFunc = double (*)(void* opaque, double, double);

class Texpression_evaluator
{
public:
  Texpression_evaluator();
  ~Texpression_evaluator();
  Texpression_evaluator(const Texpression_evaluator&) = delete;
  Texpression_evaluator& operator=(const Texpression_evaluator&) = delete;

  // False with error() telling why; an empty text fails without an error text.
  bool parse(std::string_view S);
  // NaN without a parsed tree.
  double eval();
  const std::string& error() const { return error_; }

  // Adds, or replaces (freeing the old object), an identifier; its index in name order.
  int AddIdent(const std::string& name, std::unique_ptr<TIdent_Func> ident);
  int AddConstant(const std::string& name, double value);
  int Addspfunc(const std::string& name, TSpFunc f);
  int Addspfunc(const std::string& name, TSpoFunc f);
  int Adddpfunc(const std::string& name, TDpFunc f);
  int Adddpfunc(const std::string& name, TDpoFunc f);
  // Frees the tree and every identifier; the built-ins come back when asked.
  void Clear(bool keep_builtins);
  void AddBuiltIn();

  // Names compare without regard to case unless switched; takes effect for identifiers
  // added afterwards and for lookups.
  bool CaseSensitive = false;
  void* opaque = nullptr;

  // random() and randg() draw from a generator that restarts from this seed at every
  // evaluation, so the same text gives the same values.
  void SetRandomSeed(std::uint64_t seed) { seed_ = seed; }

  // Evaluation state the built-ins use.
  double variables[16] = {};
  double loop_counter = 0;
  std::mt19937_64& generator() { return generator_; }
  // Counts the steps of one evaluation; false once its budget is spent, and from then on
  // every node gives NaN, so that no text keeps an evaluation running for long.
  bool loop_round();
  bool steps_left() const { return loop_budget_ > 0; }

private:
  TIdent_Func* find(std::string_view name) const;
  std::string key_of(std::string_view name) const;

  // Parser over text_ at pos_ (0-based); each returns null after setting error_.
  std::unique_ptr<TEvaluator> parse_expression(int level);
  std::unique_ptr<TEvaluator> parse_sum(int level);
  std::unique_ptr<TEvaluator> parse_term(int level);
  std::unique_ptr<TEvaluator> parse_power(int level);
  std::unique_ptr<TEvaluator> parse_factor(int level);
  std::unique_ptr<TEvaluator> make(TExprType type, std::unique_ptr<TEvaluator> a,
                                   std::unique_ptr<TEvaluator> b);
  bool read_number(double& out);
  void skip_blanks();
  bool fail(std::string text);

  std::map<std::string, std::unique_ptr<TIdent_Func>> idents_; // key: folded name
  std::string text_;
  std::size_t pos_ = 0;
  std::string error_;
  std::unique_ptr<TEvaluator> root_;
  std::uint64_t seed_ = 0;
  std::mt19937_64 generator_;
  std::int64_t loop_budget_ = 0;
};

// Parses and evaluates in one go; NaN when the text does not parse.
double EvaluateExpressionText(std::string_view text);

} // namespace qv
