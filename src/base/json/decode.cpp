#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/format.h"
#include "base/json/fields_internal.h"
#include "base/json/json.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/utf8.h"

namespace base::json {

const Error ErrTooLarge = MakeError<DocumentTooLargeError>("json: document too large");

using reflect::Any;
using reflect::Kind;
using reflect::Ref;
using reflect::Type;

namespace {

// ---- Input preparation ----

// Scans the first JSON value of in (after white space): gives where the
// value starts and ends, and, when a string in it holds invalid UTF-8 or a
// lone surrogate escape, a cleaned copy of the value in which those are
// U+FFFD. The scan does not check the syntax; the parser does.
//
// The parser hands integers over as values, so "-0" would arrive as 0: the
// scan notes which number tokens (counted in order) are "-0".
struct Prepared {
  size_t begin = 0;
  size_t end = 0;
  std::string cleaned;
  bool changed = false;
  std::vector<size_t> negative_zeros;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNumberStart(char c) { return c == '-' || (c >= '0' && c <= '9'); }

// The end of the number token that starts at in[i].
size_t NumberEnd(std::string_view in, size_t i) {
  while (i < in.size() && (IsNumberStart(in[i]) || in[i] == '+' || in[i] == '.' || in[i] == 'e' || in[i] == 'E')) ++i;
  return i;
}

// The code unit of a \uXXXX escape at s[i] (s[i] == '\\'), or -1.
int EscapeUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = HexDigitValue(static_cast<unsigned char>(s[k]));
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

Prepared Prepare(std::string_view in) {
  Prepared p;
  size_t i = 0;
  while (i < in.size() && IsSpace(in[i])) ++i;
  p.begin = i;
  size_t copied = i;  // in[begin, copied) is already in cleaned
  auto replace = [&](size_t from, size_t to, std::string_view with) {
    if (!p.changed) {
      p.changed = true;
      p.cleaned.reserve(in.size() - p.begin + 16);
    }
    p.cleaned.append(in.data() + copied, from - copied);
    p.cleaned.append(with);
    copied = to;
  };
  int depth = 0;
  bool started = false;
  size_t numbers = 0;
  auto number = [&](size_t from, size_t to) {
    if (in.substr(from, to - from) == "-0") p.negative_zeros.push_back(numbers);
    ++numbers;
  };
  while (i < in.size()) {
    char c = in[i];
    if (c == '"') {
      ++i;
      while (i < in.size() && in[i] != '"') {
        unsigned char b = static_cast<unsigned char>(in[i]);
        if (b == '\\') {
          int u = EscapeUnit(in, i);
          if (u >= 0xD800 && u <= 0xDBFF) {
            int low = EscapeUnit(in, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              i += 12;
              continue;
            }
            replace(i, i + 6, "\\ufffd");
            i += 6;
            continue;
          }
          if (u >= 0xDC00 && u <= 0xDFFF) {
            replace(i, i + 6, "\\ufffd");
            i += 6;
            continue;
          }
          i += 2;
          continue;
        }
        if (b < 0x80) {
          ++i;
          continue;
        }
        DecodedRune r = DecodeRune(in.substr(i));
        size_t len = r.rune == kRuneError && r.size == 1 ? 0 : r.size;
        if (len == 0) {
          replace(i, i + 1, "\xEF\xBF\xBD");
          ++i;
        } else {
          i += len;
        }
      }
      if (i < in.size()) ++i;  // the closing quote
      if (depth == 0) break;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
      started = true;
      ++i;
      continue;
    }
    if (c == '}' || c == ']') {
      ++i;
      if (--depth <= 0) break;
      continue;
    }
    if (depth == 0) {
      // A scalar at the top: runs to white space or a structural character.
      if (started && (IsSpace(c) || c == ',' || c == ':')) break;
      started = true;
      if (IsSpace(c) || c == ',' || c == ':') {
        ++i;
        break;
      }
      size_t from = i++;
      while (i < in.size() && !IsSpace(in[i]) && std::string_view("{}[]\",:").find(in[i]) == std::string_view::npos) ++i;
      if (IsNumberStart(in[from])) number(from, i);
      break;
    }
    if (IsNumberStart(c)) {
      size_t to = NumberEnd(in, i);
      number(i, to);
      i = to;
      continue;
    }
    ++i;
  }
  p.end = std::min(i, in.size());  // an escape may run past a truncated end
  if (p.changed) p.cleaned.append(in.data() + copied, p.end - copied);
  return p;
}

// ---- Decoding ----

// What a map's entry and an any-value's list or map cost beyond their
// types' sizes: the node or header they are allocated in.
constexpr int64_t kMapEntryCost = 48;
constexpr int64_t kContainerCost = 64;

class Handler;

// What is left of a decode's budget (below 0 after a refusal); a count
// below 0 from the start is no bound.
struct Budget {
  int64_t* bytes = nullptr;  // nullptr: no bound (base::BudgetFor)
  int64_t records = -1;
  bool bounded() const { return bytes != nullptr; }
};

// The budget of the decode running on this thread, which a value decoding
// itself from its text spends in turn.
thread_local Budget* tRunning = nullptr;

// Re-serialises the events of one value, for types that decode their own
// JSON text.
struct Capture {
  Ref target;
  std::string text;
  std::vector<bool> first;  // per open container: no element written yet
  std::vector<char> closers;
  bool after_key = false;
  void Sep() {
    if (after_key) {
      after_key = false;
      return;
    }
    if (!first.empty()) {
      if (!first.back()) text += ',';
      first.back() = false;
    }
  }
};

struct Frame {
  enum Mode { kRecord, kList, kArray, kMap, kSkip, kCapture };
  explicit Frame(Mode m) : mode(m) {}
  Mode mode;
  Ref target;
  const detail::RecordFields* fields = nullptr;
  Ref slot;            // record, map: where the next value goes
  bool skip_next = false;
  size_t index = 0;    // array: next position
  std::string field;   // record: the member being decoded, for messages
};

class Handler : public nlohmann::json_sax<nlohmann::json> {
 public:
  Handler(Ref root, const DecodeOptions& opts, const std::vector<size_t>& negative_zeros, Budget& budget)
      : root_(root), opts_(opts), negative_zeros_(negative_zeros), budget_(budget) {}

