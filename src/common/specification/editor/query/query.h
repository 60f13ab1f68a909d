// The editor's query language: a path pattern over an event document,
// optionally followed by an expression that must hold at each place the
// pattern names.
//
//   auto q = QK_TRY(Parse("event.actions[n].type=\"sleep\""));
//   auto matches = QK_TRY(Evaluate(ctx, flattened, q, nullptr));
//   matches[0].Variable("n");             // the position of the first sleep
//
// Patterns also read and write the record itself by path:
//
//   auto p = QK_TRY(ParsePattern("event.actions[@].type"));
//   QK_RETURN_IF_ERROR(p.EditValue(ctx, base::reflect::Ref::Of(event), std::string("sleep")));
//
// Parsed queries and patterns are plain values; one query can be evaluated
// any number of times, on any number of threads, against documents that
// nothing changes meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "common/edit/edit.h"
#include "common/specification/runtime/flatten/flatten.h"

namespace common::specification::editor::query {

namespace flatten = ::common::specification::runtime::flatten;

// ---------------------------------------------------------------- values

// The value of every expression and of every attribute of a flattened node.
class AttributeValue {
 public:
  enum class Kind : int {
    kAny = 0,
    kBool = 1,
    kDuration = 2,
    kFloat64 = 3,
    kInt64 = 4,
    kString = 5,
    kTime = 6,
    kUint64 = 7,
    kGroup = 8,
    kLogValuer = 9,
  };

  // The missing value: Any holding nothing.
  AttributeValue() = default;
  static AttributeValue String(std::string v);
  static AttributeValue Bool(bool v);
  static AttributeValue Float64(double v);
  static AttributeValue Int64(int64_t v);
  static AttributeValue Uint64(uint64_t v);
  // Any holding a value known by its text form and its type's name.
  static AttributeValue AnyOf(std::string text, std::string type_name);
  // A flattened node's attribute: strings, integers, floats, truth values,
  // durations, times and groups by their kinds; errors and anything else
  // as Any holding their text.
  static AttributeValue FromLog(const base::LogValue& v);

  Kind kind() const { return kind_; }
  bool IsMissing() const { return kind_ == Kind::kAny && !held_; }
  bool bool_value() const { return b_; }
  double float_value() const { return f_; }
  int64_t int_value() const { return i_; }
  const std::string& str() const { return str_; }

  // The text form: "<nil>" for the missing value, shortest round-trip
  // floats ("1e+06"), decimal integers.
  std::string Text() const;
  // The name of the held value's own type ("string", "float64", "*int64").
  std::string TypeName() const;

 private:
  Kind kind_ = Kind::kAny;
  bool held_ = false;  // Any: whether it holds a value
  bool b_ = false;
  double f_ = 0;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  std::string str_;       // String; Any's text
  std::string type_;      // Any's type name
  std::optional<base::LogValue> other_;  // Duration, Time, Group
};

// "Any", "Bool", ... "LogValuer"; "Kind(%d)" beyond them.
std::string String(AttributeValue::Kind k);

// %v and %s print the text form, %q the quoted text form.
void QkFormat(base::Printer& p, const AttributeValue& v, const base::FormatSpec& spec);

// "unknown attribute": what an identifier naming an attribute its source
// does not know wraps.
extern const base::Error ErrUnknownAttribute;

// The attribute source of an evaluation.
class Attributed {
 public:
  virtual ~Attributed() = default;
  // The attribute's value (the missing value when it has none); nullopt for
  // a name the source does not know.
  virtual std::optional<AttributeValue> ValueForAttribute(std::string_view name) const = 0;
  // How messages show the source.
  virtual std::string String() const = 0;
};

// ---------------------------------------------------------------- patterns

// A variable's name bound to a list position. Where a map may be absent it
// is passed by pointer: absent and empty differ.
using VariableIndexes = std::map<std::string, int64_t>;

inline VariableIndexes NewVariableIndexes() { return {}; }

// Something that binds pattern variables (a match).
class HasVariables {
 public:
  virtual ~HasVariables() = default;
  virtual std::optional<int64_t> Variable(std::string_view name) const = 0;
};

// The four kinds of pattern segment.
struct segmentString {
  std::string name;
};
struct segmentConstantIndex {
  int64_t index;
};
struct segmentVariableIndex {
  std::string name;
};
struct segmentInlineAt {
  int64_t index;  // -1: at the end
};
std::string QkTypeName(const segmentString*);
std::string QkTypeName(const segmentConstantIndex*);
std::string QkTypeName(const segmentVariableIndex*);
std::string QkTypeName(const segmentInlineAt*);

using segment = std::variant<segmentString, segmentConstantIndex, segmentVariableIndex, segmentInlineAt>;

class Matched;

// A path pattern: "event.actions[n].external.arguments[0]", "event.actions[@]".
// The first segment is the root's name.
class Pattern {
 public:
  const std::vector<segment>& Segments() const { return segments_; }

