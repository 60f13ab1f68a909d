// XML encoding and decoding of reflected values.
//
// A record is one element: its name comes from an `XMLName` field's `xml`
// tag (xml:"event"), else from the field tag that holds it, else from its
// type's short name. Its public fields are written by their `xml` tags:
//   xml:"name"            a child element (the declared name without a tag)
//   xml:"a>b"             a child b inside a wrapper a; consecutive fields
//                         with the same wrapper share it
//   xml:"name,attr"       an attribute
//   xml:",chardata"       the element's text
//   xml:",omitempty"      left out when empty (false, 0, "", no elements,
//                         absent)
//   xml:"-"               never written
// A list is written as one element per item, empty ones included (absent
// items are left out; omitempty leaves out only the empty list);
// absent optional values and empty lists write nothing. Text is escaped as
// &#34; &#39; &amp; &lt; &gt; &#x9; &#xA; &#xD;. Maps cannot be written.
//
// Reading uses pugixml without DTD processing or entity expansion beyond the
// five predefined entities and character references.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/budget.h"
#include "base/error.h"
#include "base/reflect/reflect.h"

namespace base::xml {

// Deeper nesting than this fails.
inline constexpr size_t kMaxDepth = 1000;

// The element name a record declares with a field `XMLName Name` tagged
// xml:"event".
struct Name {
  std::string Space;
  std::string Local;
};
QK_RECORD(Name, QK_FIELD(Space), QK_FIELD(Local))

struct Attr {
  Name name;
  std::string value;
};

struct StartElement {
  Name name;
  std::vector<Attr> attrs;
};

// Writes elements; handed to values that write themselves (MarshalXML).
class Encoder {
 public:
  // Writes v as its own element(s).
  Error Encode(reflect::Ref v);
  // Writes v as one element that starts as start says.
  Error EncodeElement(reflect::Ref v, const StartElement& start);
  // Low-level writing for MarshalXML hooks.
  void WriteStart(const StartElement& start);
  void WriteEnd(const Name& name);
  void WriteText(std::string_view text);

  std::string& Out() { return out_; }

 private:
  friend class EncoderImpl;
  std::string out_;
  size_t depth_ = 0;
};

// Reads elements; handed to values that read themselves (UnmarshalXML).
class Decoder {
 public:
  // Decodes the element being read into v.
  Error DecodeElement(reflect::Ref v, const StartElement& start);

  // Made by the decoder: the element being read (a pugixml node), and what
  // the read may still build (null: no bound).
  Decoder(const void* node, size_t depth, int64_t* budget) : node_(node), depth_(depth), budget_(budget) {}

 private:
  const void* node_;
  size_t depth_;
  int64_t* budget_;
};

// The value's XML: one element for a record or scalar, one per item for a
// list.
Result<std::string> Marshal(reflect::Ref v);
template <class T>
Result<std::string> Marshal(const T& v) {
  return Marshal(reflect::Ref::Of(v));
}

// Decodes the document's root element into v, within the default budget
// (UnmarshalOptions::maxBytes).
Error Unmarshal(std::string_view data, reflect::Ref v);
template <class T>
Error Unmarshal(std::string_view data, T& v) {
  return Unmarshal(data, reflect::Ref::Of(v));
}

// The budgets every decoder shares (base/budget.h); an XML read's default
// stops at kBudgetLimit besides.
using base::kBudgetFloor;
using base::kBudgetPerByte;
using base::kDefaultBudget;
using base::kNoBudget;
inline constexpr int64_t kBudgetLimit = int64_t{48} << 20;

// What a stricter reading checks of the document it parses once.
struct UnmarshalOptions {
  // Nothing but white space may follow the root element: a second
  // element, text, a comment or a processing instruction after it fails
  // with ErrContentAfterRoot (once the root has decoded).
  bool onlySpaceAfterRoot = false;
  // The most bytes the read may build, or ErrTooLarge: the parser's tree
  // (its nodes and attributes, at most as many as the text has tags, texts
  // between them and "=", and its copy of the text) counted before it is
  // parsed, then every value the decoder makes (a list's item, an optional
  // or referenced value, a text's bytes) as it makes it, whatever name or
  // prefix its element bears. A few kilobytes of compressed text can hold a
  // million empty elements, so every read has a budget unless it opts out
  // by name: kDefaultBudget (kBudgetPerByte bytes per byte of text and
  // kBudgetFloor more, at most kBudgetLimit), a count above 0, or
  // kNoBudget for text this process made itself.
  int64_t maxBytes = kDefaultBudget;
};
extern const Error ErrContentAfterRoot;  // "xml: content after the root element"
extern const Error ErrTooLarge;          // "xml: document too large"
Error Unmarshal(std::string_view data, reflect::Ref v, const UnmarshalOptions& options);
template <class T>
Error Unmarshal(std::string_view data, T& v, const UnmarshalOptions& options) {
  return Unmarshal(data, reflect::Ref::Of(v), options);
}

// Go's xml.EscapeText: " ' & < > tab, newline and carriage return as
// character references; characters that XML cannot hold as U+FFFD.
void AppendEscaped(std::string& out, std::string_view s);
// The length of the start of s that AppendEscaped passes on as it is.
size_t PlainPrefixLength(std::string_view s);

// A type that writes or reads its own XML:
//   base::Error MarshalXML(base::xml::Encoder&, const base::xml::StartElement&) const;
//   base::Error UnmarshalXML(base::xml::Decoder&, const base::xml::StartElement&);
struct Hooks {
  Error (*marshal)(const void*, Encoder&, const StartElement&) = nullptr;
  Error (*unmarshal)(void*, Decoder&, const StartElement&) = nullptr;
};
inline constexpr reflect::CodecKey kHooks{"xml"};
// The type's XML hooks, nullptr when it has none.
inline const Hooks* HooksOf(const reflect::Type* t) { return static_cast<const Hooks*>(t->CodecHooks(kHooks)); }

namespace detail {
template <class T>
concept MarshalsXML = requires(const T& v, Encoder& e, const StartElement& s) {
  { v.MarshalXML(e, s) } -> std::same_as<Error>;
};
template <class T>
concept UnmarshalsXML = requires(T& v, Decoder& d, const StartElement& s) {
  { v.UnmarshalXML(d, s) } -> std::same_as<Error>;
};
template <class T>
Error MarshalThunk(const void* p, Encoder& e, const StartElement& s) {
  return static_cast<const T*>(p)->MarshalXML(e, s);
}
template <class T>
Error UnmarshalThunk(void* p, Decoder& d, const StartElement& s) {
  return static_cast<T*>(p)->UnmarshalXML(d, s);
}
template <class T>
constexpr Hooks HooksFor() {
  Hooks h;
  if constexpr (MarshalsXML<T>) h.marshal = &MarshalThunk<T>;
  if constexpr (UnmarshalsXML<T>) h.unmarshal = &UnmarshalThunk<T>;
  return h;
}
template <class T>
inline constexpr Hooks kHooksOf = HooksFor<T>();
}  // namespace detail

}  // namespace base::xml

namespace base::reflect {
template <class T>
struct HookFinder<T, 0> {
  static void Find(Type& t) {
    if constexpr (xml::detail::MarshalsXML<T> || xml::detail::UnmarshalsXML<T>)
      t.SetCodecHooks(xml::kHooks, &xml::detail::kHooksOf<T>);
  }
};
}  // namespace base::reflect