  Error Result() const { return fatal_ ? fatal_ : first_error_; }
  bool Failed() const { return static_cast<bool>(fatal_); }

  bool null() override { return Scalar(Token(Token::kNull)); }
  bool boolean(bool v) override { return Scalar(Token(Token::kBool, v)); }
  bool number_integer(number_integer_t v) override {
    Token t(Token::kInt);
    t.i = v;
    t.negative_zero = NextNumberIsNegativeZero();
    return Scalar(t);
  }
  bool number_unsigned(number_unsigned_t v) override {
    Token t(Token::kUint);
    t.u = v;
    t.negative_zero = NextNumberIsNegativeZero();
    return Scalar(t);
  }
  bool number_float(number_float_t v, const string_t& s) override {
    NextNumberIsNegativeZero();
    Token t(Token::kFloat);
    t.f = v;
    t.s = &s;
    return Scalar(t);
  }
  bool string(string_t& v) override {
    Token t(Token::kString);
    t.s = &v;
    return Scalar(t);
  }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (f.mode == Frame::kSkip) return true;
    if (f.mode == Frame::kCapture) {
      Capture& c = captures_.back();
      c.Sep();
      detail::AppendQuoted(c.text, k);
      c.text += ':';
      c.after_key = true;
      return true;
    }
    if (f.mode == Frame::kMap) {
      f.field.clear();
      Ref slot = MapSlot(f.target, k);
      if (!slot.IsValid()) {
        f.skip_next = true;  // a key that did not convert: the value is skipped
        return !fatal_;
      }
      slot.Reset();
      f.slot = slot;
      f.skip_next = false;
      f.field = k;
      return true;
    }
    // A record member.
    int idx = f.fields->Find(k);
    if (idx < 0) {
      if (opts_.disallow_unknown_fields) return Fail(Errorf("json: unknown field %s", Quote(k)));
      f.skip_next = true;
      return true;
    }
    const detail::JSONField& jf = f.fields->fields[idx];
    Ref v = f.target;
    for (size_t i = 0; i < jf.path.size(); ++i) {
      if (i > 0 && v.GetKind() == Kind::kPointer) v = v.IsNil() ? v.Emplace() : v.Elem();
      v = v.Field(jf.path[i]);
    }
    f.slot = v;
    f.skip_next = false;
    f.field = jf.name;
    return true;
  }

  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
    if (fatal_) return false;
    std::string_view what = ex.what();
    size_t dash = what.find(" - ");
    if (dash != std::string_view::npos) what.remove_prefix(dash + 3);
    if (what.find("unexpected end of input") != std::string_view::npos)
      fatal_ = New("unexpected end of JSON input");
    else
      fatal_ = Errorf("json: syntax error at offset %d: %s", static_cast<int64_t>(pos), what);
    return false;
  }

