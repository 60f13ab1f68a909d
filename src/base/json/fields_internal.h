// The JSON field list of a record type, shared by the encoder and decoder.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/reflect/reflect.h"

namespace base::json::detail {

struct JSONField {
  std::string name;         // the member name
  std::string folded;       // name with ASCII letters lowered
  std::string quoted;       // "name": as written, escaped
  std::vector<size_t> path; // field positions from the record inwards
  const reflect::Type* type;
  const reflect::Field* field;  // the last of path (the field's own declaration)
  bool ascii = true;         // name holds ASCII only
  bool tagged = false;
  bool omit_empty = false;
  // How the encoder writes the field's value: through the general path, or,
  // for most of a record's fields, in the record's own loop: a string, or an
  // optional value or pointer (holding a string) without hooks of the JSON
  // codec on the way, a field of the record itself.
  enum class Step : unsigned char { kValue, kString, kOptional, kOptionalString };
  Step step = Step::kValue;
  // How the record's loop finds what a field of Step::kOptional or
  // kOptionalString holds: by the type's calls, or (as a value made and
  // filled through those calls showed when the list was built) by reading
  // the optional value's flag byte at flag_at, its value lying at its start,
  // or the pointer's first word, which is what it points to.
  enum class Probe : unsigned char { kCall, kFlag, kWord };
  Probe probe = Probe::kCall;
  unsigned flag_at = 0;
};

// What the optional value or pointer p (field f's) holds, nullptr when it
// holds nothing.
[[gnu::always_inline]] inline void* HeldBy(const JSONField& f, void* p) {
  switch (f.probe) {
    case JSONField::Probe::kFlag: return *(static_cast<const unsigned char*>(p) + f.flag_at) != 0 ? p : nullptr;
    case JSONField::Probe::kWord: {
      void* word;
      std::memcpy(&word, p, sizeof word);
      return word;
    }
    case JSONField::Probe::kCall: break;
  }
  return f.type->has(p) ? f.type->get(p) : nullptr;
}

struct RecordFields {
  std::vector<JSONField> fields;  // in declaration order
  // The fields written in the record's loop that hold a record by pointer,
  // or an optional list of them (Step::kOptional): positions in fields.
  std::vector<size_t> held;
  // Position of the field whose name matches key exactly, else under Unicode
  // case folding (base::EqualFold); -1 when none does.
  int Find(std::string_view key) const;
};

// Built once per record type and kept for the process.
const RecordFields& FieldsOf(const reflect::Type* record);

// The field f of record v (a record of the type f was listed for), or an
// invalid ref when an embedded pointer on its way is nil.
inline reflect::Ref FieldOf(reflect::Ref v, const JSONField& f) {
  if (f.path.size() == 1) return reflect::Ref(f.type, f.field->Ptr(v.Ptr()));
  for (size_t k = 0; k < f.path.size(); ++k) {
    if (k > 0 && v.GetKind() == reflect::Kind::kPointer) {
      if (v.IsNil()) return {};
      v = v.Elem();
    }
    v = v.Field(f.path[k]);
  }
  return v;
}

// reflect::IsEmptyValue of a valid v, with the test of an optional value, a
// pointer, an interface or an any-value (most of a record's fields) made
// here rather than through two calls.
inline bool IsEmptyField(reflect::Ref v) {
  const reflect::Type* t = v.GetType();
  switch (t->kind) {
    case reflect::Kind::kOptional:
    case reflect::Kind::kPointer:
    case reflect::Kind::kInterface:
    case reflect::Kind::kAny: return t->has != nullptr && !t->has(v.Ptr());
    default: return reflect::IsEmptyValue(v);
  }
}

// Appends to a string through a cursor, for a writer of many short pieces
// (the encoder, a token at a time): while the sink is open the string runs
// on past what is written, to its capacity, and once the sink is shut it
// ends where the writing did. Nothing else may use the string while the
// sink is open; Lend shuts it for a while for one that does.
class Sink {
 public:
  explicit Sink(std::string& s) : s_(s) { open(); }
  ~Sink() { shut(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  [[gnu::always_inline]] Sink& operator+=(char c) {
    if (p_ == end_) grow(1);
    *p_++ = c;
    return *this;
  }
  [[gnu::always_inline]] Sink& operator+=(std::string_view t) {
    append(t.data(), t.size());
    return *this;
  }
  [[gnu::always_inline]] void append(const char* p, size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) grow(n);
    copy(p_, p, n);
    p_ += n;
  }
  // What is written so far, from the string's beginning.
  size_t size() const { return static_cast<size_t>(p_ - s_.data()); }
  std::string& String() const { return s_; }

  // fn(string) with the string as written so far; the sink goes on after
  // whatever fn left in it.
  template <class F>
  decltype(auto) Lend(F&& fn) {
    shut();
    struct Reopen {
      Sink& sink;
      ~Reopen() { sink.open(); }
    } reopen{*this};
    return std::forward<F>(fn)(s_);
  }

 private:
  // n bytes, N <= n <= 2N, as the first N and the last N (which may overlap).
  template <size_t N>
  [[gnu::always_inline]] static void copyEnds(char* to, const char* from, size_t n) {
    char a[N], b[N];
    std::memcpy(a, from, N);
    std::memcpy(b, from + n - N, N);
    std::memcpy(to, a, N);
    std::memcpy(to + n - N, b, N);
  }
  // Most pieces are short (a key, a line's indent, a word): up to 32 bytes
  // are copied in place as two blocks that may overlap, not by a call.
  [[gnu::always_inline]] static void copy(char* to, const char* from, size_t n) {
    if (n > 32) {
      copyLong(to, from, n);
    } else if (n >= 16) {
      copyEnds<16>(to, from, n);
    } else if (n >= 8) {
      copyEnds<8>(to, from, n);
    } else if (n >= 4) {
      copyEnds<4>(to, from, n);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }

  static void copyLong(char* to, const char* from, size_t n);
  void open() {
    const size_t n = s_.size();
    s_.resize_and_overwrite(std::max(s_.capacity(), n + 64), [](char*, size_t m) { return m; });
    p_ = s_.data() + n;
    end_ = s_.data() + s_.size();
  }
  void shut() { s_.resize(size()); }
  void grow(size_t n);

  std::string& s_;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

// Appends s as a JSON string literal: escapes <, >, &, U+2028, U+2029 and
// control characters; writes invalid UTF-8 as \ufffd.
void AppendQuoted(std::string& out, std::string_view s);
void AppendQuoted(Sink& out, std::string_view s);

// Removes insignificant white space from valid JSON and escapes its strings
// as the encoder does.
std::string Compact(std::string_view in);

}  // namespace base::json::detail
