/*
 * Parses a property list of any supported form into a tree of nodes and fills a reflected target
 * from it. Decoder::Decode lets ParseDocument choose the reader, then decodeNode sets the budgets
 * and starts the recursion in unmarshal, which looks at the target first and the node's kind
 * after; valueInterface does the same work for untyped targets. Errors deep in the recursion
 * travel as decodeAbort exceptions and turn back into plain errors in decodeNode or in the
 * callback given to a type's own hook. A Deferred target keeps its node, the document and the
 * limits, and goes through decodeNode later.
 */
#include "common/plist/unmarshal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/strconv.h"
#include "common/plist/binary.h"
#include "common/plist/dates_internal.h"
#include "common/plist/deferred.h"
#include "common/plist/numbers.h"
#include "common/plist/parse_internal.h"
#include "common/plist/text.h"
#include "common/plist/typeinfo.h"
#include "common/plist/xml.h"

namespace common::plist {

using base::reflect::Any;
using base::reflect::Kind;
using base::reflect::Ref;
using base::reflect::Type;

namespace {

// What a map's entry and an any-value's list or map cost beyond their
// types' sizes: the node or header they are allocated in.
constexpr uint64_t kMapEntryCost = 48;
constexpr uint64_t kContainerCost = 64;

// Dictionaries of up to this many entries are looked through for a record's
// fields rather than indexed.
constexpr size_t kScannedEntries = 16;

// Carries the error that ends a decode from deep inside it to Decode.
struct decodeAbort {
  base::Error err;
};

// Call this only beneath decodeNode or the callback in unmarshalPlistInterface, where decodeAbort
// is caught.
[[noreturn]] void abortDecode(base::Error err) { throw decodeAbort{std::move(err)}; }

[[noreturn]] void failMismatch(const Type* dest, std::string_view src) {
  abortDecode(base::MakeError<incompatibleDecodeTypeError>(dest->name, std::string(src)));
}

// The source as the readers see it; remembers how far they read, which is
// the size of the document.
class measuredSource final : public base::io::ReadSeeker {
 public:
  explicit measuredSource(base::io::ReadSeeker& src) : src_(src) {}
  base::io::IOResult Read(std::span<char> p) override {
    base::io::IOResult r = src_.Read(p);
    pos_ += static_cast<int64_t>(r.n);
    // The furthest position counts, not the sum of reads: six header bytes, a seek to 0 and a read
    // of 100 give 100. A seek alone does not raise it.
    end_ = std::max(end_, pos_);
    return r;
  }
  base::Result<int64_t> Seek(int64_t offset, base::io::Whence whence) override {
    base::Result<int64_t> r = src_.Seek(offset, whence);
    if (r) pos_ = *r;
    return r;
  }
  uint64_t BytesSeen() const { return static_cast<uint64_t>(end_); }