 private:
  struct Token {
    enum Kind { kNull, kBool, kInt, kUint, kFloat, kString };
    explicit Token(Kind k) : kind(k) {}
    Token(Kind k, bool v) : kind(k), b(v) {}
    Kind kind;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    bool negative_zero = false;  // an integer token written "-0"
    const std::string* s = nullptr;
  };

  bool NextNumberIsNegativeZero() {
    size_t n = numbers_++;
    while (next_negative_zero_ < negative_zeros_.size() && negative_zeros_[next_negative_zero_] < n)
      ++next_negative_zero_;
    return next_negative_zero_ < negative_zeros_.size() && negative_zeros_[next_negative_zero_] == n;
  }

  bool Fail(Error e) {
    fatal_ = std::move(e);
    return false;
  }

  // Charges n bytes built to the budget; false (the decode failed) past it.
  bool Spend(int64_t n) {
    if (!budget_.bounded()) return true;
    *budget_.bytes -= n;
    if (*budget_.bytes >= 0) return true;
    if (!fatal_) Fail(Errorf("%w: the decoded values outgrow what the decode may build", ErrTooLarge));
    return false;
  }

  // Counts an object the decode fills; false (the decode failed) past the
  // count.
  bool CountRecord() {
    if (budget_.records < 0) return true;
    if (budget_.records-- > 0) return true;
    return Fail(Errorf("%w: more records than the decode may fill", ErrTooLarge));
  }

  // Records a type mismatch; decoding goes on and the first one is reported.
  void TypeError(std::string_view what, const Type* t) {
    if (first_error_) return;
    std::string rec, path;
    for (const Frame& f : stack_) {
      if (f.mode == Frame::kRecord && rec.empty()) rec = f.target.GetType()->short_name;
      if ((f.mode == Frame::kRecord || f.mode == Frame::kMap) && !f.field.empty()) {
        if (!path.empty()) path += '.';
        path += f.field;
      }
    }
    if (!rec.empty() && !path.empty())
      first_error_ = Errorf("json: cannot unmarshal %s into struct field %s.%s of type %s", what, rec, path, t->name);
    else
      first_error_ = Errorf("json: cannot unmarshal %s into value of type %s", what, t->name);
  }

