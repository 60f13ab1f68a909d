// The functions an expression can call: md5(value), length(value), ...
#include <cmath>

#include "base/digest/digest.h"
#include "base/format.h"
#include "base/strings.h"
#include "common/specification/editor/query/query_internal.h"

namespace common::specification::editor::query {

namespace {

// The parameter kinds a signature can ask for: kText must evaluate to a String and kNumber to a
// Float64.
enum class param { kText, kNumber };

// The name and the parameter kinds in call order; the size of params is the exact number of
// parameters required.
struct signature {
  std::string_view name;
  std::vector<param> params;
};

// Built on first use and not destroyed at exit, so the reference stays valid while other static
// objects are torn down. Each name added here also needs its own branch in Evaluate.
const std::vector<signature>& functions() {
  static const auto* table = new std::vector<signature>{
      {"md5", {param::kText}},
      {"trim", {param::kText}},
      {"length", {param::kText}},
      {"tolower", {param::kText}},
      {"toupper", {param::kText}},
      {"floor", {param::kNumber}},
      {"round", {param::kNumber}},
      {"ceiling", {param::kNumber}},
      {"concat", {param::kText, param::kText}},
      {"indexof", {param::kText, param::kText}},
      {"startswith", {param::kText, param::kText}},
      {"endswith", {param::kText, param::kText}},
      {"substringof", {param::kText, param::kText}},
      {"replace", {param::kText, param::kText, param::kText}},
  };
  return *table;
}

// Every occurrence of old replaced by with, left to right without overlap;
// an empty old puts with before every character and at the end.
std::string replaceAll(std::string_view s, std::string_view old, std::string_view with) {
  std::string out;
  if (old.empty()) {
    out += with;
    // Split with an empty separator yields the characters, so "ab" with "-" becomes "-a-b-".
    for (std::string_view c : base::Split(s, "")) {
      // An empty piece is no character; skipping it keeps an empty s at a single copy of with.
      if (c.empty()) continue;
      out += c;
      out += with;
    }
    return out;
  }
  size_t at = 0;
  for (size_t found = s.find(old); found != std::string_view::npos; found = s.find(old, at)) {
    out += s.substr(at, found - at);
    out += with;
    // The search resumes in s after the match, so inserted text is not searched again. In "aaa"
    // with "aa" replaced by "b", the first match ends at 2, one "a" is left over, and the result
    // is "ba".
    at = found + old.size();
  }
  out += s.substr(at);
  return out;
}

}  // namespace

std::vector<const value*> function::Children() const {
  std::vector<const value*> out;
  // The pointers are borrowed; the nodes stay owned by parameters.
  for (const node& p : parameters) out.push_back(p.get());
  return out;
}

std::string function::String() const {
  std::string out = name + "(";
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (i > 0) out += ",";
    out += parameters[i]->String();
  }
  return out + ")";
}

base::Result<std::string> function::paramAsString(const base::Context& ctx, const Attributed* source,
                                                  size_t i) const {
  AttributeValue v = QK_TRY(parameters[i]->Evaluate(ctx, source));
  if (v.kind() != AttributeValue::Kind::kString) {
    // query:: is required because the member String() hides the free function of that name.
    return std::unexpected(base::Errorf("function %q requires a string for parameter %d: %q (%s)", name, i, v,
                                        query::String(v.kind())));
  }
  return v.str();
}

base::Result<double> function::paramAsNumber(const base::Context& ctx, const Attributed* source, size_t i) const {
  AttributeValue v = QK_TRY(parameters[i]->Evaluate(ctx, source));
  // An Int64 attribute is refused as well; only literals and other Float64 results pass.
  if (v.kind() != AttributeValue::Kind::kFloat64) {
    return std::unexpected(base::Errorf("function %q requires a number for parameter %d: %q (%s)", name, i, v,
                                        query::String(v.kind())));
  }
  return v.float_value();
}

// Checks the name, then the count, then evaluates the parameters from left to right into texts and
// x. An unknown function is thus reported when the expression is evaluated.
base::Result<AttributeValue> function::Evaluate(const base::Context& ctx, const Attributed* source) const {
  const signature* sig = nullptr;
  for (const signature& s : functions()) {
    if (s.name == name) sig = &s;
  }
  if (sig == nullptr) return std::unexpected(base::Errorf("unimplemented function: %q", name));
  // After this check parameters and sig->params have the same length, which the loop and the fixed
  // indexes into texts rely on.
  if (parameters.size() != sig->params.size()) {
    return std::unexpected(
        base::Errorf("%q requires %d, not %d, parameters", name, sig->params.size(), parameters.size()));
  }
  std::vector<std::string> texts;
  // One variable is enough because no signature lists more than one number.
  double x = 0;
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (sig->params[i] == param::kText) {
      texts.push_back(QK_TRY(paramAsString(ctx, source, i)));
    } else {
      x = QK_TRY(paramAsNumber(ctx, source, i));
    }
  }

  using V = AttributeValue;
  if (name == "md5") return V::String(base::digest::MD5Hex(texts[0]));
  if (name == "trim") return V::String(std::string(base::TrimSpace(texts[0])));
  // Counts bytes, not characters.
  if (name == "length") return V::Float64(static_cast<double>(texts[0].size()));
  if (name == "tolower") return V::String(base::ToLower(texts[0]));
  if (name == "toupper") return V::String(base::ToUpper(texts[0]));
  if (name == "floor") return V::Float64(std::floor(x));
  if (name == "round") return V::Float64(std::round(x));  // halves away from zero
  if (name == "ceiling") return V::Float64(std::ceil(x));
  if (name == "concat") return V::String(texts[0] + texts[1]);
  if (name == "indexof") {
    // A zero-based byte offset; an empty text is found at 0.
    size_t at = texts[0].find(texts[1]);
    return V::Float64(at == std::string::npos ? -1.0 : static_cast<double>(at));
  }
  if (name == "startswith") return V::Bool(texts[0].starts_with(texts[1]));
  if (name == "endswith") return V::Bool(texts[0].ends_with(texts[1]));
  // The first parameter is the text searched and the second the one looked for: substringof('abc',
  // 'b') is true.
  if (name == "substringof") return V::Bool(texts[0].find(texts[1]) != std::string::npos);
  // The one name left is replace. A function added to the table without a branch above would end
  // up here and index texts it may not have.
  return V::String(replaceAll(texts[0], texts[1], texts[2]));
}

}  // namespace common::specification::editor::query