  void appendField(std::string name);
  void appendConstantIndex(int64_t i);
  void appendVariableIndex(std::string name);
  void appendInlineAt(int64_t i);

  // The pattern as written; an insertion position prints nothing.
  std::string String() const;
  // The distinct variable names in order of first occurrence.
  base::Result<std::vector<std::string>> variables() const;

  // The printed form with every variable replaced by its bound position.
  base::Result<std::string> Expand(const VariableIndexes& vi) const;
  // Replaces every variable by its bound position, in place (segments
  // before a failing one stay replaced).
  base::Error ExpandWithVariables(const VariableIndexes& vi);
  // Removes the trailing index and gives it; vi may be absent when that
  // index is a constant. Unchanged on failure.
  base::Result<int64_t> PopIndex(const VariableIndexes* vi);

  // The value at the pattern's place in doc: what the editing cursor reads
  // there (an empty Any where the walk ends without a cursor).
  base::Result<base::reflect::Any> GetValue(const base::Context& ctx, base::reflect::Ref doc) const;
  // Stores v (or what f makes of the present value) at the pattern's place
  // in doc, making the places on the way.
  base::Error EditValue(const base::Context& ctx, base::reflect::Ref doc, base::reflect::Any v) const;
  base::Error EditValue(const base::Context& ctx, base::reflect::Ref doc, const common::edit::SetFunc& f) const;

  // Every place of doc the pattern names, in document order, binding its
  // variables; vi pre-binds them, weights starts every match's weights.
  base::Result<std::vector<Matched>> match(const flatten::Flatten& doc, const VariableIndexes* vi,
                                           const std::optional<std::vector<int64_t>>& weights) const;
  // The weights of the one place the pattern names, its variables bound by
  // source; nullopt when no step added one.
  base::Result<std::optional<std::vector<int64_t>>> Weights(const flatten::Flatten& doc,
                                                             const HasVariables& source) const;

 private:
  base::Error walkSegments(const std::function<base::Error(const segment&)>& step) const;
  base::Result<std::unique_ptr<common::edit::Edit>> editValue(const base::Context& ctx, base::reflect::Ref doc) const;

  std::vector<segment> segments_;
};

// Parses a pattern (the text up to the first token that is neither "[" nor
// "."): "empty pattern" for an empty text. Like Parse, it keeps what it
// parsed by text for the process: the same text parses once.
base::Result<Pattern> ParsePattern(std::string_view text);
// ParsePattern, then ExpandWithVariables.
base::Result<Pattern> ParsePatternWithVariables(std::string_view text, const VariableIndexes& vi);
// ParsePattern, then Expand.
base::Result<std::string> ExpandPattern(std::string_view text, const VariableIndexes& vi);

// ---------------------------------------------------------------- matches

// One place of a flattened document that a pattern named.
class Matched final : public Attributed, public HasVariables {
 public:
  Matched(flatten::Cursor c, const VariableIndexes* vi, std::optional<std::vector<int64_t>> weights);

  // The bound variable as a Float64, else the node's attributes ("exists",
  // "omitted" and those it was given), else "value": the place's value in
  // the flattened record.
  std::optional<AttributeValue> ValueForAttribute(std::string_view name) const override;
  std::optional<int64_t> Variable(std::string_view name) const override;
  // "matched:event.actions[2] (map[n:2]:weights[0 2])".
  std::string String() const override;