  // The element of map under the member name k, converted to the map's key
  // type as Go does: by the key's UnmarshalText, as text, or as a decimal
  // integer of the key's width. Invalid when the key does not convert (a
  // type error is recorded, or a hook's error ends the decode).
  Ref MapSlot(Ref map, const std::string& k) {
    const Type* kt = map.GetType()->key;
    if (!Spend(kMapEntryCost + static_cast<int64_t>(kt->size + map.GetType()->elem->size + k.size()))) return {};
    if (kt == reflect::TypeOf<std::string>()) return map.MapInsert(k);
    Any key = Any::Zero(kt);
    Ref kr = key.GetRef();
    if (kt->hooks.unmarshal_text) {
      if (Error e = kt->hooks.unmarshal_text(kr.Ptr(), k)) {
        Fail(e);
        return {};
      }
    } else if (kt->kind == Kind::kString) {
      kr.SetString(k);
    } else if (!DecimalKey(kr, k)) {
      TypeError("number " + k, kt);
      return {};
    }
    return map.MapInsert(kr);
  }

  // Go's strconv.ParseInt / ParseUint in base 10 into an integer key,
  // refusing values beyond the key's width.
  static bool DecimalKey(Ref key, std::string_view s) {
    Kind k = key.GetKind();
    bool is_signed = reflect::IsInt(k);
    std::string_view digits = s;
    bool negative = false;
    if (is_signed && !digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    uint64_t magnitude = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (r.ec != std::errc()) return false;
    int bits = 8 << (static_cast<int>(k) - static_cast<int>(is_signed ? Kind::kInt8 : Kind::kUint8));
    if (!is_signed) {
      if (bits < 64 && magnitude > (uint64_t{1} << bits) - 1) return false;
      key.SetUint(magnitude);
      return true;
    }
    uint64_t limit = (uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
    if (magnitude > limit) return false;
    key.SetInt(negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude));
    return true;
  }

  // The slot of the next value; invalid when the value is to be skipped.
  // Returns false when there is no slot (skip, capture).
  Ref NextSlot() {
    if (stack_.empty()) {
      if (root_used_) return {};
      root_used_ = true;
      return root_;
    }
    Frame& f = stack_.back();
    switch (f.mode) {
      case Frame::kRecord:
      case Frame::kMap:
        if (f.skip_next) return {};
        return f.slot;
      case Frame::kList: {
        if (!Spend(static_cast<int64_t>(f.target.GetType()->elem->size))) return {};
        return f.target.Append();
      }
      case Frame::kArray: {
        if (f.index >= f.target.Len()) {
          ++f.index;
          return {};
        }
        return f.target.Index(f.index++);
      }
      default: return {};
    }
  }

  // Goes through optional values, pointers, interfaces and hooks to where a
  // non-null value is stored. Null is handled by the caller.
  Ref Deref(Ref slot) {
    for (;;) {
      switch (slot.GetKind()) {
        case Kind::kOptional: slot = slot.IsNil() ? slot.Emplace() : slot.Elem(); continue;
        case Kind::kPointer:
          if (slot.IsNil()) {
            if (!Spend(static_cast<int64_t>(slot.GetType()->elem->size))) return {};
            slot = slot.Emplace();
          } else {
            slot = slot.Elem();
          }
          continue;
        case Kind::kInterface:
          if (slot.IsNil()) return slot;
          slot = slot.Elem();
          continue;
        default: return slot;
      }
    }
  }

  bool InCapture() const { return !stack_.empty() && stack_.back().mode == Frame::kCapture; }
  bool InSkip() const { return !stack_.empty() && stack_.back().mode == Frame::kSkip; }

  static void AppendToken(std::string& out, const Token& t) {
    switch (t.kind) {
      case Token::kNull: out += "null"; break;
      case Token::kBool: out += t.b ? "true" : "false"; break;
      case Token::kInt:
      case Token::kUint:
      case Token::kFloat: out += NumberText(t); break;
      case Token::kString: detail::AppendQuoted(out, *t.s); break;
    }
  }

  Error CallUnmarshalJSON(Ref target, std::string_view text) {
    Error e = target.GetType()->hooks.unmarshal_json(target.Ptr(), text);
    return e;
  }

  bool Scalar(const Token& t) {
    if (InSkip()) return true;
    if (InCapture()) {
      Capture& c = captures_.back();
      c.Sep();
      AppendToken(c.text, t);
      return true;
    }
    Ref slot = NextSlot();
    if (!slot.IsValid()) return true;
    return Store(slot, t);
  }

  bool Store(Ref slot, const Token& t) {
    if (t.kind == Token::kNull) {
      switch (slot.GetKind()) {
        case Kind::kOptional:
        case Kind::kPointer:
        case Kind::kInterface:
        case Kind::kAny:
        case Kind::kList:
        case Kind::kMap:
        case Kind::kBytes: slot.Reset(); return true;
        default: break;
      }
      if (slot.GetType()->hooks.unmarshal_json) {
        if (Error e = CallUnmarshalJSON(slot, "null")) return Fail(e);
      }
      return true;  // null leaves other values as they are
    }
    slot = Deref(slot);
    if (!slot.IsValid()) return false;
    const Type* type = slot.GetType();
    if (type->hooks.unmarshal_json) {
      std::string text;
      AppendToken(text, t);
      if (Error e = CallUnmarshalJSON(slot, text)) return Fail(e);
      return true;
    }
    if (type->hooks.unmarshal_text) {
      // A type that reads itself from text takes a string and nothing else,
      // as Go's decoder has it: a code stored from a bare number would
      // bypass its parser (an enumeration's unknown code writes back as a
      // text no codec reads).
      if (t.kind != Token::kString) {
        TypeError(t.kind == Token::kBool ? "bool" : "number", type);
        return true;
      }
      if (!Spend(static_cast<int64_t>(t.s->size()))) return false;
      if (Error e = type->hooks.unmarshal_text(slot.Ptr(), *t.s)) return Fail(e);
      return true;
    }
    Kind k = type->kind;
    if (t.kind == Token::kString && !Spend(static_cast<int64_t>(t.s->size()))) return false;
    switch (t.kind) {
      case Token::kBool:
        if (k == Kind::kBool) {
          slot.SetBool(t.b);
          return true;
        }
        if (k == Kind::kAny) {
          *static_cast<Any*>(slot.Ptr()) = Any(t.b);
          return true;
        }
        TypeError("bool", type);
        return true;
      case Token::kString:
        switch (k) {
          case Kind::kString: slot.SetString(*t.s); return true;
          case Kind::kBytes: {
            auto bytes = Base64Decode(*t.s);
            if (!bytes) return Fail(bytes.error());
            slot.SetString(*bytes);
            return true;
          }
          case Kind::kTime: {
            auto tm = ParseWritable(kRFC3339, *t.s);
            if (!tm) return Fail(tm.error());
            *static_cast<Time*>(slot.Ptr()) = *tm;
            return true;
          }
          case Kind::kAny: *static_cast<Any*>(slot.Ptr()) = Any(std::string(*t.s)); return true;
          default: TypeError("string", type); return true;
        }
      case Token::kInt:
      case Token::kUint:
      case Token::kFloat: return Number(slot, t);
      case Token::kNull: return true;
    }
    return true;
  }

  static std::string NumberText(const Token& t) {
    if (t.kind == Token::kFloat) return *t.s;
    if (t.negative_zero) return "-0";
    return t.kind == Token::kInt ? std::to_string(t.i) : std::to_string(t.u);
  }

  static double Real(const Token& t) {
    if (t.negative_zero) return -0.0;
    return t.kind == Token::kFloat ? t.f : t.kind == Token::kInt ? static_cast<double>(t.i) : static_cast<double>(t.u);
  }

  bool Number(Ref slot, const Token& t) {
    const Type* type = slot.GetType();
    Kind k = type->kind;
    if (k == Kind::kAny) {
      *static_cast<Any*>(slot.Ptr()) = Any(Real(t));
      return true;
    }
    if (k == Kind::kFloat64) {
      slot.SetFloat(Real(t));
      return true;
    }
    if (k == Kind::kFloat32) {
      // Rounded once, from the text, to the nearest 32-bit real: rounding
      // the 64-bit value again could land elsewhere, and would refuse the
      // largest 32-bit real as written.
      auto f = ParseFloat(NumberText(t), 32);
      if (!f) {
        TypeError("number " + NumberText(t), type);
        return true;
      }
      slot.SetFloat(*f);
      return true;
    }
    if (reflect::IsInt(k)) {
      int bits = static_cast<int>(type->size) * 8;
      if (type->named) bits = 8 << (static_cast<int>(k) - static_cast<int>(Kind::kInt8));
      int64_t lo = bits == 64 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (bits - 1));
      int64_t hi = bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
      if (t.kind == Token::kFloat || (t.kind == Token::kUint && t.u > static_cast<uint64_t>(hi)) ||
          (t.kind == Token::kInt && (t.i < lo || t.i > hi))) {
        TypeError("number " + NumberText(t), type);
        return true;
      }
      slot.SetInt(t.kind == Token::kInt ? t.i : static_cast<int64_t>(t.u));
      return true;
    }
    if (reflect::IsUint(k)) {
      int bits = 8 << (static_cast<int>(k) - static_cast<int>(Kind::kUint8));
      uint64_t hi = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
      if (t.kind == Token::kFloat || (t.kind == Token::kInt && (t.i < 0 || static_cast<uint64_t>(t.i) > hi)) ||
          (t.kind == Token::kUint && t.u > hi)) {
        TypeError("number " + NumberText(t), type);
        return true;
      }
      slot.SetUint(t.kind == Token::kInt ? static_cast<uint64_t>(t.i) : t.u);
      return true;
    }
    TypeError("number", type);
    return true;
  }

