// Attribute values, the pattern record and its operations, and the
// evaluation of expressions.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/strconv.h"
#include "base/time.h"
#include "common/specification/editor/query/lexer.h"
#include "common/specification/editor/query/query_internal.h"

namespace common::specification::editor::query {

// ---------------------------------------------------------------- values

const base::Error ErrUnknownAttribute = base::New("unknown attribute");

// The factories fill one payload member and set the matching kind; the other payloads keep their
// defaults. The accessors do not check the kind, so a caller that reads float_value() from an
// Int64 gets 0 rather than a conversion.
AttributeValue AttributeValue::String(std::string v) {
  AttributeValue a;
  a.kind_ = Kind::kString;
  a.str_ = std::move(v);
  return a;
}

AttributeValue AttributeValue::Bool(bool v) {
  AttributeValue a;
  a.kind_ = Kind::kBool;
  a.b_ = v;
  return a;
}

AttributeValue AttributeValue::Float64(double v) {
  AttributeValue a;
  a.kind_ = Kind::kFloat64;
  a.f_ = v;
  return a;
}

AttributeValue AttributeValue::Int64(int64_t v) {
  AttributeValue a;
  a.kind_ = Kind::kInt64;
  a.i_ = v;
  return a;
}

AttributeValue AttributeValue::Uint64(uint64_t v) {
  AttributeValue a;
  a.kind_ = Kind::kUint64;
  a.u_ = v;
  return a;
}

// The kind stays Kind::kAny, its default, so held_ alone separates this value from the missing
// one. An empty text still counts as held: IsMissing() is false and Text() gives "" rather than
// "<nil>".
AttributeValue AttributeValue::AnyOf(std::string text, std::string type_name) {
  AttributeValue a;
  a.held_ = true;
  a.str_ = std::move(text);
  a.type_ = std::move(type_name);
  return a;
}

// Kinds with a payload member of their own go through the factories and return at once. Only
// durations, times and groups leave the switch by break, because they keep the whole log value in
// other_ and have their text made from it on demand.
AttributeValue AttributeValue::FromLog(const base::LogValue& v) {
  using K = base::LogValue::Kind;
  AttributeValue a;
  switch (v.kind()) {
    case K::kString:
      return String(v.str());
    case K::kInt:
      return Int64(v.int_value());
    case K::kUint:
      return Uint64(v.uint_value());
    case K::kFloat:
      return Float64(v.float_value());
    case K::kBool:
      return Bool(v.bool_value());
    case K::kDuration:
      a.kind_ = Kind::kDuration;
      break;
    case K::kTime:
      a.kind_ = Kind::kTime;
      break;
    case K::kGroup:
      a.kind_ = Kind::kGroup;
      break;
    case K::kError:
      // Errors are reduced to their text, so an expression sees them as a held Any and
      // comparison() turns them into a string.
      return AnyOf(v.Text(), "*errors.errorString");
    case K::kAny:
      return AnyOf(v.Text(), "interface {}");
  }
  a.other_ = v;
  return a;
}

std::string AttributeValue::Text() const {
  switch (kind_) {
    case Kind::kString:
      return str_;
    case Kind::kBool:
      return b_ ? "true" : "false";
    case Kind::kFloat64:
      return base::FormatFloat(f_, 'g', -1, 64);
    case Kind::kInt64:
      return std::to_string(i_);
    case Kind::kUint64:
      return std::to_string(u_);
    case Kind::kAny:
      return held_ ? str_ : "<nil>";
    case Kind::kDuration:
    case Kind::kTime:
    case Kind::kGroup:
      // other_ is filled by FromLog for these three kinds; the test keeps an unset optional from
      // being dereferenced.
      return other_ ? other_->Text() : "";
    case Kind::kLogValuer:
      return str_;
  }
  return "";
}

std::string AttributeValue::TypeName() const {
  switch (kind_) {
    case Kind::kString:
      return "string";
    case Kind::kBool:
      return "bool";
    case Kind::kFloat64:
      return "float64";
    case Kind::kInt64:
      return "int64";
    case Kind::kUint64:
      return "uint64";
    case Kind::kAny:
      // A held Any reports the name given to AnyOf, not "Any". Messages that print both
      // String(kind()) and TypeName() therefore show two different things for it.
      return held_ ? type_ : "<nil>";
    case Kind::kDuration:
      return "base.Duration";
    case Kind::kTime:
      return "base.Time";
    case Kind::kGroup:
      return "[]base.Attr";
    case Kind::kLogValuer:
      return "base.LogValuer";
  }
  return "?";
}

std::string String(AttributeValue::Kind k) {
  // Indexed by the enumerator's number, so the order here must follow Kind exactly: Kind::kInt64
  // is 4 and names[4] is "Int64". A new kind needs an entry here and a higher bound in the test
  // below.
  static constexpr const char* names[] = {"Any",    "Bool", "Duration", "Float64", "Int64",
                                          "String", "Time", "Uint64",   "Group",   "LogValuer"};
  int i = static_cast<int>(k);
  if (i >= 0 && i < 10) return names[i];
  return base::Sprintf("Kind(%d)", i);
}

void QkFormat(base::Printer& p, const AttributeValue& v, const base::FormatSpec& spec) {
  p.String(v.Text(), spec, v.TypeName());
}

// ---------------------------------------------------------------- pattern record

std::string QkTypeName(const segmentString*) { return "query.segmentString"; }
std::string QkTypeName(const segmentConstantIndex*) { return "query.segmentConstantIndex"; }
std::string QkTypeName(const segmentVariableIndex*) { return "query.segmentVariableIndex"; }
std::string QkTypeName(const segmentInlineAt*) { return "query.segmentInlineAt"; }

const base::Error errNamedRoot = base::New("named pattern root required");

namespace {

const base::Error errEmptyPattern = base::New("empty pattern");

// "unexpected segment type %v (%T)" for a segment an operation cannot take.
base::Error unexpectedSegment(const segment& s) {
  return std::visit(
      [](const auto& seg) -> base::Error {
        using S = std::decay_t<decltype(seg)>;
        // The branch is chosen at compile time because the segment structs share no member: two
        // carry a name, the other two an index. A plain if would not compile, as both branches
        // would be checked for every segment type.
        if constexpr (std::is_same_v<S, segmentString> || std::is_same_v<S, segmentVariableIndex>) {
          return base::Errorf("unexpected segment type %v (%s)", seg.name, base::TypeNameOf<S>());
        } else {
          return base::Errorf("unexpected segment type %v (%s)", seg.index, base::TypeNameOf<S>());
        }
      },
      s);
}

base::Error unknownVariableIndex(const std::string& name) { return base::Errorf("unknown variable index %q", name); }

}  // namespace

// Built in place: GCC 12 takes a moved-in variant's text for uninitialised
// (a false -Wmaybe-uninitialized).
void Pattern::appendField(std::string name) {
  segments_.emplace_back(std::in_place_type<segmentString>, segmentString{std::move(name)});
}
void Pattern::appendConstantIndex(int64_t i) {
  segments_.emplace_back(std::in_place_type<segmentConstantIndex>, segmentConstantIndex{i});
}
void Pattern::appendVariableIndex(std::string name) {
  segments_.emplace_back(std::in_place_type<segmentVariableIndex>, segmentVariableIndex{std::move(name)});
}
void Pattern::appendInlineAt(int64_t i) {
  segments_.emplace_back(std::in_place_type<segmentInlineAt>, segmentInlineAt{i});
}

// Runs step on every segment after the root, in order, and stops at the first error. The root's
// name is required but not handed to step, so callers never see it or compare it with the
// document. A pattern without segments fails here too.
base::Error Pattern::walkSegments(const std::function<base::Error(const segment&)>& step) const {
  if (segments_.empty() || !std::holds_alternative<segmentString>(segments_[0])) return errNamedRoot;
  for (size_t i = 1; i < segments_.size(); ++i) {
    if (base::Error err = step(segments_[i])) return err;
  }
  return {};
}

// "event.actions[n]" is built as "event", ".actions", "[n]": the dot belongs to a name that is not
// first, and indexes attach directly. segmentInlineAt has no branch and is passed over in silence,
// whereas Expand fails on it.
std::string Pattern::String() const {
  std::string out;
  for (size_t i = 0; i < segments_.size(); ++i) {
    const segment& s = segments_[i];
    if (auto* f = std::get_if<segmentString>(&s)) {
      if (i > 0) out += '.';
      out += f->name;
    } else if (auto* c = std::get_if<segmentConstantIndex>(&s)) {
      out += "[" + std::to_string(c->index) + "]";
    } else if (auto* v = std::get_if<segmentVariableIndex>(&s)) {
      out += "[" + v->name + "]";
    }
  }
  return out;
}

base::Result<std::vector<std::string>> Pattern::variables() const {
  std::vector<std::string> out;
  // A query whose text began with ":" has a pattern without segments. It has no variables, which
  // is a valid answer here, although walkSegments treats the same pattern as an error.
  if (segments_.empty()) return out;
  if (!std::holds_alternative<segmentString>(segments_[0])) return std::unexpected(errNamedRoot);
  for (const segment& s : segments_) {
    if (auto* v = std::get_if<segmentVariableIndex>(&s)) {
      // The linear search keeps the order of first occurrence, which a set would lose:
      // "a[n].b[m].c[n]" gives n, m.
      if (std::find(out.begin(), out.end(), v->name) == out.end()) out.push_back(v->name);
    }
  }
  return out;
}

// ---------------------------------------------------------------- pattern operations

base::Result<Pattern> ParsePattern(std::string_view text) {
  if (text.empty()) return std::unexpected(errEmptyPattern);
  // Allocated once on first use and never deleted, so the store stays usable while other static
  // objects are being destroyed at exit. The language makes this first initialisation thread-safe.
  static auto* kept = new keptParses<Pattern>();
  return kept->get(text, [](std::string_view t) -> base::Result<Pattern> {
    auto lex = QK_TRY(Lexer::New(std::string(t)));
    return parsePatternFrom(*lex);
  });
}

base::Result<Pattern> ParsePatternWithVariables(std::string_view text, const VariableIndexes& vi) {
  // p is this call's own value. ExpandWithVariables rewrites segments in place, so working on
  // anything shared with the store would leak one caller's bindings into later parses of the same
  // text.
  Pattern p = QK_TRY(ParsePattern(text));
  QK_RETURN_IF_ERROR(p.ExpandWithVariables(vi));
  return p;
}

base::Result<std::string> ExpandPattern(std::string_view text, const VariableIndexes& vi) {
  Pattern p = QK_TRY(ParsePattern(text));
  return p.Expand(vi);
}

// Follows the layout of String() but looks the variables up: with n bound to 2,
// "event.actions[n].type" gives "event.actions[2].type". The pattern itself is unchanged, and a
// failure gives no partial text. Bindings in vi that the pattern does not use are ignored.
base::Result<std::string> Pattern::Expand(const VariableIndexes& vi) const {
  std::string out;
  for (size_t i = 0; i < segments_.size(); ++i) {
    const segment& s = segments_[i];
    if (auto* f = std::get_if<segmentString>(&s)) {
      if (i > 0) out += '.';
      out += f->name;
    } else if (auto* c = std::get_if<segmentConstantIndex>(&s)) {
      out += "[" + std::to_string(c->index) + "]";
    } else if (auto* v = std::get_if<segmentVariableIndex>(&s)) {
      auto it = vi.find(v->name);
      if (it == vi.end()) return std::unexpected(unknownVariableIndex(v->name));
      out += "[" + std::to_string(it->second) + "]";
    } else {
      // An insertion position has no printed form, so dropping it would yield the path of the
      // whole list instead of a place in it.
      return std::unexpected(unexpectedSegment(s));
    }
  }
  return out;
}

base::Error Pattern::ExpandWithVariables(const VariableIndexes& vi) {
  for (segment& s : segments_) {
    if (auto* v = std::get_if<segmentVariableIndex>(&s)) {
      auto it = vi.find(v->name);
      if (it == vi.end()) return unknownVariableIndex(v->name);
      // The assignment switches the variant to another alternative and destroys the
      // segmentVariableIndex that v points to, so v must not be used after this line. The iterator
      // points into vi and is unaffected.
      s = segmentConstantIndex{it->second};
    } else if (std::holds_alternative<segmentInlineAt>(s)) {
      return unexpectedSegment(s);
    }
  }
  return {};
}

// For "event.actions[n]" with n bound to 2 this returns 2 and leaves "event.actions". Every
// failure returns before pop_back, which is what keeps the pattern unchanged then. A trailing name
// or insertion position is not an index and is refused.
base::Result<int64_t> Pattern::PopIndex(const VariableIndexes* vi) {
  if (segments_.empty()) return std::unexpected(errEmptyPattern);
  int64_t index = 0;
  const segment& last = segments_.back();
  if (auto* c = std::get_if<segmentConstantIndex>(&last)) {
    index = c->index;
  } else if (auto* v = std::get_if<segmentVariableIndex>(&last)) {
    if (vi == nullptr) return std::unexpected(base::New("pattern variables required"));
    auto it = vi->find(v->name);
    if (it == vi->end()) return std::unexpected(base::New("unknown pattern variable"));
    index = it->second;
  } else {
    return std::unexpected(base::New("pattern index required"));
  }
  // last, c and v refer into the removed segment, so the index has to be copied out before this
  // point.
  segments_.pop_back();
  return index;
}

// Opens a cursor on doc and walks it along the pattern, for GetValue and both EditValue overloads.
// There are three outcomes: an error, a null pointer when a step gave no cursor, or the cursor
// after the last step. The callers must tell the last two apart.
base::Result<std::unique_ptr<common::edit::Edit>> Pattern::editValue(const base::Context& ctx,
                                                                     base::reflect::Ref doc) const {
  std::unique_ptr<common::edit::Edit> cursor = QK_TRY(common::edit::New(ctx, doc));
  if (!cursor) return std::unexpected(base::New("uneditable pattern"));
  bool lost = false;  // a step gave no cursor: the walk ends without one
  base::Error err = walkSegments([&](const segment& s) -> base::Error {
    // Once the walk is lost the remaining segments are skipped without being examined, so even a
    // variable index further on, normally an error, goes unreported.
    if (lost) return {};
    base::Result<common::edit::Edit*> stepped;
    if (auto* f = std::get_if<segmentString>(&s)) {
      // Each step is called on the same cursor object. The returned pointer serves only to detect
      // an error or a null; the object itself takes the next step and is handed back at the end.
      stepped = cursor->Field_(ctx, f->name);
    } else if (auto* c = std::get_if<segmentConstantIndex>(&s)) {
      stepped = cursor->Index_(ctx, c->index);
    } else if (auto* a = std::get_if<segmentInlineAt>(&s)) {
      stepped = cursor->At_(ctx, a->index);
    } else {
      // Variables are not resolved here: a pattern that still holds one must go through
      // ExpandWithVariables first.
      return unexpectedSegment(s);
    }
    if (!stepped) return stepped.error();
    lost = *stepped == nullptr;
    return {};
  });
  if (err) return std::unexpected(err);
  if (lost) return std::unique_ptr<common::edit::Edit>();
  return cursor;
}

base::Result<base::reflect::Any> Pattern::GetValue(const base::Context& ctx, base::reflect::Ref doc) const {
  auto cursor = QK_TRY(editValue(ctx, doc));
  // A lost walk reads as an empty value without an error, so a caller can probe for a place. The
  // EditValue overloads turn the same outcome into "uneditable pattern", since a write must not
  // vanish unnoticed.
  if (!cursor) return base::reflect::Any();
  return cursor->Value_(ctx);
}

base::Error Pattern::EditValue(const base::Context& ctx, base::reflect::Ref doc, base::reflect::Any v) const {
  auto cursor = QK_TRY(editValue(ctx, doc));
  if (!cursor) return base::New("uneditable pattern");
  return cursor->Set_(ctx, std::move(v));
}

// Differs from the overload above in passing f on to the cursor, which lets the new value depend
// on the present one.
base::Error Pattern::EditValue(const base::Context& ctx, base::reflect::Ref doc,
                               const common::edit::SetFunc& f) const {
  auto cursor = QK_TRY(editValue(ctx, doc));
  if (!cursor) return base::New("uneditable pattern");
  return cursor->Set_(ctx, f);
}

// ---------------------------------------------------------------- evaluation

std::string String(infixOp op) {
  // The empty first entry stands for number 0 and is never returned: the test below starts at 1,
  // so that 0 prints as "unknown(0)".
  static constexpr const char* names[] = {"",         "equal",       "not equal", "greater than",
                                          "greater than or equal", "less than", "less than or equal",
                                          "and",      "or",          "addition",  "subtraction",
                                          "multiplication", "division", "modulo"};
  int i = static_cast<int>(op);
  if (i >= 1 && i <= 13) return names[i];
  return base::Sprintf("unknown(%d)", i);
}

// Decides whether Evaluate keeps a match. A missing value counts as false, so a match lacking the
// attribute is dropped without an error. Numbers are true unless zero, and a string must be one
// ParseBool accepts. An Int64 or a held Any is refused, not coerced.
base::Result<bool> isTrue(const AttributeValue& v) {
  using K = AttributeValue::Kind;
  if (v.IsMissing()) return false;
  switch (v.kind()) {
    case K::kBool:
      return v.bool_value();
    case K::kFloat64:
      return v.float_value() != 0;
    case K::kString:
      return base::ParseBool(v.str());
    default:
      return std::unexpected(
          base::Errorf("can not coerce value into a bool: %q (%s)", v, String(v.kind())));
  }
}

base::Result<AttributeValue> identifier::Evaluate(const base::Context&, const Attributed* source) const {
  if (source == nullptr) return std::unexpected(base::New("missing attributes"));
  std::optional<AttributeValue> v = source->ValueForAttribute(name);
  // nullopt means that the source does not know the name, which is an error. A name it knows but
  // has no value for arrives as the missing value and is passed on for the operators to treat. The
  // %w lets callers recognise ErrUnknownAttribute inside the longer message.
  if (!v) return std::unexpected(base::Errorf("%w: %q - %s", ErrUnknownAttribute, name, source->String()));
  return std::move(*v);
}

// Stricter than isTrue: the operand must be a real Bool. Negating a missing value, a number or the
// string "true" is an error, although isTrue would accept all three.
base::Result<AttributeValue> prefix::Evaluate(const base::Context& ctx, const Attributed* source) const {
  AttributeValue operand = QK_TRY(v->Evaluate(ctx, source));
  if (operand.kind() != AttributeValue::Kind::kBool) {
    return std::unexpected(base::Errorf("can not negate non-boolean: %q", operand));
  }
  return AttributeValue::Bool(!operand.bool_value());
}

std::string str::String() const { return base::Quote(v); }

std::string number::String() const { return base::FormatFloat(v, 'f', 0, 64); }

std::string inlineAt::String() const { return base::Sprintf("at(%d)", v); }

std::string expression::String() const {
  // Without an operator the node is a plain wrapper around its left side and prints as that side
  // alone.
  if (infix == infixOp::kNone || rhs == nullptr) return lhs->String();
  return lhs->String() + " " + query::String(infix) + " " + rhs->String();
}

namespace {

using K = AttributeValue::Kind;

// Both sides must be Float64 and nothing is converted, so an Int64 attribute is refused here
// although comparison() takes it. The left side is checked first and is the one reported when both
// are wrong.
base::Result<AttributeValue> arithmetic(infixOp op, const AttributeValue& l, const AttributeValue& r) {
  if (l.kind() != K::kFloat64) return std::unexpected(base::Errorf("lhs not a number: %v (%s)", l, String(l.kind())));
  if (r.kind() != K::kFloat64) return std::unexpected(base::Errorf("rhs not a number: %v (%s)", r, String(r.kind())));
  double a = l.float_value(), b = r.float_value();
  switch (op) {
    case infixOp::kAdd:
      return AttributeValue::Float64(a + b);
    case infixOp::kSub:
      return AttributeValue::Float64(a - b);
    case infixOp::kMul:
      return AttributeValue::Float64(a * b);
    case infixOp::kDiv:
      if (b == 0) return std::unexpected(base::New("unsupported divide by 0"));
      return AttributeValue::Float64(a / b);
    default:
      // Reached for modulo, given that expression::Evaluate passes only the arithmetic operators.
      // std::fmod gives the result the sign of the left side: -7 modulo 3 is -1, not 2.
      return AttributeValue::Float64(std::fmod(a, b));
  }
}

base::Result<AttributeValue> logic(infixOp op, const AttributeValue& l, const AttributeValue& r) {
  if (l.kind() != K::kBool) return std::unexpected(base::Errorf("lhs not a boolean: %v (%s)", l, String(l.kind())));
  if (r.kind() != K::kBool) return std::unexpected(base::Errorf("rhs not a boolean: %v (%s)", r, String(r.kind())));
  if (op == infixOp::kAnd) return AttributeValue::Bool(l.bool_value() && r.bool_value());
  // Whatever is not kAnd is taken as "or", so the caller must pass only those two operators.
  return AttributeValue::Bool(l.bool_value() || r.bool_value());
}

base::Error mismatch(const AttributeValue& l, const AttributeValue& r) {
  return base::Errorf("can not compare %q (%s) with %q (%s)", l, String(l.kind()), r, String(r.kind()));
}

// T needs all six comparison operators. The default stands for "less than or equal", so op must
// already be known to be a comparison.
template <class T>
bool ordered(infixOp op, const T& a, const T& b) {
  switch (op) {
    case infixOp::kEq:
      return a == b;
    case infixOp::kNe:
      return a != b;
    case infixOp::kGt:
      return a > b;
    case infixOp::kGe:
      return a >= b;
    case infixOp::kLt:
      return a < b;
    default:
      return a <= b;
  }
}

// For Int64 and Float64 values only; the caller checks the kinds first. It lets an integer
// attribute be compared with a fractional number: 3 against 2.5 becomes 3.0 > 2.5.
double asFloat(const AttributeValue& v) {
  return v.kind() == K::kInt64 ? static_cast<double>(v.int_value()) : v.float_value();
}

// The left side's kind chooses the rule and the right side has to fit it, so swapping the operands
// can change the outcome: a Bool on the left accepts the string "true" on the right, but a string
// on the left refuses a Bool. l is taken by value because it may be replaced before the switch.
base::Result<AttributeValue> comparison(const base::Context& ctx, infixOp op, AttributeValue l,
                                        const AttributeValue& r) {
  if (l.IsMissing()) {
    // A missing left side counts as zero: "less than 5" holds for it, while comparing it with a
    // string is a mismatch error. The right side gets no such treatment, so a missing value there
    // is always an error.
    l = AttributeValue::Int64(0);
  } else if (l.kind() == K::kAny) {
    // Logged before l is replaced, since afterwards its type name would be just "string".
    base::DefaultLogger().Debug(ctx, "coerced any to string", "from", l.TypeName());
    // From here the value follows the string rules. A held Any with the text "5" equals the string
    // "5" but cannot be compared with the number 5.
    l = AttributeValue::String(l.Text());
  }
  switch (l.kind()) {
    case K::kBool: {
      bool right = false;
      if (r.kind() == K::kBool) {
        right = r.bool_value();
      } else if (r.kind() == K::kString) {
        auto parsed = base::ParseBool(r.str());
        if (!parsed) return std::unexpected(base::Errorf("can not compare string %q as bool: %w", r, parsed.error()));
        right = *parsed;
      } else {
        return std::unexpected(mismatch(l, r));
      }
      if (op == infixOp::kEq) return AttributeValue::Bool(l.bool_value() == right);
      if (op == infixOp::kNe) return AttributeValue::Bool(l.bool_value() != right);
      // Truth values have no order, so only the two equality operators apply. The right side is
      // converted first, which means an unparsable string is reported ahead of a wrong operator.
      return std::unexpected(base::Errorf("invalid boolean operator: %q", String(op)));
    }
    case K::kFloat64:
    case K::kInt64:
      if (r.kind() != K::kFloat64 && r.kind() != K::kInt64) return std::unexpected(mismatch(l, r));
      return AttributeValue::Bool(ordered(op, asFloat(l), asFloat(r)));
    case K::kString:
      if (r.kind() != K::kString) return std::unexpected(mismatch(l, r));
      // Compares byte by byte, not by numeric value: "10" is less than "9" because '1' comes
      // before '9'.
      return AttributeValue::Bool(ordered(op, std::string_view(l.str()), std::string_view(r.str())));
    // Durations, times, groups and Uint64 values end here, even for equality. Any does not, as
    // both of its forms were replaced above.
    default:
      return std::unexpected(base::Errorf("unsupported comparison type: %q (%s/%s)", l, String(l.kind()), l.TypeName()));
  }
}

}  // namespace

// Evaluates the operands, then hands them to one of three helpers by operator number. Because the
// right side is evaluated even when the left already settles "and" or "or", an unknown attribute
// there fails the whole expression: "false and x" is an error if the source does not know x.
base::Result<AttributeValue> expression::Evaluate(const base::Context& ctx, const Attributed* source) const {
  AttributeValue l = QK_TRY(lhs->Evaluate(ctx, source));
  if (infix == infixOp::kNone) return l;
  // Both sides always: "and" and "or" do not short-circuit.
  AttributeValue r = QK_TRY(rhs->Evaluate(ctx, source));
  int op = static_cast<int>(infix);
  // The ranges rely on the numbering of infixOp: 1 to 6 compare, 7 and 8 are "and" and "or", 9 to
  // 13 calculate. The helpers treat their last operator as the default case, so a number sent to
  // the wrong helper would be computed as something else instead of failing.
  if (op >= 1 && op <= 6) return comparison(ctx, infix, std::move(l), r);
  if (op == 7 || op == 8) return logic(infix, l, r);
  if (op >= 9 && op <= 13) return arithmetic(infix, l, r);
  return std::unexpected(base::Errorf("unimplemented operator: %q", query::String(infix)));
}

base::Result<std::vector<Matched>> Evaluate(const base::Context& ctx, const flatten::Flatten& doc, const Query& q,
                                            const Matched* previous) {
  std::optional<VariableIndexes> vi;
  // Only the variables are taken over from previous. Its node and weights are not used: the
  // pattern is matched against the whole of doc and the weights start absent. The local copy must
  // outlive the call to match, which gets a pointer to it.
  if (previous != nullptr) vi = previous->MatchedVariables();
  std::vector<Matched> matches = QK_TRY(q.GetPattern().match(doc, vi ? &*vi : nullptr, std::nullopt));
  const value* expr = q.Expression();
  if (expr == nullptr) return matches;
  size_t kept = 0;  // the matches kept so far, moved to the front in order
  for (Matched& m : matches) {
    // Each match is the attribute source for its own evaluation. An error at any one of them
    // abandons the whole call, so the matches already kept are not returned.
    AttributeValue v = QK_TRY(expr->Evaluate(ctx, &m));
    if (!QK_TRY(isTrue(v))) continue;
    // Compacts in place: if the second of A, B, C fails, A stays, C moves to position 1 and the
    // erase below drops the rest. The test avoids moving a match onto itself, which happens as
    // long as nothing has been dropped.
    if (&matches[kept] != &m) matches[kept] = std::move(m);
    ++kept;
  }
  matches.erase(matches.begin() + static_cast<std::ptrdiff_t>(kept), matches.end());
  return matches;
}

base::Result<std::vector<Matched>> EvaluateWithVariables(const base::Context& ctx, const flatten::Flatten& doc,
                                                         const Query& q, const VariableIndexes* vi) {
  Matched previous(doc.Cursor(), vi, std::vector<int64_t>{});
  return Evaluate(ctx, doc, q, &previous);
}

base::Result<std::optional<AttributeValue>> ValueForAttribute(const base::Context& ctx, const Pattern& pattern,
                                                              const flatten::Flatten& doc,
                                                              const VariableIndexes* vi, std::string_view name) {
  // The query has no expression, so Evaluate returns every place the pattern names without
  // filtering. Variables left unbound in vi can therefore produce several places and the error
  // below.
  std::vector<Matched> matches = QK_TRY(EvaluateWithVariables(ctx, doc, Query(pattern, nullptr), vi));
  if (matches.empty()) return std::optional<AttributeValue>();
  if (matches.size() > 1) return std::unexpected(base::New("require single match"));
  // The places must be counted first: the attribute of the first of several would depend on
  // document order. The optional is passed through, so an unknown name gives nullopt here, where
  // identifier::Evaluate would report an error.
  return matches[0].ValueForAttribute(name);
}

}  // namespace common::specification::editor::query