  // A copy of the variable map.
  VariableIndexes MatchedVariables() const { return vi_; }
  std::optional<flatten::State> State() const;
  const flatten::Cursor& Cursor() const { return c_; }
  const std::optional<std::vector<int64_t>>& Weights() const { return weights_; }

  // The sort weights when set (even empty), else the weights.
  const std::optional<std::vector<int64_t>>& SortWeights() const { return sort_ ? sort_ : weights_; }
  // nullopt makes the match compare by its weights again.
  void SetSortWeights(std::optional<std::vector<int64_t>> sort) { sort_ = std::move(sort); }
  // -1, 0 or 1 by the sort weights of both.
  int Compare(const Matched& other) const;

  // The child by name (index -1) or element index; nullopt when there is
  // none. A weight of -1 is the child's own "weight".
  base::Result<std::optional<Matched>> child(std::string_view name, int64_t index, int64_t weight) const;

 private:
  friend class Pattern;  // binds the variable it enumerates in each new match

  // Moves this match to the child as child() makes it (the sort weights
  // aside); false, with the match left at no node, when there is none.
  base::Result<bool> step(std::string_view name, int64_t index, int64_t weight);

  flatten::Cursor c_;
  VariableIndexes vi_;
  std::optional<std::vector<int64_t>> weights_;
  std::optional<std::vector<int64_t>> sort_;
};

// Orders weight lists: absent first, then element by element, a proper
// prefix first.
int compareWeights(const std::optional<std::vector<int64_t>>& x, const std::optional<std::vector<int64_t>>& y);

// ---------------------------------------------------------------- queries

// A node of an expression tree.
class value {
 public:
  virtual ~value() = default;
  // The direct sub-nodes; an entry may be null (an expression without an
  // operator has no right side).
  virtual std::vector<const value*> Children() const = 0;
  // source may be null (no attributes).
  virtual base::Result<AttributeValue> Evaluate(const base::Context& ctx, const Attributed* source) const = 0;
  virtual std::string String() const = 0;
};

// A parsed query: a pattern (without segments when the text began with
// ":") and an expression, or none.
class Query {
 public:
  Query(Pattern pattern, std::shared_ptr<const value> expression)
      : pattern_(std::move(pattern)), expression_(std::move(expression)) {}

  const Pattern& GetPattern() const { return pattern_; }
  // The root of the expression tree; null for a pattern alone.
  const value* Expression() const { return expression_.get(); }
  // For display: operators print by their long names ("x:value equal 5"),
  // so the text does not parse back to the same query.
  std::string String() const;

  struct IdentifierList {
    std::vector<std::string> variables;    // the pattern's
    std::vector<std::string> identifiers;  // the expression's, breadth first
  };
  base::Result<IdentifierList> Identifiers() const;

 private:
  Pattern pattern_;
  std::shared_ptr<const value> expression_;
};

// A parse failure with its byte offset: "6: require token: ...". It
// unwraps to its cause.
struct ParserError : base::ErrorImpl {
  ParserError(base::Error err, int64_t position) : error(std::move(err)), Position(position) {}
  base::Error error;
  int64_t Position;
  std::string Message() const override;
  base::Error Unwrap() const override { return error; }
};

// Parses a query; a text that parsed before gives a copy of that parse
// (query_internal.h: keptParses).
base::Result<Query> Parse(std::string_view text);

// The matches of q's pattern in doc for which its expression holds, in
// document order. previous's variables (copied) pre-bind the pattern's.
base::Result<std::vector<Matched>> Evaluate(const base::Context& ctx, const flatten::Flatten& doc, const Query& q,
                                            const Matched* previous);
// The same with pre-bound variables, which may be absent; never changed.
base::Result<std::vector<Matched>> EvaluateWithVariables(const base::Context& ctx, const flatten::Flatten& doc,
                                                         const Query& q, const VariableIndexes* vi);
// The attribute name of the one place pattern names: nullopt when it names
// none or the place does not know the name; "require single match" when it
// names several.
base::Result<std::optional<AttributeValue>> ValueForAttribute(const base::Context& ctx, const Pattern& pattern,
                                                              const flatten::Flatten& doc,
                                                              const VariableIndexes* vi, std::string_view name);

}  // namespace common::specification::editor::query