  bool Open(bool object) {
    if (++depth_ > kMaxDepth)
      return Fail(Errorf("json: nesting exceeds the maximum depth of %d", static_cast<int>(kMaxDepth)));
    if (InSkip()) {
      stack_.push_back(Frame(Frame::kSkip));
      return true;
    }
    if (InCapture()) {
      Capture& c = captures_.back();
      c.Sep();
      c.text += object ? '{' : '[';
      c.first.push_back(true);
      c.closers.push_back(object ? '}' : ']');
      stack_.push_back(Frame(Frame::kCapture));
      return true;
    }
    Ref slot = NextSlot();
    if (!slot.IsValid()) {
      stack_.push_back(Frame(Frame::kSkip));
      return true;
    }
    slot = Deref(slot);
    if (!slot.IsValid()) return false;
    const Type* type = slot.GetType();
    if (type->hooks.unmarshal_json) {
      Capture c;
      c.target = slot;
      c.text = object ? "{" : "[";
      c.first.push_back(true);
      c.closers.push_back(object ? '}' : ']');
      captures_.push_back(std::move(c));
      stack_.push_back(Frame(Frame::kCapture));
      return true;
    }
    Kind k = type->kind;
    if (object && !CountRecord()) return false;
    if (k == Kind::kAny) {
      if (!Spend(kContainerCost)) return false;
      Any& a = *static_cast<Any*>(slot.Ptr());
      if (object) {
        a = Any(std::map<std::string, Any>());
      } else {
        a = Any(std::vector<Any>());
      }
      slot = a.GetRef();
      k = slot.GetKind();
    }
    Frame f{Frame::kSkip};
    f.target = slot;
    if (object) {
      if (k == Kind::kRecord) {
        f.mode = Frame::kRecord;
        f.fields = &detail::FieldsOf(type);
      } else if (k == Kind::kMap) {
        // Go's rule: keys are text, integers, or values with UnmarshalText.
        const Type* kt = slot.GetType()->key;
        if (kt->kind == Kind::kString || kt->hooks.unmarshal_text || reflect::IsInt(kt->kind) ||
            reflect::IsUint(kt->kind)) {
          f.mode = Frame::kMap;
        } else {
          TypeError("object", slot.GetType());
        }
      } else {
        TypeError("object", type);
      }
    } else {
      if (k == Kind::kList || k == Kind::kBytes) {
        slot.Resize(0);
        f.mode = Frame::kList;
      } else if (k == Kind::kArray) {
        f.mode = Frame::kArray;
      } else {
        TypeError("array", type);
      }
    }
    stack_.push_back(std::move(f));
    return true;
  }

