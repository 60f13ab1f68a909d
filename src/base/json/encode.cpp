#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/format.h"
#include "base/json/direct.h"
#include "base/json/fields_internal.h"
#include "base/json/json.h"
#include "base/strconv.h"
#include "base/time.h"
#include "base/time_rfc3339.h"
#include "base/utf8.h"

namespace base::json {

QK_DEFINE_RECORD(RawMessage)

using detail::AppendQuoted;
using detail::Sink;
using reflect::Kind;
using reflect::Ref;
using reflect::Type;

namespace {

// Go's float encoding: the shortest digits that read back at the field's
// width, padded with zeros, in exponent form below 1e-6 and from 1e21 on,
// with a one-digit negative exponent kept short ("1e-7").
template <class Out>
void AppendFloat(Out& out, double v, int bits) {
  double a = std::fabs(v);
  bool exp = false;
  if (a != 0) {
    if (bits == 64) exp = a < 1e-6 || a >= 1e21;
    else exp = static_cast<float>(a) < 1e-6f || static_cast<float>(a) >= 1e21f;
  }
  std::string text = FormatFloat(v, exp ? 'e' : 'f', -1, bits);
  size_t n = text.size();
  if (exp && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
  out += text;
}

template <class Out>
void AppendInt(Out& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

template <class Out>
void AppendUint(Out& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// Whether a hook's text is one JSON value that compacting would leave as it
// is: no white space between tokens, strings of printable ASCII without the
// characters the encoder escapes and of valid UTF-8, numbers that read back
// as finite reals. Such a text is copied without parsing it twice (a scoped
// list's elements, and lists of records whose texts go beyond ASCII, are one
// such text). Anything else, or anything rare (exponents, very long numbers,
// surrogate escapes, invalid UTF-8), answers false and takes the full check,
// which gives the same result.
bool CopiesAsItIs(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  auto digits = [&]() {
    const char* from = p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    return p != from;
  };
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  auto string = [&]() {  // at the opening quote
    for (++p; p < end; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        ++p;
        return true;
      }
      if (c == '\\') {
        if (end - p < 2) return false;
        char e = p[1];
        if (e == 'u') {
          if (end - p < 6 || !hex(p[2]) || !hex(p[3]) || !hex(p[4]) || !hex(p[5])) return false;
          // Surrogates must pair up: left to the full check.
          if ((p[2] == 'd' || p[2] == 'D') && !(p[3] >= '0' && p[3] <= '7')) return false;
          p += 5;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          ++p;
        } else {
          return false;
        }
        continue;
      }
      if (c >= 0x80) {
        // A valid sequence stands as it is, but for the two line separators
        // the encoder escapes; an invalid one is the full check's to refuse.
        DecodedRune r = DecodeRune(std::string_view(p, static_cast<size_t>(end - p)));
        if ((r.rune == kRuneError && r.size == 1) || r.rune == 0x2028 || r.rune == 0x2029) return false;
        p += r.size - 1;
        continue;
      }
      if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '&') return false;
    }
    return false;
  };
  auto literal = [&](std::string_view word) {
    if (static_cast<size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return false;
    p += word.size();
    return true;
  };
  auto scalar = [&]() {
    switch (*p) {
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: break;
    }
    const char* from = p;
    if (*p == '-') ++p;
    if (p < end && *p == '0') {
      ++p;
    } else if (p == end || *p < '1' || *p > '9' || !digits()) {
      return false;
    }
    if (p < end && *p == '.' && (++p, !digits())) return false;
    if (p < end && (*p == 'e' || *p == 'E')) return false;
    return p - from <= 300;
  };
  // The open containers, innermost last: '{' or '['.
  std::string open;
  for (;;) {
    // A value.
    if (p == end) return false;
    if (*p == '{' || *p == '[') {
      char closing = *p == '{' ? '}' : ']';
      ++p;
      if (p < end && *p == closing) {
        ++p;
      } else {
        open.push_back(closing == '}' ? '{' : '[');
        if (closing == '}') {
          if (p == end || *p != '"' || !string() || p == end || *p != ':') return false;
          ++p;
        }
        continue;
      }
    } else if (!scalar()) {
      return false;
    }
    // What follows it: closings, then a comma (and the next key) or the end.
    for (;;) {
      if (open.empty()) return p == end;
      if (p == end) return false;
      char closing = open.back() == '{' ? '}' : ']';
      if (*p == closing) {
        ++p;
        open.pop_back();
        continue;
      }
      if (*p != ',') return false;
      ++p;
      if (open.back() == '{') {
        if (p == end || *p != '"' || !string() || p == end || *p != ':') return false;
        ++p;
      }
      break;
    }
  }
}

// The lines of an indented text: each begins with a newline, the prefix and
// one indent per level.
class Layout {
 public:
  Layout(std::string_view prefix, std::string_view indent) : prefix_(prefix), indent_(indent) {
    pad_ = "\n";
    pad_ += prefix;
  }

  // What begins a line of that level.
  [[gnu::always_inline]] std::string_view Line(size_t level) {
    size_t n = 1 + prefix_.size() + level * indent_.size();
    while (pad_.size() < n) pad_ += indent_;
    return std::string_view(pad_.data(), n);
  }

 private:
  std::string_view prefix_, indent_;
  // A newline, the prefix and the indents of the deepest level so far: each
  // line begins with a prefix of it.
  std::string pad_;
};

// Go's Indent over compact text handed on a piece at a time, for a value
// that begins at the given level: a newline, the prefix and one indent per
// level after every opening bracket and comma; empty containers stay "{}".
// The text between structural characters (strings, numbers, literals) is
// copied a run at a time; a piece may end anywhere, also inside a string.
class Indenter {
 public:
  Indenter(std::string& out, Layout& layout, size_t level) : target_(out), layout_(layout), depth_(level) {}

  void Write(std::string_view compact) {
    Sink sink(target_);
    out_ = &sink;
    write(compact);
    out_ = nullptr;
  }

 private:
  void write(std::string_view compact) {
    const char* p = compact.data();
    const char* const end = p + compact.size();
    if (inString_) p = restOfString(p, end);
    while (p < end) {
      char c = *p;
      if (needIndent_ && c != ']' && c != '}') {
        needIndent_ = false;
        ++depth_;
        newline();
      }
      switch (c) {
        case '{':
        case '[':
          *out_ += c;
          needIndent_ = true;
          ++p;
          continue;
        case ',':
          *out_ += c;
          newline();
          ++p;
          continue;
        case ':':
          *out_ += ": ";
          ++p;
          continue;
        case '}':
        case ']':
          if (needIndent_) {
            needIndent_ = false;  // empty container
          } else {
            --depth_;
            newline();
          }
          *out_ += c;
          ++p;
          continue;
        default: break;
      }
      // A run of anything else up to the next structural character outside
      // a string, strings whole (or up to the piece's end).
      const char* from = p;
      while (p < end) {
        c = *p;
        if (c == '"') {
          for (++p; p < end && *p != '"'; ++p) {
            if (*p == '\\' && ++p == end) {
              escaped_ = true;
              break;
            }
          }
          if (p == end) {
            inString_ = true;
            break;
          }
          ++p;
          continue;
        }
        if (c == '{' || c == '[' || c == ',' || c == ':' || c == '}' || c == ']') break;
        ++p;
      }
      out_->append(from, static_cast<size_t>(p - from));
    }
  }

  // Copies the rest of a string that an earlier piece began, up to and with
  // its closing quote, or all of this piece when it ends first: what
  // follows it.
  const char* restOfString(const char* p, const char* end) {
    const char* from = p;
    if (escaped_ && p < end) {
      escaped_ = false;
      ++p;
    }
    for (; p < end && *p != '"'; ++p) {
      if (*p == '\\' && ++p == end) {
        escaped_ = true;
        break;
      }
    }
    if (p < end) {
      ++p;
      inString_ = false;
    }
    out_->append(from, static_cast<size_t>(p - from));
    return p;
  }

  void newline() { *out_ += layout_.Line(depth_); }

  std::string& target_;
  Sink* out_ = nullptr;  // on target_ while a piece is written
  Layout& layout_;
  size_t depth_;
  bool needIndent_ = false;
  bool inString_ = false;
  bool escaped_ = false;
};

thread_local std::deque<std::string> levelBuffers;
thread_local size_t level = 0;

// Runs fn with an empty buffer kept per thread and nesting level (a hook
// that encodes again while its caller's buffer is in use takes the next
// one), so that growing a buffer is paid once.
template <class F>
auto WithBuffer(const F& fn) {
  if (level == levelBuffers.size()) levelBuffers.emplace_back();
  std::string& scratch = levelBuffers[level];
  scratch.clear();
  struct Nested {
    Nested() { ++level; }
    ~Nested() { --level; }
  } nested;
  auto result = fn(scratch);
  if (scratch.capacity() > (size_t{64} << 20)) std::string().swap(scratch);
  return result;
}

// The compact text that a value's appending hook writes for MarshalIndent
// on this thread, and the indenter it goes on to. An encoder that writes
// into that text (one that the hook starts on it) hands what it holds on
// between values once it has grown past a few pages, so the text is
// indented while it is still in the cache and never held whole.
struct streamed {
  std::string* compact = nullptr;
  Indenter* indenter = nullptr;
};
thread_local streamed streaming;
constexpr size_t kStreamPiece = 32 << 10;

class Encoder;
// The text an indenting encoder handed a value's appending hook, while the
// hook has written nothing into it: a value that the hook appends there
// first, as AppendMarshal writes it, is the whole of the hook's text (what
// a list or a record view does), so it is written laid out straight into
// the encoder's own text instead of compact and indented after.
struct handed {
  std::string* text = nullptr;
  const Encoder* encoder = nullptr;
};
thread_local handed delegated;

// Writes compact JSON, or with a layout JSON indented as Go's MarshalIndent
// writes it: each element and member on a line of its own at its level, an
// empty container closed on its own line ("[]", "{}"). Levels count
// containers; depth, which the limit bounds, counts every value on the way.
class Encoder {
 public:
  explicit Encoder(std::string& out, Layout* layout = nullptr, size_t level = 0)
      : out_(out), layout_(layout), level_(level) {}

  // An encoder that goes on writing this one's text where it stands.
  Encoder Continuing() const { return Encoder(out_.String(), layout_, level_); }

  Error Value(Ref v, size_t depth) {
    if (depth > kMaxDepth) return tooDeep();
    const Type* t = v.GetType();
    if (!t || !v.Ptr()) {
      out_ += "null";
      return {};
    }
    // Most of a record's fields, values without hooks of their own: an
    // optional value or a pointer, written as what it holds, and a string
    // (below, the same in more steps).
    if (!t->hooks.marshal_json && !t->hooks.marshal_text && !HooksOf(t)) {
      if ((t->kind == Kind::kOptional || t->kind == Kind::kPointer) && t->has) {
        if (!t->has(v.Ptr())) {
          out_ += "null";
          return {};
        }
        return Value(Ref(t->elem, t->get(v.Ptr())), depth + 1);
      }
      if (t->kind == Kind::kString) {
        AppendQuoted(out_, *reinterpret_cast<const std::string*>(static_cast<const char*>(v.Ptr()) + t->repr_offset));
        return {};
      }
    }
    // Optional values and pointers that hold nothing are null, whatever hooks
    // their targets have.
    if ((t->kind == Kind::kOptional || t->kind == Kind::kPointer || t->kind == Kind::kInterface ||
         t->kind == Kind::kAny) &&
        v.IsNil()) {
      out_ += "null";
      return {};
    }
    if (const Hooks* own = HooksOf(t); own && own->value) return Value(own->value(v.Ptr()), depth + 1);
    if (t->hooks.marshal_json) {
      if (const AppendHooks* a = AppendHooksOf(t)) {
        Result<bool> wrote = layout_ ? appendIndented(*a, v.Ptr())
                                     : out_.Lend([&](std::string& text) { return a->append(v.Ptr(), text); });
        if (!wrote) return Errorf("json: error calling MarshalJSON for type %s: %w", t->name, wrote.error());
        if (*wrote) return {};
      }
      auto r = t->hooks.marshal_json(v.Ptr());
      if (!r) return Errorf("json: error calling MarshalJSON for type %s: %w", t->name, r.error());
      if (CopiesAsItIs(*r)) {
        appendCompact(*r);
        return {};
      }
      if (!nlohmann::json::accept(*r))
        return Errorf("json: error calling MarshalJSON for type %s: invalid JSON %q", t->name, *r);
      appendCompact(detail::Compact(*r));
      return {};
    }
    if (t->hooks.marshal_text) {
      auto r = t->hooks.marshal_text(v.Ptr());
      if (!r) return Errorf("json: error calling MarshalText for type %s: %w", t->name, r.error());
      AppendQuoted(out_, *r);
      return {};
    }
    switch (t->kind) {
      case Kind::kBool: out_ += v.Bool() ? "true" : "false"; return {};
      case Kind::kInt8:
      case Kind::kInt16:
      case Kind::kInt32:
      case Kind::kInt64: AppendInt(out_, v.Int()); return {};
      case Kind::kUint8:
      case Kind::kUint16:
      case Kind::kUint32:
      case Kind::kUint64: AppendUint(out_, v.Uint()); return {};
      case Kind::kFloat32:
      case Kind::kFloat64: {
        double f = v.Float();
        int bits = t->kind == Kind::kFloat32 ? 32 : 64;
        if (std::isnan(f) || std::isinf(f))
          return Errorf("json: unsupported value: %s", FormatFloat(f, 'g', -1, bits));
        AppendFloat(out_, f, bits);
        return {};
      }
      case Kind::kString: AppendQuoted(out_, v.Str()); return {};
      case Kind::kBytes:
        out_ += '"';
        out_ += Base64Encode(v.Str());
        out_ += '"';
        return {};
      case Kind::kTime: {
        const Time& tm = *static_cast<const Time*>(v.Ptr());
        // A date the reader would refuse (in the years 0 to 9999 of its own
        // offset, not of UTC) is not written either: what is written reads
        // back, and the stores that keep their records as JSON refuse it.
        if (!HasTextForm(tm)) return Errorf("json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of range [0,9999]");
        char text[kRFC3339NanoMax + 2];
        if (size_t n = FormatRFC3339Nano(tm, text + 1)) {
          text[0] = '"';
          text[n + 1] = '"';
          out_.append(text, n + 2);
          return {};
        }
        int y = tm.Year();
        if (y < 0 || y > 9999) return Errorf("json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of range [0,9999]");
        out_ += '"';
        out_ += tm.Format(kRFC3339Nano);
        out_ += '"';
        return {};
      }
      case Kind::kList:
      case Kind::kArray: {
        out_ += '[';
        ++level_;
        size_t n = v.Len();
        // Records held by pointer lie apart on the heap: the next is fetched
        // into the cache while this one is written.
        const Type* et = t->elem;
        const bool apart = n > 1 && et->kind == Kind::kPointer && et->get && et->elem &&
                           et->elem->kind == Kind::kRecord && et->hooks.marshal_json == nullptr;
        const detail::RecordFields* fields = apart ? &detail::FieldsOf(et->elem) : nullptr;
        if (apart) prefetch(et, v.Index(1).Ptr());
        for (size_t i = 0; i < n; ++i) {
          // Two ahead the record, one ahead (its own lines asked for
          // already) what it holds by pointer.
          if (apart && i + 2 < n) prefetch(et, v.Index(i + 2).Ptr());
          if (apart && i + 1 < n) prefetchHeld(et, v.Index(i + 1).Ptr(), *fields);
          element(i == 0);
          QK_RETURN_IF_ERROR(Value(v.Index(i), depth + 1));
          handOn();
        }
        close(n == 0, ']');
        return {};
      }
      case Kind::kMap: return Map(v, depth);
      case Kind::kRecord: return Record(v, depth);
      case Kind::kOptional:
      case Kind::kPointer:
      case Kind::kInterface:
      case Kind::kAny: {
        Ref e = v.Elem();
        if (!e.IsValid()) return Errorf("json: unsupported type: %s holds a value of unknown type", t->name);
        return Value(e, depth + 1);
      }
      case Kind::kInvalid: break;
    }
    return Errorf("json: unsupported type: %s", t->name);
  }

 private:
  // Asks for the lines of the record that the pointer at p holds (up to
  // 1 KiB of it) ahead of their use.
  static void prefetch(const Type* pointer, const void* p) {
    const char* record = static_cast<const char*>(pointer->get(const_cast<void*>(p)));
    if (!record) return;
    const size_t size = std::min<size_t>(pointer->elem->size, 1024);
    for (size_t at = 0; at < size; at += 64) __builtin_prefetch(record + at);
  }

  // Asks for the records that the record held at p holds by pointer, and
  // for the first of each of its lists of them.
  static void prefetchHeld(const Type* pointer, const void* p, const detail::RecordFields& rf) {
    const void* record = pointer->get(const_cast<void*>(p));
    if (!record) return;
    for (size_t i : rf.held) {
      const detail::JSONField& f = rf.fields[i];
      void* q = const_cast<void*>(f.field->Ptr(record));
      if (!f.type->has(q)) continue;
      if (f.type->kind == Kind::kPointer) {
        prefetch(f.type, q);
        continue;
      }
      Ref list(f.type->elem, f.type->get(q));
      if (list.Len() > 0) prefetch(f.type->elem->elem, list.Index(0).Ptr());
    }
  }

  static Error tooDeep() {
    return Errorf("json: unsupported value: nesting deeper than %d levels", static_cast<int>(kMaxDepth));
  }

  // Keys are written as text: text keys as they are, keys with a text form
  // by it, integers in decimal; entries sorted by that text.
  Error Map(Ref v, size_t depth) {
    const Type* t = v.GetType();
    const Type* kt = t->key;
    bool text = kt->kind == Kind::kString;
    if (!text && !kt->hooks.marshal_text && !reflect::IsInt(kt->kind) && !reflect::IsUint(kt->kind))
      return Errorf("json: unsupported type: %s", t->name);
    std::vector<std::pair<std::string, Ref>> entries;
    entries.reserve(v.Len());
    for (Ref k : v.MapKeys()) {
      std::string name;
      if (text) {
        name = k.Str();
      } else if (kt->hooks.marshal_text) {
        auto r = kt->hooks.marshal_text(k.Ptr());
        if (!r) return Errorf("json: encoding error for type %q: %q", t->name, r.error().Message());
        name = std::move(*r);
      } else if (reflect::IsInt(kt->kind)) {
        AppendInt(name, k.Int());
      } else {
        AppendUint(name, k.Uint());
      }
      entries.emplace_back(std::move(name), v.MapGet(k));
    }
    if (kt != reflect::TypeOf<std::string>()) {
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    out_ += '{';
    ++level_;
    bool first = true;
    for (const auto& [name, elem] : entries) {
      element(first);
      first = false;
      AppendQuoted(out_, name);
      out_ += layout_ ? ": " : ":";
      QK_RETURN_IF_ERROR(Value(elem, depth + 1));
    }
    close(first, '}');
    return {};
  }

  Error Record(Ref v, size_t depth) {
    const detail::RecordFields& rf = detail::FieldsOf(v.GetType());
    out_ += '{';
    ++level_;
    bool first = true;
    for (const detail::JSONField& f : rf.fields) {
      if (f.step != detail::JSONField::Step::kValue) {
        // What Value writes of the field, without its calls: a string, or
        // null, or what an optional value or pointer holds.
        using Step = detail::JSONField::Step;
        const Type* t = f.type;
        void* p = const_cast<void*>(f.field->Ptr(v.Ptr()));
        const std::string* text = nullptr;
        void* held = nullptr;
        bool empty = false;
        if (f.step == Step::kString) {
          text = reinterpret_cast<const std::string*>(static_cast<const char*>(p) + t->repr_offset);
          empty = text->empty();
        } else if ((held = detail::HeldBy(f, p))) {
          if (f.step == Step::kOptionalString) {
            text = reinterpret_cast<const std::string*>(static_cast<const char*>(held) + t->elem->repr_offset);
          }
        } else {
          empty = true;
        }
        if (f.omit_empty && empty) continue;
        element(first);
        first = false;
        out_ += f.quoted;
        if (layout_) out_ += ' ';
        // The depths Value counts: the field's value, then what it holds.
        const size_t within = f.step == Step::kString || (!held && !text) ? depth + 1 : depth + 2;
        if (within > kMaxDepth) return tooDeep();
        if (text) {
          AppendQuoted(out_, *text);
        } else if (held) {
          QK_RETURN_IF_ERROR(Value(Ref(t->elem, held), depth + 2));
        } else {
          out_ += "null";
        }
        continue;
      }
      // Invalid: the promoted fields of an absent embedded record.
      Ref fv = detail::FieldOf(v, f);
      if (!fv.IsValid() || (f.omit_empty && detail::IsEmptyField(fv))) continue;
      element(first);
      first = false;
      out_ += f.quoted;
      if (layout_) out_ += ' ';
      QK_RETURN_IF_ERROR(Value(fv, depth + 1));
    }
    close(first, '}');
    handOn();
    return {};
  }

  // Before a container's element or member: a comma after the one before,
  // and laid out, the element's line.
  [[gnu::always_inline]] void element(bool first) {
    if (!first) out_ += ',';
    if (layout_) out_ += layout_->Line(level_);
  }

  // A container's end: laid out, its own line unless it is empty.
  void close(bool empty, char bracket) {
    --level_;
    if (layout_ && !empty) out_ += layout_->Line(level_);
    out_ += bracket;
  }

  // A hook's compact text, laid out at this level when the text is.
  void appendCompact(std::string_view text) {
    if (!layout_) {
      out_ += text;
      return;
    }
    out_.Lend([&](std::string& laid) { Indenter(laid, *layout_, level_).Write(text); });
  }

  // An appending hook's text, laid out: the hook writes compact into a
  // buffer of its own, which is indented at this level as it grows, but
  // for a value it hands on whole (see delegated).
  Result<bool> appendIndented(const AppendHooks& a, const void* p) {
    return out_.Lend([&](std::string& laid) {
      return WithBuffer([&](std::string& compact) -> Result<bool> {
      Indenter indenter(laid, *layout_, level_);
      const streamed outerStream = streaming;
      const handed outerHanded = delegated;
      streaming = {&compact, &indenter};
      delegated = {&compact, this};
      Result<bool> wrote = a.append(p, compact);
      streaming = outerStream;
      delegated = outerHanded;
      if (wrote && *wrote) indenter.Write(compact);
      return wrote;
      });
    });
  }

  void handOn() {
    if (streaming.compact == &out_.String() && out_.size() >= kStreamPiece) {
      out_.Lend([](std::string& compact) {
        streaming.indenter->Write(compact);
        compact.clear();
      });
    }
  }

  Sink out_;
  Layout* layout_;
  size_t level_;
};

}  // namespace

namespace detail {

std::string Compact(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (c != '"') {
      out += c;
      ++i;
      continue;
    }
    // A string: find its end, unescape nothing, re-escape what the encoder
    // escapes.
    size_t j = i + 1;
    while (j < in.size() && in[j] != '"') j += in[j] == '\\' ? 2 : 1;
    std::string_view body = in.substr(i + 1, j - i - 1);
    out += '"';
    size_t start = 0;
    for (size_t k = 0; k < body.size(); ++k) {
      char b = body[k];
      if (b == '\\') {
        ++k;
        continue;
      }
      const char* esc = nullptr;
      size_t len = 1;
      if (b == '<') esc = "\\u003c";
      else if (b == '>') esc = "\\u003e";
      else if (b == '&') esc = "\\u0026";
      else if (body.substr(k, 3) == "\xE2\x80\xA8") esc = "\\u2028", len = 3;
      else if (body.substr(k, 3) == "\xE2\x80\xA9") esc = "\\u2029", len = 3;
      if (!esc) continue;
      out.append(body.data() + start, k - start);
      out += esc;
      k += len - 1;
      start = k + 1;
    }
    out.append(body.data() + start, body.size() - start);
    out += '"';
    i = j + 1;
  }
  return out;
}

}  // namespace detail

namespace {

// The value as compact JSON followed by suffix, copied out of the buffer at
// its final size.
Result<std::string> MarshalWith(Ref v, std::string_view suffix) {
  return WithBuffer([&](std::string& text) -> Result<std::string> {
    QK_RETURN_IF_ERROR(Encoder(text).Value(v, 0));
    std::string out;
    out.reserve(text.size() + suffix.size());
    out.append(text).append(suffix);
    return out;
  });
}

}  // namespace

Result<std::string> Marshal(Ref v) { return MarshalWith(v, {}); }

Result<std::string> Encode(Ref v) { return MarshalWith(v, "\n"); }

Error EncodeTo(Ref v, const std::function<Error(std::string_view)>& write) {
  return WithBuffer([&](std::string& text) -> Error {
    QK_RETURN_IF_ERROR(Encoder(text).Value(v, 0));
    text += '\n';
    return write(text);
  });
}

Error AppendListElement(std::string& out, Ref element, size_t within) {
  if (delegated.text == &out) delegated = {};
  // Marshal of the list: the list at depth 0, the any-value at 1, what it
  // holds at 2.
  return Encoder(out).Value(element, 2 + within);
}

// A text at least this long is handed out in the buffer it was written
// into, and the thread's buffer replaced by an empty one of its capacity:
// copying it out would read it and write it all once more, which for a text
// that outgrows the caches (a long list) is as much memory traffic again as
// writing it.
constexpr size_t kHandedOut = 64 << 10;

Result<std::string> MarshalAppended(const std::function<Error(std::string&)>& write) {
  return WithBuffer([&](std::string& text) -> Result<std::string> {
    QK_RETURN_IF_ERROR(write(text));
    if (text.size() < kHandedOut) return std::string(text);
    std::string out;
    out.reserve(text.capacity());
    out.swap(text);
    // A buffer grown for a far longer text keeps no more than it needs.
    if (out.capacity() - out.size() > out.size()) out.shrink_to_fit();
    return out;
  });
}

Error AppendMarshal(std::string& out, Ref v) {
  if (delegated.text == &out) {
    const Encoder* into = delegated.encoder;
    delegated = {};
    if (out.empty()) return into->Continuing().Value(v, 0);
  }
  return Encoder(out).Value(v, 0);
}

// The length of the last text MarshalIndent wrote on this thread: the next
// one (the same page served again) is written into a string of about that
// size from the start rather than one grown and copied step by step.
thread_local size_t lastIndented = 0;

Result<std::string> MarshalIndent(Ref v, std::string_view prefix, std::string_view indent) {
  std::string out;
  out.reserve(lastIndented + lastIndented / 8);
  Layout layout(prefix, indent);
  // A hook's own MarshalIndent (a text of its own) hands nothing to the
  // hook's caller.
  const streamed outerStream = streaming;
  const handed outerHanded = delegated;
  streaming = {};
  delegated = {};
  Error err = Encoder(out, &layout).Value(v, 0);
  streaming = outerStream;
  delegated = outerHanded;
  if (err) return std::unexpected(err);
  lastIndented = out.size();
  // A short text after a long one keeps no more than it needs.
  if (out.capacity() - out.size() > out.size() + 4096) out.shrink_to_fit();
  return out;
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

Result<std::string> RawMessage::MarshalJSON() const {
  if (text.empty()) return std::string("null");
  return text;
}

Error RawMessage::UnmarshalJSON(std::string_view data) {
  text.assign(data);
  return {};
}

}  // namespace base::json
