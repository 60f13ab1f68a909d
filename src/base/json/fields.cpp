#include "base/json/fields_internal.h"
#include "base/json/json.h"

#include "base/strings.h"
#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

namespace base::json::detail {

using reflect::Kind;
using reflect::Ref;
using reflect::Type;

namespace {

char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

bool IsASCII(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Go's isValidTag: names made of letters, digits and some punctuation.
bool ValidName(std::string_view s) {
  if (s.empty()) return false;
  static constexpr std::string_view kAllowed = "!#$%&()*+-./:;<=>?@[]^_{|}~ ";
  for (unsigned char c : s) {
    if (kAllowed.find(static_cast<char>(c)) != std::string_view::npos) continue;
    if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    return false;
  }
  return true;
}

bool HasOption(std::string_view opts, std::string_view want) {
  while (!opts.empty()) {
    size_t comma = opts.find(',');
    std::string_view item = opts.substr(0, comma);
    if (item == want) return true;
    if (comma == std::string_view::npos) break;
    opts.remove_prefix(comma + 1);
  }
  return false;
}

// Whether the encoder writes a value of type t by its kind alone: no hook of
// the JSON codec or of text.
bool Plain(const Type* t) {
  return t->hooks.marshal_json == nullptr && t->hooks.marshal_text == nullptr && HooksOf(t) == nullptr;
}

JSONField::Step StepOf(const JSONField& f) {
  const Type* t = f.type;
  if (f.path.size() != 1 || !Plain(t)) return JSONField::Step::kValue;
  if (t->kind == Kind::kString) return JSONField::Step::kString;
  if ((t->kind != Kind::kOptional && t->kind != Kind::kPointer) || !t->has || !t->get || !t->elem) {
    return JSONField::Step::kValue;
  }
  if (t->elem->kind == Kind::kString && Plain(t->elem)) return JSONField::Step::kOptionalString;
  return JSONField::Step::kOptional;
}

// How a field of type t (an optional value or a pointer) is probed for what
// it holds: a zero value and one given a value through the type's own calls
// show whether its flag byte or its first word tell the same as those calls.
void SetProbe(JSONField& f) {
  const Type* t = f.type;
  if (!t->has || !t->get || !t->emplace || !t->new_value || !t->delete_value || !t->elem) return;
  auto word = [](const void* p) {
    void* w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  void* v = t->new_value();
  const auto* bytes = static_cast<const unsigned char*>(v);
  if (t->kind == Kind::kOptional && t->elem->size > 0 && t->elem->size < t->size) {
    const size_t at = t->elem->size;
    const bool empty = !t->has(v) && bytes[at] == 0;
    t->emplace(v);
    if (empty && t->has(v) && bytes[at] == 1 && t->get(v) == v) {
      f.probe = JSONField::Probe::kFlag;
      f.flag_at = static_cast<unsigned>(at);
    }
  } else if (t->kind == Kind::kPointer && t->size >= sizeof(void*)) {
    const bool empty = !t->has(v) && word(v) == nullptr;
    t->emplace(v);
    if (empty && t->has(v) && word(v) != nullptr && word(v) == t->get(v)) f.probe = JSONField::Probe::kWord;
  }
  t->delete_value(v);
}

// Go's typeFields: breadth first over embedded records; name conflicts are
// settled by depth, then by a tag, else the name is dropped.
RecordFields Build(const Type* t) {
  struct Pending {
    const Type* type;
    std::vector<size_t> path;
  };
  std::vector<JSONField> fields;
  std::vector<Pending> current, next{{t, {}}};
  std::map<const Type*, int> count, next_count;
  std::unordered_set<const Type*> visited;
  while (!next.empty()) {
    current.swap(next);
    next.clear();
    count.swap(next_count);
    next_count.clear();
    for (const Pending& p : current) {
      if (!visited.insert(p.type).second) continue;
      for (const reflect::Field& sf : p.type->Fields()) {
        const Type* ft = sf.GetType();
        const Type* target = ft->kind == Kind::kPointer ? ft->elem : ft;
        if (sf.IsEmbedded()) {
          if (!sf.IsPublic() && target->kind != Kind::kRecord) continue;
        } else if (!sf.IsPublic()) {
          continue;
        }
        std::string tag = sf.GetTag().Get("json");
        if (tag == "-") continue;
        std::string_view tv = tag;
        size_t comma = tv.find(',');
        std::string name(tv.substr(0, comma));
        std::string_view opts = comma == std::string_view::npos ? std::string_view() : tv.substr(comma + 1);
        if (!ValidName(name)) name.clear();
        std::vector<size_t> path = p.path;
        path.push_back(sf.Index());
        if (!name.empty() || !sf.IsEmbedded() || target->kind != Kind::kRecord) {
          JSONField f;
          f.tagged = !name.empty();
          f.name = name.empty() ? std::string(sf.Name()) : name;
          f.path = std::move(path);
          f.type = ft;
          f.field = &sf;
          f.omit_empty = HasOption(opts, "omitempty");
          fields.push_back(f);
          if (count[p.type] > 1) fields.push_back(fields.back());
          continue;
        }
        if (++next_count[target] == 1) next.push_back(Pending{target, std::move(path)});
      }
    }
  }
  std::sort(fields.begin(), fields.end(), [](const JSONField& a, const JSONField& b) {
    if (a.name != b.name) return a.name < b.name;
    if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
    if (a.tagged != b.tagged) return a.tagged;
    return a.path < b.path;
  });
  std::vector<JSONField> out;
  for (size_t i = 0; i < fields.size();) {
    size_t n = 1;
    while (i + n < fields.size() && fields[i + n].name == fields[i].name) ++n;
    if (n == 1 || !(fields[i].path.size() == fields[i + 1].path.size() && fields[i].tagged == fields[i + 1].tagged))
      out.push_back(fields[i]);
    i += n;
  }
  std::sort(out.begin(), out.end(), [](const JSONField& a, const JSONField& b) { return a.path < b.path; });
  RecordFields rf;
  for (JSONField& f : out) {
    f.step = StepOf(f);
    if (f.step == JSONField::Step::kOptional || f.step == JSONField::Step::kOptionalString) SetProbe(f);
    f.folded = Fold(f.name);
    f.ascii = IsASCII(f.name);
    f.quoted.clear();
    AppendQuoted(f.quoted, f.name);
    f.quoted += ':';
  }
  rf.fields = std::move(out);
  auto heldRecords = [](const Type* t) {
    return t->kind == Kind::kPointer && t->elem != nullptr && t->elem->kind == Kind::kRecord;
  };
  for (size_t i = 0; i < rf.fields.size(); ++i) {
    const JSONField& f = rf.fields[i];
    if (f.step != JSONField::Step::kOptional) continue;
    const Type* t = f.type;
    if ((t->kind == Kind::kPointer && heldRecords(t)) ||
        (t->kind == Kind::kOptional && t->elem->kind == Kind::kList && heldRecords(t->elem->elem))) {
      rf.held.push_back(i);
    }
  }
  return rf;
}

struct Cache {
  std::shared_mutex mu;
  std::unordered_map<const Type*, std::unique_ptr<RecordFields>> by_type;
};

Cache& TheCache() {
  static Cache* c = new Cache();
  return *c;
}

}  // namespace

int RecordFields::Find(std::string_view key) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == key) return static_cast<int>(i);
  // Beyond ASCII a key may fold to a name of another length ("ſ" is "s",
  // the Kelvin sign "k"), so it is compared by full Unicode folding; the
  // first field in order that folds alike wins either way.
  bool ascii_key = IsASCII(key);
  for (size_t i = 0; i < fields.size(); ++i) {
    const JSONField& f = fields[i];
    if (!ascii_key || !f.ascii) {
      if (EqualFold(f.name, key)) return static_cast<int>(i);
      continue;
    }
    if (f.folded.size() != key.size()) continue;
    bool same = true;
    for (size_t k = 0; k < key.size() && same; ++k) same = f.folded[k] == LowerASCII(key[k]);
    if (same) return static_cast<int>(i);
  }
  return -1;
}

const RecordFields& FieldsOf(const Type* record) {
  // The types asked for last on this thread, by their address (an encoder
  // asks once per record: the few types of a long list over and over).
  thread_local std::array<std::pair<const Type*, const RecordFields*>, 16> recent{};
  auto& slot = recent[(reinterpret_cast<uintptr_t>(record) >> 4) % recent.size()];
  if (slot.first == record) return *slot.second;
  thread_local std::unordered_map<const Type*, const RecordFields*> local;
  auto lit = local.find(record);
  if (lit != local.end()) {
    slot = {record, lit->second};
    return *lit->second;
  }
  Cache& c = TheCache();
  const RecordFields* found = nullptr;
  {
    std::shared_lock lock(c.mu);
    auto it = c.by_type.find(record);
    if (it != c.by_type.end()) found = it->second.get();
  }
  if (!found) {
    auto built = std::make_unique<RecordFields>(Build(record));
    std::unique_lock lock(c.mu);
    auto [it, inserted] = c.by_type.emplace(record, std::move(built));
    found = it->second.get();
  }
  local.emplace(record, found);
  slot = {record, found};
  return *found;
}

namespace {

// The ASCII bytes a string literal holds as they are.
constexpr std::array<bool, 128> kPlainASCII = [] {
  std::array<bool, 128> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();

// Where the run of bytes that a string literal holds as they are, from i,
// ends: sixteen at a time where the processor compares them so, the last
// bytes of a string of sixteen or more as the sixteen that end it.
size_t plainEnd(std::string_view s, size_t i) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                less = _mm_set1_epi8('<'), greater = _mm_set1_epi8('>'), ampersand = _mm_set1_epi8('&');
  // A bit for each of the sixteen bytes from p that a literal escapes.
  auto specials = [&](const char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Compared as signed, the bytes from 0x80 on are below the space too.
    __m128i special = _mm_or_si128(_mm_cmplt_epi8(x, space), _mm_cmpeq_epi8(x, quote));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(x, backslash));
    special = _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(x, less), _mm_cmpeq_epi8(x, greater)));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(x, ampersand));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
  };
  for (; i + 16 <= s.size(); i += 16) {
    if (const unsigned mask = specials(s.data() + i)) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  if (i < s.size() && s.size() >= 16) {
    // The bytes before i were looked at already.
    const size_t last = s.size() - 16;
    const unsigned mask = specials(s.data() + last) >> (i - last);
    return mask ? i + static_cast<size_t>(__builtin_ctz(mask)) : s.size();
  }
#endif
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || !kPlainASCII[c]) break;
  }
  return i;
}

template <class Out>
void quote(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t start = 0;
  size_t i = 0;
  const size_t n = s.size();
  auto flush = [&](size_t upto) { out.append(s.data() + start, upto - start); };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kPlainASCII[c]) {
        i = plainEnd(s, i + 1);
        continue;
      }
      flush(i);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    // A multi-byte sequence: valid UTF-8 passes, except the two separators.
    DecodedRune r = DecodeRune(s.substr(i));
    size_t len = r.size;
    char32_t cp = r.rune;
    if (cp == kRuneError && len == 1) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      flush(i);
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += len;
      start = i;
      continue;
    }
    i += len;
  }
  flush(n);
  out += '"';
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) { quote(out, s); }
void AppendQuoted(Sink& out, std::string_view s) { quote(out, s); }

void Sink::copyLong(char* to, const char* from, size_t n) { std::memcpy(to, from, n); }

void Sink::grow(size_t n) {
  const size_t used = size();
  s_.resize(used);
  s_.resize_and_overwrite(std::max(used + n, 2 * s_.capacity()), [](char*, size_t m) { return m; });
  p_ = s_.data() + used;
  end_ = s_.data() + s_.size();
}

}  // namespace base::json::detail
