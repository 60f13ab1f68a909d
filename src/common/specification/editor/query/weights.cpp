// Matching a pattern against a flattened document, the attributes of a
// match, and the weights that rank matches.
#include <algorithm>

#include "base/format.h"
#include "base/strconv.h"
#include "common/specification/editor/query/query_internal.h"
#include "common/specification/runtime/core/ambiguous.h"
#include "common/specification/runtime/core/interfaces.h"

namespace common::specification::editor::query {

namespace {

// Made once and shared, so that callers can recognise them by identity. errIndexRequired is
// wrapped with the variable's name before it is returned.
const base::Error errUnknownSegment = base::New("unknown pattern segment type");
const base::Error errOverflow = base::New("pattern overflow");
const base::Error errIndexRequired = base::New("pattern index required");

// A field's "weight" attribute: 0 without a node or without the attribute,
// -1 when it is not an integer.
int64_t childWeight(const flatten::Cursor& c) {
  // Callers move the cursor first and ask afterwards, so this reads the weight of the node arrived
  // at, not of its parent.
  if (!c.IsValid()) return 0;
  std::optional<base::LogValue> w = c.ValueForAttribute("weight");
  if (!w) return 0;
  if (w->kind() == base::LogValue::Kind::kInt) return w->int_value();
  return -1;
}

// Whether the lexer reads name as one identifier (so that a path made of
// such names parses back to the same segments without lexing it).
bool plainName(std::string_view name) {
  // These words are tokens of the query language, so a field with such a name has to go through
  // the real parser and get whatever result that gives.
  if (name.empty() || name == "true" || name == "false") return false;
  static constexpr std::string_view keywords[] = {"eq", "ne",  "gt",  "ge",  "lt",  "le",  "and",
                                                  "or", "not", "add", "sub", "mul", "div", "mod"};
  if (std::find(std::begin(keywords), std::end(keywords), name) != std::end(keywords)) return false;
  char first = name[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_')) return false;
  for (char c : name) {
    // A hyphen is accepted after the first character, so "power-state" is plain while "-state" is
    // not.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  }
  return true;
}

// The pattern of the cursor's path: built straight from its names where
// each is a plain identifier (every JSON key of the records), else parsed
// from the path's text.
base::Result<Pattern> patternOf(const flatten::Cursor& c) {
  // For "event.actions[1].type" the loop appends event, actions, the index 1 and type, and ends
  // with i at the text's length, 21. Leaving the loop early at anything unusual is harmless: the
  // check at the end then drops p and parses the whole text instead.
  std::string text = c.Pattern();
  Pattern p;
  size_t i = 0;
  bool plain = true;
  while (i < text.size() && plain) {
    if (text[i] == '[') {
      size_t end = text.find(']', i);
      auto index = base::ParseInt(std::string_view(text).substr(i + 1, end - i - 1), 10, 64);
      // A missing bracket makes end npos; substr cuts the length to what is there, so parsing
      // before this check does not read past the text.
      if (end == std::string::npos || !index || *index < 0) break;
      p.appendConstantIndex(*index);
      i = end + 1;
      continue;
    }
    if (text[i] == '.') {
      if (i == 0) break;
      ++i;
    } else if (i != 0) {
      // A name may start only at the beginning or after a dot, so text such as "a[0]b" is left to
      // the parser.
      break;
    }
    size_t end = text.find_first_of(".[", i);
    if (end == std::string::npos) end = text.size();
    plain = plainName(std::string_view(text).substr(i, end - i));
    if (plain) p.appendField(text.substr(i, end - i));
    i = end;
  }
  // All three conditions matter: a break leaves plain true but i short of the end, and an empty
  // text would otherwise give a pattern without segments.
  if (plain && i == text.size() && !p.Segments().empty()) return p;
  return ParsePattern(text);
}

const base::Context& jsonContext() {
  // Built on first use and never deleted, so it can still be used while other static objects are
  // being destroyed.
  static const base::Context* ctx = new base::Context(common::edit::WithTag(base::Background(), "json"));
  return *ctx;
}

// The alternative a value of several types holds (its holder class, or a
// pointer to one), copied; nullopt for any other value.
std::optional<base::reflect::Any> heldAlternative(const base::reflect::Any& v) {
  using base::reflect::Kind;
  const base::reflect::Type* t = v.GetType();
  if (t == nullptr) return std::nullopt;
  base::reflect::Ref r = v.GetRef();
  if (t->kind == Kind::kPointer) {
    // A null pointer holds no alternative; it has to be caught before Elem() follows it.
    if (r.IsNil()) return std::nullopt;
    r = r.Elem();
    t = r.GetType();
  }
  if (t == nullptr || t->kind != Kind::kRecord || t->cpp == nullptr) return std::nullopt;
  const runtime::Ambiguous* a = runtime::AmbiguousOf(*t->cpp, r.Ptr());
  if (a == nullptr) return std::nullopt;
  return base::reflect::Any::Copy(a->AmbiguousValue());
}

// The value read from the record, as an attribute.
std::optional<AttributeValue> attributeOf(const base::reflect::Any& v) {
  using base::reflect::Kind;
  using base::reflect::TypeOf;
  // Comes first because the holder's own type matches none of the cases below. The recursion
  // handles the held value like any other, even if that is a holder again.
  if (std::optional<base::reflect::Any> held = heldAlternative(v)) return attributeOf(*held);
  const base::reflect::Type* t = v.GetType();
  if (t != nullptr) {
    base::reflect::Ref r = v.GetRef();
    // The types up to the string hooks are the expected ones and give their attribute without
    // logging. An unset optional among them gives no attribute at all, not false or an empty text.
    if (t == TypeOf<bool>()) return AttributeValue::Bool(r.Bool());
    if (t->kind == Kind::kOptional && t->elem == TypeOf<bool>()) {
      if (r.IsNil()) return std::nullopt;
      return AttributeValue::Bool(r.Elem().Bool());
    }
    if (t->kind == Kind::kOptional && t->elem == TypeOf<std::string>()) {
      if (r.IsNil()) return std::nullopt;
      return AttributeValue::String(std::string(r.Elem().Str()));
    }
    if (t == TypeOf<int64_t>()) return AttributeValue::Int64(r.Int());
    if (t == TypeOf<std::string>()) return AttributeValue::String(std::string(r.Str()));
    if (t->hooks.string) return AttributeValue::String(t->hooks.string(r.Ptr()));
    if (t->kind == Kind::kOptional && t->elem != nullptr && t->elem->hooks.string) {
      // A null reference has no text to give.
      if (r.IsNil()) return std::nullopt;
      return AttributeValue::String(t->elem->hooks.string(r.Elem().Ptr()));
    }
  }
  std::string type = t != nullptr ? t->name : "<nil>";
  // Whatever arrives here is logged as an error but still converted as far as its kind allows. An
  // optional int64 holding 30, for example, matches no kind below and ends as an Any with the text
  // "30" and the type name "*int64".
  base::DefaultLogger().Error("unsupported matched value for attribute", "value", base::Sprintf("%v", v), "type",
                              type);
  if (t == nullptr) return AttributeValue();
  base::reflect::Ref r = v.GetRef();
  if (t->kind == Kind::kBool) return AttributeValue::Bool(r.Bool());
  if (base::reflect::IsInt(t->kind)) return AttributeValue::Int64(r.Int());
  if (base::reflect::IsUint(t->kind)) return AttributeValue::Uint64(r.Uint());
  if (t->kind == Kind::kFloat32 || t->kind == Kind::kFloat64) return AttributeValue::Float64(r.Float());
  if (t->kind == Kind::kString) return AttributeValue::String(std::string(r.Str()));
  if (t->kind == Kind::kTime) {
    // If the value cannot be had as a base::Time, it falls through to the printed form.
    if (const base::Time* tm = r.As<base::Time>()) return AttributeValue::FromLog(base::LogValue::Of(*tm));
  }
  return AttributeValue::AnyOf(base::Sprintf("%v", v), type);
}

}  // namespace

// ---------------------------------------------------------------- matches

Matched::Matched(flatten::Cursor c, const VariableIndexes* vi, std::optional<std::vector<int64_t>> weights)
    : c_(std::move(c)), weights_(std::move(weights)) {
  // Copied, so binding a variable during matching changes neither the caller's map nor another
  // match. Null leaves the map empty.
  if (vi != nullptr) vi_ = *vi;
}

std::optional<int64_t> Matched::Variable(std::string_view name) const {
  auto it = vi_.find(std::string(name));
  if (it == vi_.end()) return std::nullopt;
  return it->second;
}

std::optional<flatten::State> Matched::State() const {
  auto [state, ok] = c_.State();
  if (!ok) return std::nullopt;
  return state;
}

std::optional<AttributeValue> Matched::ValueForAttribute(std::string_view name) const {
  // Three sources are tried in order: bound variables, the node's own attributes, then the record
  // for "value". A variable therefore hides an attribute of its name, and its index comes back as
  // a Float64, 2 as 2.0, to compare with the numbers of a query.
  if (std::optional<int64_t> i = Variable(name)) return AttributeValue::Float64(static_cast<double>(*i));
  if (std::optional<base::LogValue> v = c_.ValueForAttribute(name)) return AttributeValue::FromLog(*v);
  if (name != "value") return std::nullopt;

  auto [state, ok] = c_.State();
  base::reflect::Ref origin = c_.Origin();
  // The record is read only for a node that exists and has an origin; an omitted field has no
  // value.
  if (!ok || state != flatten::State::kExists || !origin.IsValid()) return std::nullopt;
  auto pattern = patternOf(c_);
  // A path that cannot be parsed or read leaves the attribute absent. The reason goes to the debug
  // log, as this method has no way to return an error.
  if (!pattern) {
    base::DefaultLogger().Debug("matched value for attribute", "error", pattern.error());
    return std::nullopt;
  }
  auto v = pattern->GetValue(jsonContext(), origin);
  if (!v) {
    base::DefaultLogger().Debug("matched value for attribute", "error", v.error());
    return std::nullopt;
  }
  return attributeOf(*v);
}

std::string Matched::String() const {
  // Absent and empty weights both print as [], so the text cannot tell them apart.
  return base::Sprintf("matched:%s (%v:weights%v)", c_.Pattern(), vi_,
                       weights_ ? *weights_ : std::vector<int64_t>{});
}

// Moves this match itself. After false the cursor may have left the tree, so the caller has to
// drop the match; a weight is appended only once the step has succeeded.
base::Result<bool> Matched::step(std::string_view name, int64_t index, int64_t weight) {
  if (name.empty() && index == -1) return std::unexpected(errOverflow);
  if (!c_.IsValid()) return false;
  bool found = name.empty() ? c_.Index(index) : c_.Field(name);
  if (!found) return false;
  // The value -1 means that the weight is taken from the node just reached. Index steps pass their
  // index as the weight, so the third element adds 2.
  if (weight == -1) weight = childWeight(c_);
  if (!weights_) weights_.emplace();
  weights_->push_back(weight);
  return true;
}

base::Result<std::optional<Matched>> Matched::child(std::string_view name, int64_t index, int64_t weight) const {
  if (name.empty() && index == -1) return std::unexpected(errOverflow);
  // The step runs on a clone with its own variables and weights, so one match can produce many
  // children and stay unchanged. A failed step just discards the clone.
  Matched m(c_.Clone(), &vi_, weights_);
  if (!QK_TRY(m.step(name, index, weight))) return std::optional<Matched>();
  return std::optional<Matched>(std::move(m));
}

int compareWeights(const std::optional<std::vector<int64_t>>& x, const std::optional<std::vector<int64_t>>& y) {
  // Absent sorts before any list, even an empty one. The loop then compares by position: for [1 2]
  // and [1 2 0] the first runs out at position 2, so it is the smaller.
  if (!x && !y) return 0;
  if (!x) return -1;
  if (!y) return 1;
  for (size_t i = 0;; ++i) {
    if (i >= x->size()) return i >= y->size() ? 0 : -1;
    if (i >= y->size()) return 1;
    if ((*x)[i] < (*y)[i]) return -1;
    if ((*x)[i] > (*y)[i]) return 1;
  }
}

int Matched::Compare(const Matched& other) const { return compareWeights(SortWeights(), other.SortWeights()); }

// ---------------------------------------------------------------- matching

base::Result<std::vector<Matched>> Pattern::match(const flatten::Flatten& doc, const VariableIndexes* vi,
                                                  const std::optional<std::vector<int64_t>>& weights) const {
  std::vector<Matched> current;
  // Matching starts with one match on the root, carrying the given variables and weights. Each
  // later segment turns the current list into the next, and a pattern without segments returns
  // this first match.
  current.emplace_back(doc.Cursor(), vi, weights);
  if (segments_.empty()) return current;
  const auto* root = std::get_if<segmentString>(&segments_[0]);
  if (!doc.Root().empty()) {
    if (root == nullptr) return std::unexpected(errNamedRoot);
    // A pattern for another root is no error, it matches nothing.
    if (root->name != doc.Root()) return std::vector<Matched>();
  }
  for (size_t i = 0; i < segments_.size(); ++i) {
    const segment& s = segments_[i];
    if (i == 0) {
      // Needed for a document without a root name, where the check above is skipped: the pattern
      // must still begin with a name, though the name is not compared.
      if (root == nullptr) return std::unexpected(errNamedRoot);
      continue;
    }
    if (current.empty()) break;  // the rest is not looked at
    const auto* v = std::get_if<segmentVariableIndex>(&s);
    if (v == nullptr) {
      // A field or a fixed index moves each match at most one step: in
      // place, keeping the order and dropping the matches that have none.
      size_t kept = 0;
      for (Matched& m : current) {
        bool found;
        if (auto* f = std::get_if<segmentString>(&s)) {
          found = QK_TRY(m.step(f->name, -1, -1));
        } else if (auto* c = std::get_if<segmentConstantIndex>(&s)) {
          found = QK_TRY(m.step("", c->index, c->index));
        } else {
          return std::unexpected(errUnknownSegment);
        }
        if (!found) continue;
        // The first kept matches are already in place, and moving an object onto itself could
        // empty it.
        if (&current[kept] != &m) current[kept] = std::move(m);
        ++kept;
      }
      current.erase(current.begin() + static_cast<std::ptrdiff_t>(kept), current.end());
      continue;
    }
    std::vector<Matched> next;
    next.reserve(current.size());
    for (const Matched& m : current) {
      // Stores a child in next and tells whether there was one. An error is passed on and ends the
      // whole match, while a missing child is just false.
      auto add = [&](base::Result<std::optional<Matched>> c) -> base::Result<bool> {
        if (!c) return std::unexpected(c.error());
        if (!*c) return false;
        next.push_back(std::move(**c));
        return true;
      };
      // Already bound, by the caller or by an earlier segment with the same name, so there is one
      // element to try. In event.actions[n].context[n], the context of action 1 is asked for index
      // 1 alone.
      if (std::optional<int64_t> bound = m.Variable(v->name)) {
        QK_TRY(add(m.child("", *bound, *bound)));
      } else {
        for (int64_t k = 0;; ++k) {
          // Indexes are tried upwards from 0 and the first missing one ends the list, so three
          // elements take four tries.
          if (!QK_TRY(add(m.child("", k, k)))) break;
          // Bound on the new child and not on m, which the next index starts from again; on m it
          // would fix n for all its children.
          next.back().vi_[v->name] = k;
        }
      }
    }
    current = std::move(next);
  }
  return current;
}

// Walks one cursor down the tree, taking the variables from source and listing no elements. For
// event.actions[n].type with n = 1 it gives 10, 1 and 0. The result is absent if no step added a
// weight.
base::Result<std::optional<std::vector<int64_t>>> Pattern::Weights(const flatten::Flatten& doc,
                                                                    const HasVariables& source) const {
  flatten::Cursor c = doc.Cursor();
  std::optional<std::vector<int64_t>> out;
  auto append = [&out](int64_t w) {
    if (!out) out.emplace();
    out->push_back(w);
  };
  for (size_t i = 0; i < segments_.size(); ++i) {
    const segment& s = segments_[i];
    if (i == 0) {
      if (!std::holds_alternative<segmentString>(s)) return std::unexpected(errNamedRoot);
      continue;
    }
    // A step that found nothing is noticed here, when another segment follows. As the last segment
    // it is no error and just adds no weight.
    if (!c.IsValid()) return std::unexpected(errOverflow);
    if (auto* f = std::get_if<segmentString>(&s)) {
      if (c.Field(f->name)) append(childWeight(c));
    } else if (auto* k = std::get_if<segmentConstantIndex>(&s)) {
      if (c.Index(k->index)) append(k->index);
    } else if (auto* v = std::get_if<segmentVariableIndex>(&s)) {
      std::optional<int64_t> bound = source.Variable(v->name);
      // Unlike match, this cannot try the indexes in turn, so an unbound variable is an error that
      // names it.
      if (!bound) return std::unexpected(base::Errorf("%q: %w", v->name, errIndexRequired));
      (void)c.Index(*bound);  // the position counts whether or not the element is there
      append(*bound);
    } else {
      return std::unexpected(errUnknownSegment);
    }
  }
  return out;
}

}  // namespace common::specification::editor::query