 private:
  base::io::ReadSeeker& src_;
  int64_t pos_ = 0;
  int64_t end_ = 0;
};

bool isByteList(const Type* t) {
  return (t->kind == Kind::kList || t->kind == Kind::kArray) && t->elem->kind == Kind::kUint8;
}

template <class T>
T mustParse(base::Result<T> r) {
  if (!r) abortDecode(r.error());
  return *r;
}

}  // namespace

std::string incompatibleDecodeTypeError::Message() const {
  return base::Sprintf("plist: type mismatch: tried to decode plist type `%v' into value of type `%v'", src, dest);
}

Decoder NewDecoder(base::io::ReadSeeker& source) { return Decoder(source); }

namespace detail {

ParsedDocument ParseDocument(base::io::ReadSeeker& source, uint64_t textBytes) {
  // Zero-filled, so a document shorter than six bytes, or a failed read, simply does not match the
  // binary mark and goes on to the other readers.
  char header[6] = {};
  (void)source.Read(std::span<char>(header, sizeof header));
  (void)source.Seek(0, base::io::Whence::kStart);

  if (std::memcmp(header, "bplist", 6) == 0) {
    auto parser = newBplistParser(source);
    parser->allowTextBytes(textBytes);
    return {parser->parseDocument(), plist::Format::kBinary};
  }
  auto xml = newXMLPlistParser(source);
  base::Result<Node> root = xml->parseDocument();
  // Text is tried only when the XML reader says this is no property list and the input does not
  // begin as XML. A damaged XML document thus keeps its own error instead of a puzzling one from
  // the text reader.
  if (!root && base::As<invalidPlistError>(root.error()) != nullptr && !xml->startsAsXML()) {
    (void)source.Seek(0, base::io::Whence::kStart);
    auto parser = newTextPlistParser(source);
    root = parser->parseDocument();
    // The text reader itself finds out whether the document is OpenStep or GNUstep, so the format
    // is taken from it after the parse.
    return {std::move(root), parser->format};
  }
  return {std::move(root), plist::Format::kXML};
}

// Any result above limit means only that there are too many: past the limit the text and XML
// branches answer limit + 1, not the true count.
base::Result<uint64_t> CountDocumentRecords(base::io::ReadSeeker& source, uint64_t limit) {
  char header[6] = {};
  (void)source.Read(std::span<char>(header, sizeof header));
  (void)source.Seek(0, base::io::Whence::kStart);
  if (std::memcmp(header, "bplist", 6) == 0) return newBplistParser(source)->countRecords(limit);
  // The forms without references hold no shared collections: what was read
  // is the count.
  auto counted = [limit](auto& parser, const base::Result<Node>& root) -> base::Result<uint64_t> {
    // Looked at before the parse result: once past the limit the answer is known, whether or not
    // the parse ended well.
    if (parser.records() > limit) return limit + 1;
    if (!root) return std::unexpected(root.error());
    return CountTree(root->get(), limit);
  };
  auto xml = newXMLPlistParser(source);
  xml->countRecords(limit);
  base::Result<Node> root = xml->parseDocument();
  // The same fallback to text as in ParseDocument, with one more condition: a document already
  // past the limit needs no second reading.
  if (!root && xml->records() <= limit && base::As<invalidPlistError>(root.error()) != nullptr && !xml->startsAsXML()) {
    (void)source.Seek(0, base::io::Whence::kStart);
    auto text = newTextPlistParser(source);
    text->countRecords(limit);
    root = text->parseDocument();
    return counted(*text, root);
  }
  return counted(*xml, root);
}

}  // namespace detail

const base::Error ErrTooLarge = base::MakeError<base::DocumentTooLargeError>("plist: document too large");

int ErrorLine(const base::Error& err) {
  const auto* parse = base::As<plistParseError>(err);
  return parse == nullptr ? 0 : parse->line;
}

UnmarshalResult Unmarshal(std::string_view data, Ref target, const UnmarshalOptions& options) {
  base::io::BytesReader source(data);
  Decoder dec(source);
  dec.Options = options;
  base::Error err = dec.Decode(target);
  // Format is set only after a parse that succeeded; after a parse error the result carries
  // whatever the new Decoder started with.
  return UnmarshalResult{dec.Format, err};
}

base::Error Decoder::Decode(Ref target) {
  // Refused before anything is read, so the source has not moved.
  if (!target.IsValid()) return base::New("plist: cannot decode into a nil value");

  measuredSource source(*reader);
  auto [root, format] = detail::ParseDocument(source, textAllowance());
  if (!root) return root.error();
  Format = format;
  // OpenStep writes numbers, booleans and dates as plain texts, so the target's type has to decide
  // how a text is read.
  if (format == plist::Format::kOpenStep) lax = true;
  // Taken before the call, because arguments are evaluated in no fixed order and root may already
  // have been moved from. The move does not change the node's address.
  const cfValue* top = root->get();
  return decodeNode(std::move(*root), top, source.BytesSeen(), target);
}

// Shared by Decode and Deferred::Decode. The node may be the root or lie anywhere inside the
// document; root_ keeps the whole of it alive meanwhile.
base::Error Decoder::decodeNode(std::shared_ptr<const cfValue> root, const cfValue* node, uint64_t documentSize,
                                Ref target) {
  root_ = std::move(root);
  documentSize_ = documentSize;
  // The allowance grows with the document's size but has a floor for small ones. It matters where
  // collections are shared: a short document that refers to one list many times would otherwise
  // expand without bound.
  budget_ = std::max(kMinValueBudget, kValuesPerByte * documentSize);
  produced_ = 0;
  byteBudget_ = std::max({kMinExpansion, kExpansionPerByte * documentSize, textAllowance()});
  bytesProduced_ = 0;
  built_ = base::BudgetFor(Options.maxBytes, documentSize, builtOwn_);
  // -1 stands for no limit and is what countRecord tests for; 0 cannot serve, since it means that
  // nothing is left.
  recordsLeft_ = Options.maxRecords > 0 ? static_cast<int64_t>(Options.maxRecords) : -1;
  // The document is let go on every way out, unless a Deferred kept it.
  struct release {
    std::shared_ptr<const cfValue>& root;
    ~release() { root.reset(); }
  } atEnd{root_};
  try {
    unmarshal(node, target);
  } catch (decodeAbort& abort) {
    return abort.err;
  } catch (const std::bad_alloc&) {
    return detail::outOfMemory("decode");
  } catch (const std::length_error&) {
    return detail::outOfMemory("decode");
  }
  // A type's own hook receives the abort as an ordinary error and may drop it. The count stays
  // above the budget, so the excess is still reported here.
  if (produced_ > budget_) return base::MakeError<base::DocumentTooLargeError>(base::Sprintf("plist: document expands to more than %d values", budget_));
  return {};
}

// Under kDefaultBudget the result is what remains of the running scope's budget, 0 if that is
// overdrawn or there is no scope. Otherwise a positive maxBytes is used as it stands, and any
// other value sets no bound.
uint64_t Decoder::textAllowance() const {
  // Every text copied is counted against the bytes the decode may build:
  // as many bytes of shared texts as those may be allowed.
  if (Options.maxBytes == kDefaultBudget) {
    const int64_t* scope = base::RunningBudget();
    return scope != nullptr ? static_cast<uint64_t>(std::max<int64_t>(*scope, 0)) : 0;
  }
  return Options.maxBytes > 0 ? static_cast<uint64_t>(Options.maxBytes) : UINT64_MAX;
}

void Decoder::countValue() {
  // Counts first and compares after: with a budget of 100 the 100th value passes and the 101st
  // ends the decode.
  if (++produced_ > budget_) abortDecode(base::MakeError<base::DocumentTooLargeError>(base::Sprintf("plist: document expands to more than %d values", budget_)));
}

void Decoder::countBuilt(uint64_t n) {
  // A null built_ means this decode has no limit on what it builds.
  if (built_ == nullptr) return;
  *built_ -= static_cast<int64_t>(n);
  if (*built_ < 0) abortDecode(base::Errorf("%w: the decoded values outgrow what the decode may build", ErrTooLarge));
}

void Decoder::countRecord() {
  if (recordsLeft_ < 0) return;
  // With a limit of 2 the first two dictionaries find 2 and 1 left and pass; the third finds 0 and
  // ends the decode.
  if (recordsLeft_-- == 0) abortDecode(base::Errorf("%w: more dictionaries than the decode may fill", ErrTooLarge));
}

// Charges two limits at once, what the decode may build and how far the document may expand.
// Callers charge for each copy, so a text that is shared in the document counts again every time
// it is used.
void Decoder::countBytes(size_t n) {
  countBuilt(n);
  bytesProduced_ += n;
  if (bytesProduced_ > byteBudget_) {
    abortDecode(base::MakeError<base::DocumentTooLargeError>(base::Sprintf("plist: document expands to more than %d bytes of text and data", byteBudget_)));
  }
}

// The order of the checks is the contract: untyped and Deferred targets first, then a type's own
// hook, then dates, then text hooks, and last the plain kinds. A null node leaves the target as it
// is and is not counted.
void Decoder::unmarshal(const cfValue* node, Ref target) {
  if (node == nullptr) return;
  if (!target.IsValid()) abortDecode(base::New("plist: cannot decode into a nil value"));
  countValue();

  Kind kind = target.GetKind();
  if (kind == Kind::kOptional || kind == Kind::kPointer) {
    if (kind == Kind::kPointer && target.IsNil()) countBuilt(target.GetType()->elem->size);
    // An absent value is created, a present one is decoded into where it is, so record fields the
    // document does not mention keep what they held.
    target = target.IsNil() ? target.Emplace() : target.Elem();
    kind = target.GetKind();
  }
  if (kind == Kind::kAny) {
    *static_cast<Any*>(target.Ptr()) = valueInterface(node);
    return;
  }
  if (target.GetType() == base::reflect::TypeOf<Deferred>()) {
    auto* kept = static_cast<Deferred*>(target.Ptr());
    // This shares ownership of the whole document while pointing at one node inside it, so the
    // document lives as long as the Deferred does.
    kept->node_ = std::shared_ptr<const cfValue>(root_, node);
    kept->documentSize_ = documentSize_;
    // Texts must be read later by the same rule as now, and the later decode no longer knows the
    // document's format.
    kept->lax_ = lax;
    kept->maxBytes_ = Options.maxBytes;
    kept->maxRecords_ = Options.maxRecords;
    return;
  }

  // What decodes itself is the value the target holds: an interface's
  // dynamic value, else the target itself.
  Ref self = target;
  // An empty interface has no value that could decode itself: selfType stays null, both hook
  // checks are passed over and the decode ends in a mismatch.
  if (kind == Kind::kInterface) self = target.IsNil() ? Ref() : target.Elem();
  const Type* selfType = self.IsValid() ? self.GetType() : nullptr;

  // Comes before any look at the node's kind, so a type with its own hook may take every kind of
  // node, dates included.
  if (const Hooks* own = selfType ? HooksOf(selfType) : nullptr; own && own->unmarshal) {
    unmarshalPlistInterface(node, self);
    return;
  }
  // Comes before the text hooks, so a type that can only read text gets a mismatch for a date.
  if (node->kind() == cfValue::Kind::kDate) {
    if (kind != Kind::kTime) failMismatch(target.GetType(), node->typeName());
    unmarshalTime(static_cast<const cfDate&>(*node), target);
    return;
  }
  // Times are left out here: for a text, they go on to the lax parsing below.
  if (selfType != nullptr && selfType->kind != Kind::kTime && selfType->hooks.unmarshal_text != nullptr) {
    if (node->kind() != cfValue::Kind::kString) failMismatch(target.GetType(), node->typeName());
    unmarshalTextInterface(static_cast<const cfString&>(*node), self);
    return;
  }
  // Without a hook on its dynamic value an interface cannot be filled, since it names no concrete
  // type to decode into.
  if (kind == Kind::kInterface) failMismatch(target.GetType(), node->typeName());

  switch (node->kind()) {
    case cfValue::Kind::kString: {
      std::string_view text = static_cast<const cfString&>(*node).text();
      countBytes(text.size());
      if (kind == Kind::kString) {
        target.SetString(text);
      } else if (lax) {
        unmarshalLaxString(text, target);
      } else {
        failMismatch(target.GetType(), node->typeName());
      }
      return;
    }
    case cfValue::Kind::kNumber: {
      // The number is kept as 64 raw bits, so -5 is stored as 2^64 - 5 and the cast to int64_t
      // gives -5 again.
      uint64_t bits = static_cast<const cfNumber&>(*node).value;
      if (base::reflect::IsInt(kind)) {
        target.SetInt(static_cast<int64_t>(bits));
      } else if (base::reflect::IsUint(kind)) {
        target.SetUint(bits);
      } else {
        failMismatch(target.GetType(), node->typeName());
      }
      return;
    }
    case cfValue::Kind::kReal: unmarshalReal(static_cast<const cfReal&>(*node), target); return;
    case cfValue::Kind::kBoolean:
      if (kind != Kind::kBool) failMismatch(target.GetType(), node->typeName());
      target.SetBool(static_cast<const cfBoolean&>(*node).value);
      return;
    case cfValue::Kind::kData: unmarshalData(static_cast<const cfData&>(*node), target); return;
    case cfValue::Kind::kUID: {
      uint64_t uid = static_cast<const cfUID&>(*node).value;
      if (target.GetType() == base::reflect::TypeOf<UID>() || base::reflect::IsUint(kind)) {
        target.SetUint(uid);
      } else if (base::reflect::IsInt(kind)) {
        target.SetInt(static_cast<int64_t>(uid));
      } else {
        failMismatch(target.GetType(), node->typeName());
      }
      return;
    }
    case cfValue::Kind::kArray: unmarshalArray(static_cast<const cfArray&>(*node), target); return;
    case cfValue::Kind::kDictionary:
      unmarshalDictionary(static_cast<const cfDictionary&>(*node), target);
      return;
    case cfValue::Kind::kDate: break;  // taken above
  }
}

void Decoder::unmarshalReal(const cfReal& node, Ref target) {
  Kind kind = target.GetKind();
  double v = node.value;
  if (base::reflect::IsFloat(kind)) {
    target.SetFloat(v);
    return;
  }
  bool is_signed = base::reflect::IsInt(kind);
  if (!is_signed && !base::reflect::IsUint(kind)) failMismatch(target.GetType(), node.typeName());

  // A real that is no number or lies beyond every 64-bit integer has no
  // integer to stand for it.
  double truncated = std::trunc(v);
  constexpr double kTwo63 = 9223372036854775808.0;
  constexpr double kTwo64 = 18446744073709551616.0;
  // 2^63 and 2^64 are exact as doubles while the integers just below them are not, hence >= at the
  // top; -2^63 itself still fits. The cast of a value outside the range, or of NaN, would be
  // undefined.
  if (std::isnan(v) || truncated < -kTwo63 || truncated >= (is_signed ? kTwo63 : kTwo64)) {
    abortDecode(base::Errorf("plist: real %v does not fit in a value of type `%v'", v, target.GetType()->name));
  }
  // A lost fraction is logged and not refused: 2.9 becomes 2 and -2.9 becomes -2.
  if (truncated != v) {
    base::DefaultLogger().Info(base::Sprintf("precision lost in downcast to int: %f != %f", v, truncated));
  }
  if (is_signed || truncated < 0) {
    target.SetInt(static_cast<int64_t>(truncated));
  } else {
    target.SetUint(static_cast<uint64_t>(truncated));
  }
}

void Decoder::unmarshalData(const cfData& node, Ref target) {
  std::string_view bytes = node.bytes();
  countBytes(bytes.size());
  const Type* t = target.GetType();
  if (t->kind == Kind::kBytes) {
    target.SetString(bytes);
    return;
  }
  if (!isByteList(t)) failMismatch(t, node.typeName());
  if (t->kind == Kind::kList) {
    // A list takes exactly the length of the data, so old elements do not stay behind it;
    // unmarshalArray, by contrast, appends.
    target.Resize(bytes.size());
  } else if (t->len < bytes.size()) {
    abortDecode(
        base::Errorf("plist: attempted to unmarshal %d bytes into a byte array of size %d", bytes.size(), t->len));
  }
  // The cast goes through unsigned char because char may be signed, and the byte ff must arrive as
  // 255. In a longer fixed array the elements past the data keep their values.
  for (size_t i = 0; i < bytes.size(); ++i) target.Index(i).SetUint(static_cast<unsigned char>(bytes[i]));
}

void Decoder::unmarshalTime(const cfDate& node, Ref target) {
  // An unreadable date carries its error in the node and fails only when something decodes it;
  // under a key that the target lacks it does no harm.
  if (node.unreadable) abortDecode(node.unreadable);
  // The target may be a type built around a time, so the value is written at the offset where the
  // time lies in it.
  const Type* t = target.GetType();
  *reinterpret_cast<base::Time*>(static_cast<char*>(target.Ptr()) + t->repr_offset) = node.value;
}

void Decoder::unmarshalPlistInterface(const cfValue* node, Ref target) {
  // The hook calls this to decode the same node into a value of its choice. That value must not
  // have the same hook, or unmarshal would come straight back here. The function refers to this
  // decoder and node, so it may not be kept after the hook returns.
  DecodeFunc decode = [this, node](Ref into) -> base::Error {
    try {
      unmarshal(node, into);
    } catch (decodeAbort& abort) {
      // An abort becomes a return value here so that it does not unwind through the hook's code;
      // the hook may pass it on or handle it. Running out of memory is not caught and goes up to
      // decodeNode.
      return abort.err;
    }
    return {};
  };
  if (base::Error err = HooksOf(target.GetType())->unmarshal(target.Ptr(), decode)) abortDecode(err);
}

void Decoder::unmarshalTextInterface(const cfString& node, Ref target) {
  countBytes(node.text().size());
  if (base::Error err = target.GetType()->hooks.unmarshal_text(target.Ptr(), node.text())) abortDecode(err);
}

// Reads an untyped text by the kind of the target: "12" gives the integer 12 to an integer field
// and a date text fills a time, converted to UTC. Trailing characters or a wrong form end the
// decode with the parser's own error.
void Decoder::unmarshalLaxString(std::string_view text, Ref target) {
  Kind kind = target.GetKind();
  if (base::reflect::IsInt(kind)) {
    target.SetInt(mustParse(base::ParseInt(text, 10, 64)));
  } else if (base::reflect::IsUint(kind)) {
    target.SetUint(mustParse(base::ParseUint(text, 10, 64)));
  } else if (base::reflect::IsFloat(kind)) {
    target.SetFloat(mustParse(ParseFloat(text)));
  } else if (kind == Kind::kBool) {
    target.SetBool(mustParse(base::ParseBool(text)));
  } else if (kind == Kind::kTime) {
    base::Time t = mustParse(detail::ParseSpacedDate(text)).UTC();
    *reinterpret_cast<base::Time*>(static_cast<char*>(target.Ptr()) + target.GetType()->repr_offset) = t;
  } else {
    failMismatch(target.GetType(), "string");
  }
}

void Decoder::unmarshalArray(const cfArray& node, Ref target) {
  const Type* t = target.GetType();
  size_t count = node.values.size();
  if (t->kind == Kind::kList || t->kind == Kind::kBytes) {
    // Charged before the list grows, so a count beyond the limit is refused before its memory is
    // asked for.
    countBuilt(count * t->elem->size);
    // New elements go after those the list already holds: two present and three decoded fill
    // positions 2 to 4 and give a length of 5.
    size_t start = target.Len();
    target.Resize(start + count);
    for (size_t i = 0; i < count; ++i) unmarshal(node.values[i].get(), target.Index(start + i));
    return;
  }
  if (t->kind == Kind::kArray) {
    if (count > t->len) {
      abortDecode(base::Errorf("plist: attempted to unmarshal %d values into an array of size %d", count, t->len));
    }
    // A shorter document array is accepted: the elements past count are not touched.
    for (size_t i = 0; i < count; ++i) unmarshal(node.values[i].get(), target.Index(i));
    return;
  }
  failMismatch(t, "array");
}

void Decoder::unmarshalDictionary(const cfDictionary& node, Ref target) {
  const Type* t = target.GetType();
  switch (t->kind) {
    case Kind::kRecord: {
      countRecord();
      std::shared_ptr<const typeInfo> info = getTypeInfo(t);
      // Each field in declaration order takes the value of the last entry of
      // its key. A record's dictionary has few entries: they are looked
      // through; a long one is indexed first.
      const size_t n = node.keys.size();
      if (n <= kScannedEntries) {
        for (const fieldInfo& f : info->fields) {
          // Done for every field, even one whose key is missing from the dictionary, so embedded
          // records held by an absent reference are created either way.
          Ref field = f.value(target, true);
          // Walks backwards so that the first match is the last entry of that key, the one the
          // index below ends up with too.
          for (size_t i = n; i-- > 0;) {
            if (node.keys[i].text() != f.name) continue;
            unmarshal(node.values[i].get(), field);
            break;
          }
        }
        return;
      }
      std::unordered_map<std::string_view, const cfValue*> entries;
      entries.reserve(n);
      // A later entry of the same key overwrites the earlier one. The views point into the node's
      // keys, which root_ keeps alive.
      for (size_t i = 0; i < n; ++i) entries[node.keys[i]] = node.values[i].get();
      for (const fieldInfo& f : info->fields) {
        Ref field = f.value(target, true);
        auto it = entries.find(f.name);
        if (it != entries.end()) unmarshal(it->second, field);
      }
      return;
    }
    case Kind::kMap: {
      // Dictionary keys are texts: a map keyed by anything else cannot hold
      // them.
      if (t->key->kind != Kind::kString) failMismatch(t, "dictionary");
      countRecord();
      const bool untyped = t->elem->kind == Kind::kAny;
      for (size_t i = 0; i < node.keys.size(); ++i) {
        // Charged for each entry of the dictionary, so a repeated key is paid for twice even
        // though the map keeps one.
        countBuilt(kMapEntryCost + t->key->size + t->elem->size);
        countBytes(node.keys[i].text().size());
        if (untyped) {
          // An untyped element is built apart and moved in, as decoding
          // into one does: a copy would walk its whole subtree again.
          const cfValue* value = node.values[i].get();
          // valueInterface does not count the node it is given, so its caller does. A null is left
          // uncounted, just as in unmarshal.
          if (value != nullptr) countValue();
          Any elem = valueInterface(value);
          *static_cast<Any*>(target.MapInsert(node.keys[i]).Ptr()) = std::move(elem);
          continue;
        }
        // The element starts from zero and is copied in when complete: an entry already in the map
        // is replaced and not merged, and an element that fails leaves the map's entry as it was.
        Any elem = Any::Zero(t->elem);
        unmarshal(node.values[i].get(), elem.GetRef());
        t->elem->copy(target.MapInsert(node.keys[i]).Ptr(), elem.GetRef().Ptr());
      }
      return;
    }
    case Kind::kTime: return;  // a time has no fields to fill
    default: failMismatch(t, "dictionary");
  }
}

// Chooses the C++ type from the node alone. It charges the bytes of texts and data, while counting
// the node itself is the caller's part.
Any Decoder::valueInterface(const cfValue* node) {
  if (node == nullptr) return Any();
  switch (node->kind()) {
    case cfValue::Kind::kString: {
      std::string_view text = static_cast<const cfString&>(*node).text();
      countBytes(text.size());
      return std::string(text);
    }
    case cfValue::Kind::kNumber: {
      const auto& n = static_cast<const cfNumber&>(*node);
      // Signedness follows the document: -5 read from text comes out as int64_t and 5 as uint64_t,
      // so code that inspects the result must expect both.
      if (n.signed_) return static_cast<int64_t>(n.value);
      return n.value;
    }
    case cfValue::Kind::kReal: {
      const auto& r = static_cast<const cfReal&>(*node);
      if (r.wide) return r.value;
      // A real that was not stored wide is returned as a float, which keeps its width visible to
      // the caller.
      return static_cast<float>(r.value);
    }
    case cfValue::Kind::kBoolean: return static_cast<const cfBoolean&>(*node).value;
    case cfValue::Kind::kData: {
      std::string_view b = static_cast<const cfData&>(*node).bytes();
      countBytes(b.size());
      return std::vector<uint8_t>(b.begin(), b.end());
    }
    case cfValue::Kind::kDate: {
      const auto& date = static_cast<const cfDate&>(*node);
      if (date.unreadable) abortDecode(date.unreadable);
      return date.value;
    }
    case cfValue::Kind::kUID: return UID{static_cast<const cfUID&>(*node).value};
    case cfValue::Kind::kArray: return arrayInterface(static_cast<const cfArray&>(*node));
    case cfValue::Kind::kDictionary: return dictionaryInterface(static_cast<const cfDictionary&>(*node));
  }
  return Any();
}

Any Decoder::arrayInterface(const cfArray& node) {
  // Charged for the whole array before reserve asks for the memory; what lies inside the elements
  // is charged as they are built.
  countBuilt(kContainerCost + node.values.size() * sizeof(Any));
  std::vector<Any> out;
  out.reserve(node.values.size());
  for (const Node& v : node.values) {
    countValue();
    out.push_back(valueInterface(v.get()));
  }
  return out;
}

Any Decoder::dictionaryInterface(const cfDictionary& node) {
  countRecord();
  countBuilt(kContainerCost);
  std::map<std::string, Any> out;
  for (size_t i = 0; i < node.keys.size(); ++i) {
    countValue();
    countBuilt(kMapEntryCost + sizeof(std::string) + sizeof(Any));
    countBytes(node.keys[i].text().size());
    // The right side is evaluated before the left, so the value is complete before its key enters
    // the map. For a repeated key the last value stays.
    out[std::string(node.keys[i].text())] = valueInterface(node.values[i].get());
  }
  return out;
}

base::Error Deferred::Decode(Ref target) const {
  if (!target.IsValid()) return base::New("plist: cannot decode into a nil value");
  // A Deferred that was never filled leaves the target alone and reports success, just as a
  // missing key does.
  if (node_ == nullptr) return {};
  // An empty source that is not read: a Decoder needs one to be built, but decodeNode works on the
  // tree already parsed.
  base::io::BytesReader none("");
  Decoder dec(none);
  dec.lax = lax_;
  dec.Options = UnmarshalOptions{maxBytes_, maxRecords_};
  // node_ serves as root as well, because it owns the whole document; a Deferred found inside it
  // can keep the document in turn. The size passed is that of the full document, so the value and
  // expansion limits are as wide as in the first decode and start afresh on each call.
  return dec.decodeNode(node_, node_.get(), documentSize_, target);
}

// Decoding into an Any gives the untyped form of the value; from an unfilled Deferred it gives an
// empty Any.
base::Result<Any> Deferred::Value() const {
  Any out;
  QK_RETURN_IF_ERROR(Decode(Ref::Of(out)));
  return out;
}

QK_DEFINE_RECORD(Deferred)

}  // namespace common::plist