  bool Close() {
    --depth_;
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.mode == Frame::kCapture) {
      Capture& c = captures_.back();
      c.text += c.closers.back();
      c.closers.pop_back();
      c.first.pop_back();
      if (c.first.empty()) {
        Capture done = std::move(captures_.back());
        captures_.pop_back();
        if (!Spend(static_cast<int64_t>(done.text.size()))) return false;
        if (Error e = CallUnmarshalJSON(done.target, done.text)) return Fail(e);
      }
      return true;
    }
    if (f.mode == Frame::kArray) {
      for (size_t i = f.index; i < f.target.Len(); ++i) f.target.Index(i).Reset();
    }
    return true;
  }

  Ref root_;
  const DecodeOptions& opts_;
  const std::vector<size_t>& negative_zeros_;  // ordinals among number tokens
  Budget& budget_;
  size_t numbers_ = 0;                         // number tokens seen
  size_t next_negative_zero_ = 0;
  bool root_used_ = false;
  std::vector<Frame> stack_;
  std::vector<Capture> captures_;
  size_t depth_ = 0;
  Error fatal_;
  Error first_error_;
};

}  // namespace

namespace {

Error DecodePrepared(std::string_view data, const Prepared& p, Ref target, const DecodeOptions& opts) {
  if (!target.IsValid()) return New("json: decode into an invalid target");
  if (p.begin >= data.size()) return New("unexpected end of JSON input");
  std::string_view text = p.changed ? std::string_view(p.cleaned) : data.substr(p.begin, p.end - p.begin);
  // A decode that names no budget within a running one spends that one's;
  // else the budget in scope (the request's), or its own.
  Budget own;
  int64_t ownBytes = 0;
  Budget* budget = &own;
  if (opts.max_bytes == kDefaultBudget && opts.max_records == 0 && tRunning != nullptr) {
    budget = tRunning;
  } else {
    own.bytes = BudgetFor(opts.max_bytes, text.size(), ownBytes);
    if (opts.max_records > 0) own.records = opts.max_records;
  }
  struct Running {
    Budget* outer;
    ~Running() { tRunning = outer; }
  } running{std::exchange(tRunning, budget)};
  Handler h(target, opts, p.negative_zeros, *budget);
  nlohmann::json::sax_parse(text.begin(), text.end(), &h);
  return h.Result();
}

}  // namespace

Result<std::string_view> DecodeFirst(std::string_view data, Ref target, const DecodeOptions& opts) {
  Prepared p = Prepare(data);
  QK_RETURN_IF_ERROR(DecodePrepared(data, p, target, opts));
  return data.substr(p.end);
}

Error Unmarshal(std::string_view data, Ref target, const DecodeOptions& opts) {
  Prepared p = Prepare(data);
  // Trailing data is a syntax error, reported before any type mismatch.
  for (size_t i = p.end; i < data.size(); ++i) {
    if (IsSpace(data[i])) continue;
    return Errorf("json: invalid character %s after top-level value", QuoteRune(static_cast<unsigned char>(data[i])));
  }
  return DecodePrepared(data, p, target, opts);
}

Error Convert(Ref src, Ref dst) {
  // The text is this process's own, as large as the value it holds: a copy
  // spends no request's budget.
  std::string text = QK_TRY(Marshal(src));
  return Unmarshal(text, dst, {.max_bytes = kNoBudget});
}

}  // namespace base::json
