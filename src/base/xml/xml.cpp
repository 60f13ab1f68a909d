/*
 * Turns reflected records into XML text and back, guided by the xml tags on their fields. InfoOf
 * reads a type's tags into a cached TypeInfo that both directions share. Writing walks the value
 * and appends to the encoder's string; reading parses the whole text with pugixml and then walks
 * tree and TypeInfo together. A type with hooks takes over at its own element and may call back
 * into the Encoder or Decoder, which carry the depth along. Reading also draws on a byte budget,
 * first for the tree and then for values. On an error the target may already be partly filled.
 */
#include "base/xml/xml.h"

#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include <pugixml.hpp>

#include "base/format.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/utf8.h"

namespace base::xml {

QK_DEFINE_RECORD(Name)

using reflect::Kind;
using reflect::Ref;
using reflect::Type;

namespace {

// ---- Field information ----

enum class Mode { kElement, kAttr, kCharData };

// Says where a field lies in the XML and in the record. With the tag "a>b>c", parents is {a, b},
// outermost first, and name is c. path holds the field indices from the outer record down; more
// than one index means the field sits in an embedded record.
struct XMLField {
  std::string name;
  std::vector<std::string> parents;
  Mode mode = Mode::kElement;
  bool omit_empty = false;
  std::vector<size_t> path;
};

// The order of fields is the order in which a record's contents are written; on reading, the first
// element field that fits takes a child.
struct TypeInfo {
  bool has_xmlname = false;
  std::string xmlname;           // the record's element name, may be empty
  std::vector<size_t> name_path; // where the XMLName field lies
  std::vector<XMLField> fields;
};

// Declared ahead because the calls form a circle: InfoOf runs Collect, Collect asks DeclaredName,
// and that asks InfoOf about the field's type.
const TypeInfo& InfoOf(const Type* t);

// The element name a record type declares through its XMLName field.
thread_local std::unordered_set<const Type*> building;

// Null means that the type declares no name or that its TypeInfo is being built further up on this
// thread; in the second case asking InfoOf would start the same build again without end. One
// pointer or optional is looked through.
const std::string* DeclaredName(const Type* t) {
  if (t->kind == Kind::kPointer || t->kind == Kind::kOptional) t = t->elem;
  if (t->kind != Kind::kRecord || building.contains(t)) return nullptr;
  const TypeInfo& ti = InfoOf(t);
  return ti.has_xmlname && !ti.xmlname.empty() ? &ti.xmlname : nullptr;
}

// Appends the fields of t to info, with prefix as the way from the outer record to t. Embedded
// records are flattened into the same list by recursion. seen holds the types on the current way
// down, as each is taken out again at the end: a record that embeds itself through a pointer stops
// there, while one reached by two separate ways is collected twice and the hiding rule decides.
void Collect(const Type* t, std::vector<size_t> prefix, TypeInfo& info, std::unordered_set<const Type*>& seen) {
  if (!seen.insert(t).second) return;
  for (const reflect::Field& f : t->Fields()) {
    // An embedded field passes even when it is not public, because the record in it can have
    // public fields.
    if (!f.IsPublic() && !f.IsEmbedded()) continue;
    std::vector<size_t> path = prefix;
    path.push_back(f.Index());
    std::string tag = f.GetTag().Get("xml");
    if (tag == "-") continue;
    const Type* ft = f.GetType();
    const Type* target = ft->kind == Kind::kPointer ? ft->elem : ft;
    // A tag on an embedded record turns the flattening off; if public, it is then an ordinary
    // field with a name.
    if (f.IsEmbedded() && tag.empty() && target->kind == Kind::kRecord) {
      Collect(target, path, info, seen);
      continue;
    }
    if (!f.IsPublic()) continue;
    std::string_view tv = tag;
    size_t comma = tv.find(',');
    std::string_view name_part = tv.substr(0, comma);
    XMLField xf;
    xf.path = path;
    if (comma != std::string_view::npos) {
      std::string_view opts = tv.substr(comma + 1);
      while (!opts.empty()) {
        size_t c = opts.find(',');
        std::string_view o = opts.substr(0, c);
        if (o == "attr") xf.mode = Mode::kAttr;
        else if (o == "chardata") xf.mode = Mode::kCharData;
        else if (o == "omitempty") xf.omit_empty = true;
        if (c == std::string_view::npos) break;
        opts.remove_prefix(c + 1);
      }
    }
    // A namespace before the name is dropped: "urn:x item" becomes "item".
    if (size_t sp = name_part.rfind(' '); sp != std::string_view::npos) name_part.remove_prefix(sp + 1);
    // XMLName stays out of fields, so it is neither written nor matched as a child; name_path
    // tells the decoder where to store the name it read.
    if (f.Name() == "XMLName" && path.size() == 1) {
      info.has_xmlname = true;
      info.xmlname = std::string(name_part);
      info.name_path = path;
      continue;
    }
    if (xf.mode == Mode::kCharData) {
      info.fields.push_back(std::move(xf));
      continue;
    }
    if (name_part.empty()) {
      // Without a name in the tag, the field's type may supply it. Lists, arrays, optionals and
      // pointers are peeled off to reach a record, so a list of records that declare "item" is
      // written as item elements and not under the field's name.
      const Type* et = target;
      while (et->kind == Kind::kList || et->kind == Kind::kArray || et->kind == Kind::kOptional ||
             et->kind == Kind::kPointer)
        et = et->elem;
      const std::string* declared = et->kind == Kind::kRecord ? DeclaredName(et) : nullptr;
      xf.name = declared ? *declared : std::string(f.Name());
    } else {
      std::string_view rest = name_part;
      std::vector<std::string> parts;
      while (true) {
        size_t gt = rest.find('>');
        parts.emplace_back(rest.substr(0, gt));
        if (gt == std::string_view::npos) break;
        rest.remove_prefix(gt + 1);
      }
      // In a tag such as ">b" the empty outermost wrapper takes the field's own name.
      if (parts[0].empty()) parts[0] = f.Name();
      xf.name = parts.back();
      parts.pop_back();
      xf.parents = std::move(parts);
    }
    // A shallower field of the same name and mode wins.
    bool hidden = false;
    // Depth is the length of path: {0} hides {2, 1} in whichever order they are found. At equal
    // depth the one found first stays. A field that replaces a deeper one goes to the end of the
    // list.
    for (auto it = info.fields.begin(); it != info.fields.end(); ++it) {
      if (it->mode == xf.mode && it->name == xf.name && it->parents == xf.parents) {
        if (it->path.size() <= xf.path.size()) hidden = true;
        else info.fields.erase(it);
        break;
      }
    }
    if (!hidden) info.fields.push_back(std::move(xf));
  }
  seen.erase(t);
}

// The unique_ptr keeps each TypeInfo at a fixed address when the map grows, so the references
// InfoOf returns stay valid; no entry is removed.
struct Cache {
  std::shared_mutex mu;
  std::unordered_map<const Type*, std::unique_ptr<TypeInfo>> by_type;
};

Cache& TheCache() {
  // Left undeleted so that code running during static destruction can still use it.
  static Cache* c = new Cache();
  return *c;
}

const TypeInfo& InfoOf(const Type* t) {
  Cache& c = TheCache();
  {
    std::shared_lock lock(c.mu);
    auto it = c.by_type.find(t);
    if (it != c.by_type.end()) return *it->second;
  }
  // Built with no lock held, because Collect can come back into InfoOf and the mutex is not
  // recursive. Two threads may build the same type at once; emplace keeps the first result and the
  // later one is dropped.
  auto info = std::make_unique<TypeInfo>();
  std::unordered_set<const Type*> seen;
  building.insert(t);
  Collect(t, {}, *info, seen);
  building.erase(t);
  std::unique_lock lock(c.mu);
  auto [it, inserted] = c.by_type.emplace(t, std::move(info));
  return *it->second;
}

// The field at path; invalid when an embedded pointer on the way is absent
// and create is off.
Ref FieldAt(Ref record, const std::vector<size_t>& path, bool create) {
  return reflect::FieldByPath(record, path, create);
}

// Looks at the outermost level alone, unlike Indirect, which follows the whole way down.
bool IsNilRef(Ref v) {
  Kind k = v.GetKind();
  return (k == Kind::kOptional || k == Kind::kPointer || k == Kind::kInterface || k == Kind::kAny) && v.IsNil();
}

// Through optional values, pointers and interfaces; invalid at an absent one.
Ref Indirect(Ref v) {
  while (v.IsValid()) {
    Kind k = v.GetKind();
    if (k != Kind::kOptional && k != Kind::kPointer && k != Kind::kInterface && k != Kind::kAny) break;
    if (v.IsNil()) return {};
    v = v.Elem();
  }
  return v;
}

// The text of a simple value, or an error for a kind XML cannot write.
Result<std::string> SimpleText(Ref v) {
  // Text hooks are not consulted here, so callers try marshal_text first. Bytes are written as
  // they are, without base64.
  const Type* t = v.GetType();
  switch (t->kind) {
    case Kind::kBool: return std::string(v.Bool() ? "true" : "false");
    case Kind::kFloat32: return FormatFloat(v.Float(), 'g', -1, 32);
    case Kind::kFloat64: return FormatFloat(v.Float(), 'g', -1, 64);
    case Kind::kString:
    case Kind::kBytes: return std::string(v.Str());
    case Kind::kTime: return static_cast<const Time*>(v.Ptr())->Format(kRFC3339Nano);
    default:
      if (reflect::IsInt(t->kind)) return std::to_string(v.Int());
      if (reflect::IsUint(t->kind)) return std::to_string(v.Uint());
      return std::unexpected(Errorf("xml: unsupported type: %s", t->name));
  }
}

}  // namespace

// ---- Escaping ----

namespace {

// The bytes AppendEscaped passes on as they are: printable ASCII but for
// " ' & < >.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  for (char c : {'"', '\'', '&', '<', '>'}) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

}  // namespace

// Counts the leading bytes that AppendEscaped copies unchanged: "ab<c" gives 2, and a result of
// s.size() means nothing needs escaping. A non-ASCII byte ends the count as well, even where its
// character would pass.
size_t PlainPrefixLength(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && kPlainBytes[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

// The bytes from start to i are checked but not yet copied, so a plain run goes out in one append.
// For "a<b", i stops at 1, "a" and the escape are appended, start becomes 2, and the append after
// the loop adds "b".
void AppendEscaped(std::string& out, std::string_view s) {
  const size_t n = s.size();
  size_t start = 0;
  size_t i = 0;
  for (;;) {
    while (i < n && kPlainBytes[static_cast<unsigned char>(s[i])]) ++i;
    if (i == n) break;
    const char* esc = nullptr;
    size_t len = 1;
    switch (s[i]) {
      case '"': esc = "&#34;"; break;
      case '\'': esc = "&#39;"; break;
      case '&': esc = "&amp;"; break;
      case '<': esc = "&lt;"; break;
      case '>': esc = "&gt;"; break;
      case '\t': esc = "&#x9;"; break;
      case '\n': esc = "&#xA;"; break;
      case '\r': esc = "&#xD;"; break;
      default:
        // XML 1.0 has no way to write these control characters, not even as a reference, so each
        // becomes U+FFFD.
        if (static_cast<unsigned char>(s[i]) < 0x20) {
          esc = "\xEF\xBF\xBD";
        } else {
          // Valid UTF-8 of a character XML allows passes; a character it
          // does not allow (U+FFFE, U+FFFF) is replaced whole, an invalid
          // byte alone.
          DecodedRune r = DecodeRune(s.substr(i));
          // A genuine U+FFFD in the text is three bytes long, so the size tells it from an invalid
          // byte. Moving i but not start keeps the character in the pending run.
          if (!(r.rune == kRuneError && r.size == 1) && r.rune != 0xFFFE && r.rune != 0xFFFF) {
            i += r.size;
            continue;
          }
          esc = "\xEF\xBF\xBD";
          len = r.size;
        }
    }
    out.append(s.data() + start, i - start);
    out += esc;
    i += len;
    start = i;
  }
  out.append(s.data() + start, n - start);
}

// ---- Encoding ----

class EncoderImpl {
 public:
  // out_ is the encoder's own buffer, so what is appended here and what a hook writes through e_
  // land in one string in the right order.
  explicit EncoderImpl(Encoder& e) : e_(e), out_(e.out_) {}

  // Go's marshalValue: v as element(s), named by start, the record's
  // declared name, the field's name or the type's name, in that order.
  Error Value(Ref v, const XMLField* field, const StartElement* start) {
    if (!v.IsValid()) return {};
    // Asked before Indirect, so omitempty judges the field's own value and not what a pointer
    // leads to.
    if (field && field->omit_empty && reflect::IsEmptyValue(v)) return {};
    v = Indirect(v);
    if (!v.IsValid()) return {};
    const Type* t = v.GetType();
    // The counter lives in the Encoder, so nesting through a hook that calls Encode again counts
    // too. Both ways out lower it; otherwise later siblings would start too deep.
    if (++e_.depth_ > kMaxDepth) {
      --e_.depth_;
      return Errorf("xml: unsupported value: nesting deeper than %d levels", static_cast<int>(kMaxDepth));
    }
    Error err = ValueInner(v, t, field, start);
    --e_.depth_;
    return err;
  }

 private:
  Error ValueInner(Ref v, const Type* t, const XMLField* field, const StartElement* start_template) {
    const Hooks* own = HooksOf(t);
    // A list has no element of its own: each item is written under the same name, and an empty
    // list writes nothing. A list type with a marshal or text hook is written as one value
    // instead.
    if ((t->kind == Kind::kList || t->kind == Kind::kArray) && !(own && own->marshal) && !t->hooks.marshal_text) {
      // omitempty speaks of the list, never of its items: an empty text
      // left out would read back as a shorter list.
      const XMLField* item_field = field;
      XMLField whole_items;
      if (field && field->omit_empty) {
        whole_items = *field;
        whole_items.omit_empty = false;
        item_field = &whole_items;
      }
      for (size_t i = 0; i < v.Len(); ++i) QK_RETURN_IF_ERROR(Value(v.Index(i), item_field, start_template));
      return {};
    }
    StartElement start;
    if (start_template) {
      start = *start_template;
    } else if (t->kind == Kind::kRecord && InfoOf(t).has_xmlname && !InfoOf(t).xmlname.empty()) {
      start.name.Local = InfoOf(t).xmlname;
    }
    if (start.name.Local.empty() && field) start.name.Local = field->name;
    if (start.name.Local.empty()) {
      start.name.Local = t->short_name.empty() ? t->name : t->short_name;
      // The type's name is the last resort. An anonymous type has none, and one with brackets, a
      // star, braces or a space cannot be an element name.
      if (start.name.Local.empty() || start.name.Local.find_first_of("[]*{} ") != std::string::npos)
        return Errorf("xml: unsupported type: %s", t->name);
    }
    // From here the hook answers for the whole element: neither tag is written on its behalf.
    if (own && own->marshal) return own->marshal(v.Ptr(), e_, start);
    if (t->hooks.marshal_text) {
      auto text = t->hooks.marshal_text(v.Ptr());
      if (!text) return text.error();
      e_.WriteStart(start);
      AppendEscaped(out_, *text);
      e_.WriteEnd(start.name);
      return {};
    }
    if (t->kind == Kind::kRecord) {
      const TypeInfo& ti = InfoOf(t);
      // Attributes need a pass of their own before the contents, since they belong inside the
      // start tag. They follow any the caller already put into start.
      for (const XMLField& f : ti.fields) {
        if (f.mode != Mode::kAttr) continue;
        Ref fv = FieldAt(v, f.path, false);
        if (!fv.IsValid() || (f.omit_empty && reflect::IsEmptyValue(fv))) continue;
        fv = Indirect(fv);
        if (!fv.IsValid()) continue;
        std::string text;
        if (fv.GetType()->hooks.marshal_text) {
          auto r = fv.GetType()->hooks.marshal_text(fv.Ptr());
          if (!r) return r.error();
          text = *r;
        } else {
          text = QK_TRY(SimpleText(fv));
        }
        start.attrs.push_back(Attr{Name{"", f.name}, std::move(text)});
      }
      e_.WriteStart(start);
      QK_RETURN_IF_ERROR(Record(v, ti));
      e_.WriteEnd(start.name);
      return {};
    }
    std::string text = QK_TRY(SimpleText(v));
    e_.WriteStart(start);
    AppendEscaped(out_, text);
    e_.WriteEnd(start.name);
    return {};
  }

  // Writes the contents, keeping the open wrappers in stack so that neighbours share them. For
  // fields a>b, a>c and d, the first opens a and writes b, the second finds a still open and
  // writes c, and the third closes a before d. Fields of one wrapper that do not stand together
  // open it again.
  Error Record(Ref v, const TypeInfo& ti) {
    std::vector<std::string> stack;
    // Closes wrappers, innermost first, down to the part that stack has in common with parents.
    auto trim = [&](const std::vector<std::string>& parents) {
      size_t split = 0;
      while (split < parents.size() && split < stack.size() && parents[split] == stack[split]) ++split;
      while (stack.size() > split) {
        e_.WriteEnd(Name{"", stack.back()});
        stack.pop_back();
      }
    };
    for (const XMLField& f : ti.fields) {
      if (f.mode == Mode::kAttr) continue;
      Ref fv = FieldAt(v, f.path, false);
      if (!fv.IsValid()) continue;  // behind an absent embedded record
      if (f.mode == Mode::kCharData) {
        // Character data has no parents, so this closes each open wrapper and the text lands
        // directly in the record's element. A kind without a text form is passed over here, while
        // for an attribute it is an error.
        trim(f.parents);
        Ref iv = Indirect(fv);
        if (!iv.IsValid()) continue;
        if (iv.GetType()->hooks.marshal_text) {
          auto r = iv.GetType()->hooks.marshal_text(iv.Ptr());
          if (!r) return r.error();
          AppendEscaped(out_, *r);
        } else if (auto text = SimpleText(iv)) {
          AppendEscaped(out_, *text);
        }
        continue;
      }
      trim(f.parents);
      // An absent value opens no wrapper, while an empty list does and leaves the wrapper empty.
      if (f.parents.size() > stack.size() && !IsNilRef(fv)) {
        for (size_t i = stack.size(); i < f.parents.size(); ++i) {
          StartElement s;
          s.name.Local = f.parents[i];
          e_.WriteStart(s);
          stack.push_back(f.parents[i]);
        }
      }
      QK_RETURN_IF_ERROR(Value(fv, &f, nullptr));
    }
    trim({});
    return {};
  }

  Encoder& e_;
  std::string& out_;
};

Error Encoder::Encode(Ref v) { return EncoderImpl(*this).Value(v, nullptr, nullptr); }

Error Encoder::EncodeElement(Ref v, const StartElement& start) {
  return EncoderImpl(*this).Value(v, nullptr, &start);
}

namespace {
void AppendName(std::string& out, const Name& n) {
  // Space is written as the prefix itself: {"x", "a"} becomes x:a. No namespace declaration is
  // added for it.
  if (!n.Space.empty()) {
    out += n.Space;
    out += ':';
  }
  out += n.Local;
}
}  // namespace

void Encoder::WriteStart(const StartElement& start) {
  out_ += '<';
  AppendName(out_, start.name);
  for (const Attr& a : start.attrs) {
    out_ += ' ';
    AppendName(out_, a.name);
    out_ += "=\"";
    AppendEscaped(out_, a.value);
    out_ += '"';
  }
  out_ += '>';
}

void Encoder::WriteEnd(const Name& name) {
  out_ += "</";
  AppendName(out_, name);
  out_ += '>';
}

void Encoder::WriteText(std::string_view text) { AppendEscaped(out_, text); }

Result<std::string> Marshal(Ref v) {
  Encoder e;
  QK_RETURN_IF_ERROR(e.Encode(v));
  return std::move(e.Out());
}

// ---- Decoding ----

namespace {

// The result points into name, so it must not outlive the parsed tree. "ds:Ref" gives "Ref":
// prefixes take no part in matching.
std::string_view LocalName(const char* name) {
  std::string_view n = name;
  size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

StartElement StartOf(const pugi::xml_node& node) {
  StartElement s;
  s.name.Local = std::string(LocalName(node.name()));
  for (const pugi::xml_attribute& a : node.attributes())
    s.attrs.push_back(Attr{Name{"", std::string(LocalName(a.name()))}, a.value()});
  return s;
}

// Go's copyValue: text into a simple value.
Error SetText(Ref dst, std::string_view src) {
  if (!dst.IsValid()) return {};
  Kind k = dst.GetKind();
  // An absent value is created before the text is looked at, so even empty text leaves a present
  // value behind.
  if (k == Kind::kOptional || k == Kind::kPointer) dst = dst.IsNil() ? dst.Emplace() : dst.Elem();
  const Type* t = dst.GetType();
  if (t->hooks.unmarshal_text) return t->hooks.unmarshal_text(dst.Ptr(), src);
  k = t->kind;
  std::string_view s = TrimSpace(src);
  if (reflect::IsInt(k)) {
    // Tests src and not the trimmed s: empty text reads as 0, while text of spaces alone is a
    // syntax error.
    if (src.empty()) {
      dst.SetInt(0);
      return {};
    }
    int64_t v = 0;
    // from_chars accepts no leading plus sign, so it is stepped over. r.ptr must reach the end, or
    // "12x" would read as 12.
    auto r = std::from_chars(s.data() + (s.starts_with('+') ? 1 : 0), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
      return Errorf("strconv.ParseInt: parsing %q: invalid syntax", s);
    // The width doubles with each step from kInt8, so these kinds must stand in order of size. One
    // step gives 16 bits and the range -32768 to 32767; 64 bits need no check, and shifting by
    // that much would be undefined.
    int bits = 8 << (static_cast<int>(k) - static_cast<int>(Kind::kInt8));
    if (bits < 64 && (v < -(int64_t{1} << (bits - 1)) || v > (int64_t{1} << (bits - 1)) - 1))
      return Errorf("strconv.ParseInt: parsing %q: value out of range", s);
    dst.SetInt(v);
    return {};
  }
  if (reflect::IsUint(k)) {
    if (src.empty()) {
      dst.SetUint(0);
      return {};
    }
    uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
      return Errorf("strconv.ParseUint: parsing %q: invalid syntax", s);
    int bits = 8 << (static_cast<int>(k) - static_cast<int>(Kind::kUint8));
    if (bits < 64 && v > (uint64_t{1} << bits) - 1) return Errorf("strconv.ParseUint: parsing %q: value out of range", s);
    dst.SetUint(v);
    return {};
  }
  if (reflect::IsFloat(k)) {
    if (src.empty()) {
      dst.SetFloat(0);
      return {};
    }
    double v = 0;
    auto r = std::from_chars(s.data() + (s.starts_with('+') ? 1 : 0), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
      return Errorf("strconv.ParseFloat: parsing %q: invalid syntax", s);
    dst.SetFloat(v);
    return {};
  }
  switch (k) {
    case Kind::kBool: {
      if (src.empty()) {
        dst.SetBool(false);
        return {};
      }
      if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") dst.SetBool(true);
      else if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") dst.SetBool(false);
      else return Errorf("strconv.ParseBool: parsing %q: invalid syntax", s);
      return {};
    }
    case Kind::kString:
    // Stores src with its white space; the trimmed copy serves numbers and booleans.
    case Kind::kBytes: dst.SetString(src); return {};
    case Kind::kTime: {
      auto tm = Parse(kRFC3339, src);
      if (!tm) return tm.error();
      *static_cast<Time*>(dst.Ptr()) = *tm;
      return {};
    }
    default: return Errorf("cannot unmarshal into %s", t->name);
  }
}

// What a value of t costs where it is made: its own bytes, and for an item
// of a list or a referenced value the allocator's share beside them.
constexpr int64_t kAllocationCost = 16;

class DecoderImpl {
 public:
  // A null budget means no limit. The counter belongs to the caller and is shared with the
  // Decoders handed to hooks, so their reads draw on the same sum.
  explicit DecoderImpl(int64_t* budget) : budget_(budget) {}

  // Decodes node into v, creating absent values on the way. The type's own unmarshal hook comes
  // first, then its text hook, then its kind.
  Error Element(Ref v, const pugi::xml_node& node, size_t depth) {
    if (depth > kMaxDepth)
      return Errorf("xml: nesting exceeds the maximum depth of %d", static_cast<int>(kMaxDepth));
    // A filled interface is decoded into the value it holds; a nil one gives no type to build and
    // is skipped further down.
    if (v.GetKind() == Kind::kInterface && !v.IsNil()) v = v.Elem();
    while (v.GetKind() == Kind::kOptional || v.GetKind() == Kind::kPointer) {
      if (v.IsNil()) {
        // Charged before Emplace, so a spent budget stops the read before the memory is taken.
        QK_RETURN_IF_ERROR(Charge(static_cast<int64_t>(v.GetType()->elem->size) + kAllocationCost));
        v = v.Emplace();
      } else {
        v = v.Elem();
      }
    }
    const Type* t = v.GetType();
    if (const Hooks* own = HooksOf(t); own && own->unmarshal) {
      Decoder d(&node, depth, budget_);
      return own->unmarshal(v.Ptr(), d, StartOf(node));
    }
    if (t->hooks.unmarshal_text) return t->hooks.unmarshal_text(v.Ptr(), DirectText(node));
    switch (t->kind) {
      case Kind::kInterface:
      case Kind::kAny: return {};  // nothing to decode into: skipped
      case Kind::kList:
        // Each node adds one item: three sibling elements of the same name come through here three
        // times and append three items.
        QK_RETURN_IF_ERROR(Charge(static_cast<int64_t>(t->elem->size) + kAllocationCost));
        return Element(v.Append(), node, depth + 1);
      case Kind::kRecord: return Record(v, t, node, depth);
      case Kind::kMap:
      case Kind::kArray:
      case Kind::kInvalid: return Errorf("unknown type %s", t->name);
      default: return Text(v, DirectText(node));
    }
  }

 private:
  // Takes n bytes off what the read may still build.
  Error Charge(int64_t n) {
    if (budget_ == nullptr) return {};
    *budget_ -= n;
    // The counter stays below zero after a failure, so later charges on it fail as well.
    if (*budget_ < 0) return Errorf("%w: the decoded values outgrow what the read may build", ErrTooLarge);
    return {};
  }

  // SetText, with the text's bytes charged where a text value keeps them.
  Error Text(Ref dst, std::string_view src) {
    QK_RETURN_IF_ERROR(Charge(static_cast<int64_t>(src.size())));
    return SetText(dst, src);
  }

  // Joins the text and CDATA pieces directly under node and leaves out those of nested elements:
  // text a, a child holding x, then text c gives "ac".
  static std::string DirectText(const pugi::xml_node& node) {
    std::string text;
    for (const pugi::xml_node& c : node.children())
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    return text;
  }

  // Checks the element's name first, so a wrong element fails before a field is touched.
  // Attributes, character data and child elements follow in that order; attributes no field asks
  // for are ignored.
  Error Record(Ref v, const Type* t, const pugi::xml_node& node, size_t depth) {
    const TypeInfo& ti = InfoOf(t);
    std::string_view local = LocalName(node.name());
    if (ti.has_xmlname) {
      if (!ti.xmlname.empty() && ti.xmlname != local)
        return Errorf("expected element type <%s> but have <%s>", ti.xmlname, local);
      // Where the tag gives no name, this is how the caller learns which element was read.
      Ref nf = FieldAt(v, ti.name_path, true);
      if (Name* n = nf.As<Name>()) n->Local = std::string(local);
    }
    for (const pugi::xml_attribute& a : node.attributes()) {
      std::string_view an = LocalName(a.name());
      for (const XMLField& f : ti.fields) {
        if (f.mode == Mode::kAttr && f.name == an) QK_RETURN_IF_ERROR(Text(FieldAt(v, f.path, true), a.value()));
      }
    }
    for (const XMLField& f : ti.fields) {
      if (f.mode == Mode::kCharData) {
        QK_RETURN_IF_ERROR(Text(FieldAt(v, f.path, true), DirectText(node)));
        // The first character data field takes the text; a further one stays as it was.
        break;
      }
    }
    std::vector<std::string> parents;
    for (const pugi::xml_node& c : node.children()) {
      if (c.type() != pugi::node_element) continue;
      QK_RETURN_IF_ERROR(Path(v, ti, parents, c, depth));
    }
    return {};
  }

  // Go's unmarshalPath: a child matches a field exactly, or is a wrapper on
  // the way to one or more fields.
  Error Path(Ref v, const TypeInfo& ti, std::vector<std::string>& parents, const pugi::xml_node& node, size_t depth) {
    // parents lists the wrappers already entered. For a field a>b, the child a is a wrapper: it is
    // added to parents and its children are tried, where b then fits with one parent. The descent
    // ends by itself, as it goes no deeper than the longest parents list of a field.
    std::string_view local = LocalName(node.name());
    bool recurse = false;
    for (const XMLField& f : ti.fields) {
      if (f.mode != Mode::kElement || f.parents.size() < parents.size()) continue;
      bool prefix = true;
      for (size_t j = 0; j < parents.size() && prefix; ++j) prefix = parents[j] == f.parents[j];
      if (!prefix) continue;
      if (f.parents.size() == parents.size() && f.name == local) return Element(FieldAt(v, f.path, true), node, depth + 1);
      if (f.parents.size() > parents.size() && f.parents[parents.size()] == local) {
        recurse = true;
        break;
      }
    }
    // A child no field asks for is skipped with everything below it.
    if (!recurse) return {};
    parents.emplace_back(local);
    for (const pugi::xml_node& c : node.children()) {
      if (c.type() != pugi::node_element) continue;
      // The vector is shared by the whole descent, so the wrapper is taken off again on the error
      // way too.
      if (Error e = Path(v, ti, parents, c, depth + 1)) {
        parents.pop_back();
        return e;
      }
    }
    parents.pop_back();
    return {};
  }

  int64_t* budget_;
};

// What parsing data builds at most: a node per tag and per text between
// tags (white space included), an attribute per "=", and the parser's copy
// of the text.
int64_t ParseCost(std::string_view data) {
  constexpr int64_t kNode = sizeof(void*) * 8;       // pugixml's node: a header and seven links
  constexpr int64_t kAttribute = sizeof(void*) * 5;  // its attribute
  // With 8-byte pointers a node counts 64 and an attribute 40. A 14-byte text of one element with
  // one attribute and some text has two "<" and one "=": 14 + 5 * 64 + 40 = 374. Signs inside text
  // are counted too, which can only raise the estimate.
  int64_t tags = 0, attributes = 0;
  for (char c : data) {
    tags += c == '<';
    attributes += c == '=';
  }
  return static_cast<int64_t>(data.size()) + (2 * tags + 1) * kNode + attributes * kAttribute;
}

}  // namespace

Error Decoder::DecodeElement(Ref v, const StartElement&) {
  // The element comes from node_, not from the StartElement. Adding one to the depth means that a
  // hook decoding its own node over and over still runs into kMaxDepth.
  return DecoderImpl(budget_).Element(v, *static_cast<const pugi::xml_node*>(node_), depth_ + 1);
}

const Error ErrContentAfterRoot = New("xml: content after the root element");
const Error ErrTooLarge = MakeError<DocumentTooLargeError>("xml: document too large");

Error Unmarshal(std::string_view data, Ref v) { return Unmarshal(data, v, UnmarshalOptions{}); }

Error Unmarshal(std::string_view data, Ref v, const UnmarshalOptions& options) {
  if (!v.IsValid()) return New("xml: decode into an invalid target");
  // The request's budget when one is in scope, else the read's own.
  int64_t own = 0;
  int64_t* budget = BudgetFor(options.maxBytes, data.size(), own);
  // The cap applies when the read has its own budget and the caller left maxBytes at the default;
  // another maxBytes is not lowered here.
  if (budget == &own && options.maxBytes == kDefaultBudget) own = std::min(own, kBudgetLimit);
  // The parser's tree is held while the values are built and let go after:
  // it counts until then.
  struct Tree {
    int64_t* budget;
    int64_t parse = 0;
    // Runs on each way out. tree is declared before doc, so doc is destroyed first and the bytes
    // are given back once the tree is gone. Charges for decoded values are not returned.
    ~Tree() {
      if (budget != nullptr) *budget += parse;
    }
  } tree{budget};
  if (budget != nullptr) {
    const int64_t parse = ParseCost(data);
    // Compared before it is taken off, so a refused document leaves the budget as it was and no
    // parsing starts.
    if (parse > *budget) {
      return Errorf("%w: parsing %d bytes may build %d bytes, more than %d", ErrTooLarge,
                    static_cast<int64_t>(data.size()), parse, std::max<int64_t>(*budget, 0));
    }
    *budget -= parse;
    tree.parse = parse;
  }
  pugi::xml_document doc;
  // White space between tags is dropped by default; keeping it lets a string of spaces read back.
  // Without the attribute conversion, tabs and line ends in attribute values stay instead of
  // turning into spaces.
  unsigned opts = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_wconv_attribute;
  // The fragment mode keeps what lies outside the root as nodes (the
  // decoder looks only at elements and text inside it).
  if (options.onlySpaceAfterRoot)
    opts |= pugi::parse_fragment | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration |
            pugi::parse_doctype;
  pugi::xml_parse_result r = doc.load_buffer(data.data(), data.size(), opts, pugi::encoding_utf8);
  if (!r) return Errorf("xml: syntax error at offset %d: %s", static_cast<int64_t>(r.offset), r.description());
  pugi::xml_node root = doc.document_element();
  // In fragment mode pugixml accepts text without an element, so the missing root has to be
  // noticed here.
  if (!root) {
    if (options.onlySpaceAfterRoot)
      return Errorf("xml: syntax error at offset %d: No document element found", static_cast<int64_t>(data.size()));
    return New("EOF");
  }
  QK_RETURN_IF_ERROR(DecoderImpl(budget).Element(v, root, 0));
  if (options.onlySpaceAfterRoot) {
    // Comments, processing instructions and further elements count as content; plain text may hold
    // the four XML white space characters. This runs after decoding, so v is already filled when
    // ErrContentAfterRoot comes back.
    for (pugi::xml_node n = root.next_sibling(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_pcdata) return ErrContentAfterRoot;
      for (const char* c = n.value(); *c; ++c)
        if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') return ErrContentAfterRoot;
    }
  }
  return {};
}

}  // namespace base::xml
