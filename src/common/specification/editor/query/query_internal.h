// The expression tree's nodes and the parser's entry points inside the
// package (and its tests).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/specification/editor/query/query.h"

namespace common::specification::editor::query {

class Lexer;

enum class infixOp : int {
  kNone = 0,
  kEq = 1,
  kNe = 2,
  kGt = 3,
  kGe = 4,
  kLt = 5,
  kLe = 6,
  kAnd = 7,
  kOr = 8,
  kAdd = 9,
  kSub = 10,
  kMul = 11,
  kDiv = 12,
  kMod = 13,
};
// "equal", "not equal", ... "modulo"; "unknown(%d)" beyond them.
std::string String(infixOp op);

enum class prefixOp : int { kNone = 0, kNot = 1 };

using node = std::unique_ptr<const value>;

class expression final : public value {
 public:
  expression(node lhs, infixOp infix, node rhs) : lhs(std::move(lhs)), infix(infix), rhs(std::move(rhs)) {}
  std::vector<const value*> Children() const override { return {lhs.get(), rhs.get()}; }
  base::Result<AttributeValue> Evaluate(const base::Context& ctx, const Attributed* source) const override;
  std::string String() const override;

  node lhs;
  infixOp infix;
  node rhs;  // null while infix is kNone
};

class prefix final : public value {
 public:
  prefix(prefixOp op, node v) : op(op), v(std::move(v)) {}
  std::vector<const value*> Children() const override { return {v.get()}; }
  base::Result<AttributeValue> Evaluate(const base::Context& ctx, const Attributed* source) const override;
  std::string String() const override { return "not " + v->String(); }

  prefixOp op;
  node v;  // never null: the parser refuses a "not" without operand
};

class function final : public value {
 public:
  explicit function(std::string name) : name(std::move(name)) {}
  std::vector<const value*> Children() const override;
  base::Result<AttributeValue> Evaluate(const base::Context& ctx, const Attributed* source) const override;
  std::string String() const override;

  base::Result<std::string> paramAsString(const base::Context& ctx, const Attributed* source, size_t i) const;
  base::Result<double> paramAsNumber(const base::Context& ctx, const Attributed* source, size_t i) const;

  std::string name;
  std::vector<node> parameters;
};

class str final : public value {
 public:
  explicit str(std::string v) : v(std::move(v)) {}
  std::vector<const value*> Children() const override { return {}; }
  base::Result<AttributeValue> Evaluate(const base::Context&, const Attributed*) const override {
    return AttributeValue::String(v);
  }
  std::string String() const override;

  std::string v;
};

class number final : public value {
 public:
  explicit number(double v) : v(v) {}
  std::vector<const value*> Children() const override { return {}; }
  base::Result<AttributeValue> Evaluate(const base::Context&, const Attributed*) const override {
    return AttributeValue::Float64(v);
  }
  std::string String() const override;

  double v;
};

class boolean final : public value {
 public:
  explicit boolean(bool v) : v(v) {}
  std::vector<const value*> Children() const override { return {}; }
  base::Result<AttributeValue> Evaluate(const base::Context&, const Attributed*) const override {
    return AttributeValue::Bool(v);
  }
  std::string String() const override { return v ? "true" : "false"; }

  bool v;
};

class identifier final : public value {
 public:
  explicit identifier(std::string name) : name(std::move(name)) {}
  std::vector<const value*> Children() const override { return {}; }
  base::Result<AttributeValue> Evaluate(const base::Context& ctx, const Attributed* source) const override;
  std::string String() const override { return name; }

  std::string name;
};

class inlineAt final : public value {
 public:
  explicit inlineAt(int64_t v) : v(v) {}
  std::vector<const value*> Children() const override { return {}; }
  base::Result<AttributeValue> Evaluate(const base::Context&, const Attributed*) const override {
    return AttributeValue::Int64(v);
  }
  std::string String() const override;

  int64_t v;
};

// The truth rule: missing is false, Bool itself, Float64 not zero, String
// read as a truth value; anything else fails.
base::Result<bool> isTrue(const AttributeValue& v);

// The pattern rule on a lexer of its own (ParsePattern).
base::Result<Pattern> parsePatternFrom(Lexer& lex);

// Parses by text, kept for the process (Parse, ParsePattern). The editor
// parses the same few hundred texts of its documents again and again: for
// every editor made, every match and every template call. A parse depends
// on the text alone and starts a lexer on a thread of its own, which costs
// far more than a look-up; what it makes is immutable, so every caller can
// have a copy. Only successes are kept (a failure may be the lexer's thread
// not starting), and at most kMaxTexts texts of at most kMaxLength bytes:
// other texts parse every time.
template <class T>
class keptParses {
 public:
  static constexpr size_t kMaxTexts = 4096;
  static constexpr size_t kMaxLength = 1024;

  template <class Parse>
  base::Result<T> get(std::string_view text, const Parse& parse) {
    {
      std::lock_guard lock(mu_);
      if (auto it = kept_.find(text); it != kept_.end()) return it->second;
    }
    base::Result<T> parsed = parse(text);
    if (parsed && text.size() <= kMaxLength) {
      std::lock_guard lock(mu_);
      if (kept_.size() < kMaxTexts) kept_.emplace(std::string(text), parsed);
    }
    return parsed;
  }

 private:
  std::mutex mu_;
  std::map<std::string, base::Result<T>, std::less<>> kept_;
};

// How deep expressions may nest (groups, "not", the right sides of "and"
// and "or", call parameters).
inline constexpr int kMaxDepth = 256;

// A pattern whose first segment is no name (query.cpp).
extern const base::Error errNamedRoot;

}  // namespace common::specification::editor::query
