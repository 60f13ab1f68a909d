// Conversion of what was submitted under a key into a value of the field's
// type.
#include <cstdint>

#include "base/format.h"
#include "base/log.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "common/structure/structure.h"
#include "common/webform/decode_internal.h"
#include "common/webform/decoder.h"
#include "common/webform/files.h"

namespace common::webform {

using base::reflect::Any;
using base::reflect::Kind;
using base::reflect::Ref;
using base::reflect::Type;

namespace {

// Null for an uploaded file, so callers use the result both as the test and as the text.
const std::string* textOf(const Entry& e) { return std::get_if<std::string>(&e); }

// An entry as messages show it: a text, or an uploaded file's name.
std::string entryText(const Entry& e) {
  if (const auto* s = textOf(e)) return *s;
  const auto& fh = std::get<std::shared_ptr<const base::http::FileHeader>>(e);
  // The shared pointer itself may be null; such an entry shows as an empty name.
  return fh ? fh->filename : std::string();
}

// The layouts of a point in time, tried in order: the browser's local date
// and time, then RFC 3339 without and with fractional seconds.
constexpr std::string_view kTimeLayouts[] = {"2006-01-02T15:04", base::kRFC3339, base::kRFC3339Nano};

// The date forms of HTTP headers.
bool isHTTPDate(std::string_view s) {
  for (auto layout : {std::string_view("Mon, 02 Jan 2006 15:04:05 GMT"), base::kRFC850, base::kANSIC}) {
    if (base::Parse(layout, s)) return true;
  }
  return false;
}

// A floating-point field takes decimal notation only (sign, digits, point,
// exponent): a hexadecimal float, digit separators and the words for
// infinity and not-a-number are refused as malformed.
base::Result<double> parseDecimalFloat(std::string_view s) {
  // Filters by character only, so "1e5" passes while "0x1p4", "1_000" and "inf" do not. Sequences
  // such as "--" or an empty text get through and are left to base::ParseFloat.
  if (s.find_first_not_of("0123456789+-.eE") != std::string_view::npos) {
    return std::unexpected(base::MakeError<base::NumError>("ParseFloat", std::string(s), base::ErrSyntax));
  }
  return base::ParseFloat(s, 64);
}

// The value of a text by the kind of t; an empty Any and the cause when it
// does not convert; nullopt when the kind takes no text.
struct byKind {
  Any value;
  base::Error err;
  // Tells two empty results apart: true with no value means the text was malformed, false means
  // the caller must go on to the kinds that are built from entries.
  bool handled = true;
};

byKind textByKind(const std::string& s, const Type* t) {
  Kind k = t->kind;
  if (k == Kind::kTime) {
    // A date in an HTTP header form gives no value and no cause; the caller then records the entry
    // as invalid with an empty error.
    if (isHTTPDate(s)) return {Any(), {}};
    base::Error last;
    for (auto layout : kTimeLayouts) {
      auto parsed = base::ParseWritable(layout, s);
      if (parsed) return {Any(*parsed), {}};
      // Only the error of the last layout survives, so a text that fits none is reported against
      // the fractional-seconds form.
      last = parsed.error();
    }
    return {Any(), last};
  }
  if (k == Kind::kBool) {
    // Case and surrounding blanks are forgiven for booleans only; the numeric branches below pass
    // the text on as submitted. The error carries this normalised text.
    const std::string lower = base::ToLowerASCII(base::TrimSpace(s));
    std::string_view v = lower;
    if (v == "1" || v == "t" || v == "true") return {Any(true), {}};
    if (v == "0" || v == "f" || v == "false") return {Any(false), {}};
    return {Any(), base::MakeError<base::NumError>("ParseBool", std::string(v), base::ErrSyntax)};
  }
  if (base::reflect::IsInt(k)) {
    // Parsed at 64 bits whatever the width of t, so the value returned need not have the type t
    // itself. Storing it through Set does the conversion.
    auto n = base::ParseInt(s, 10, 64);
    return n ? byKind{Any(*n), {}} : byKind{Any(), n.error()};
  }
  if (base::reflect::IsUint(k)) {
    auto n = base::ParseUint(s, 10, 64);
    return n ? byKind{Any(*n), {}} : byKind{Any(), n.error()};
  }
  if (base::reflect::IsFloat(k)) {
    auto n = parseDecimalFloat(s);
    return n ? byKind{Any(*n), {}} : byKind{Any(), n.error()};
  }
  if (k == Kind::kString) return {Any(s), {}};
  return {Any(), {}, false};
}

}  // namespace

base::Result<Any> valueUsingStringerInterface(std::string_view text, const Type* t) {
  return structure::DefaultValueUsingStringerInterface(text, t);
}

// The raw content behind an entry: a text is its own bytes, while an uploaded file is opened and
// read whole into memory.
base::Result<std::string> readBytes(const Entry& entry) {
  if (const auto* s = textOf(entry)) return *s;
  const auto& fh = std::get<std::shared_ptr<const base::http::FileHeader>>(entry);
  if (!fh) return std::unexpected(base::Errorf("unsupported type for reading bytes: %s", "<nil>"));
  auto f = fh->Open();
  if (!f) return std::unexpected(base::Errorf("file value for %s: %w", "*http.FileHeader", f.error()));
  return base::io::ReadAll(**f);
}

// Notes a bad entry without ending the decoding. Callers pair it with an empty Any, whereas a
// returned error stops the conversion.
void decoderState::recordInvalid(const std::string& key, const Entry& value, int64_t index, base::Error err) {
  extras.addInvalidValue(key, value, index, std::move(err));
}

// Converts the entries under one key to type t, recursing for references and elements. The text
// hook is tried first, then references, then parsing by kind, then the kinds built from entries.
// Malformed text is recorded and gives an empty Any; unsupported types and failed reads return an
// error. The parameter base is the position of entries[0] among the values of the key, so that
// recorded indexes stay right inside recursive calls.
base::Result<Any> decoderState::makeValueOfTypeWith(const std::string& key, const std::vector<Entry>& entries,
                                                    int64_t base, const Type* t) {
  if (entries.empty()) return std::unexpected(base::Errorf("can not set with empty values"));
  const Entry& last = entries.back();
  // A type that takes one value uses the last entry. Three entries with base 0 give index 2; a
  // single entry passed down with base 2 gives 1 - 1 + 2 = 2 as well.
  const int64_t lastIndex = static_cast<int64_t>(entries.size()) - 1 + base;
  const std::string* text = textOf(last);

  if (text) {
    auto v = valueUsingStringerInterface(*text, t);
    if (v && v->HasValue()) return std::move(*v);
    // A refused text is recorded but does not return; the steps below still run for the same
    // entry.
    if (!v) recordInvalid(key, last, lastIndex, v.error());
  }

  if (t->kind == Kind::kOptional || t->kind == Kind::kPointer) {
    // Passes all entries on, not just the last, so that an optional list still receives each of
    // them.
    Any inner = QK_TRY(makeValueOfTypeWith(key, entries, base, t->elem));
    // Returns an empty Any instead of an empty optional, so the caller can tell "nothing
    // converted" from a value.
    if (!inner.HasValue()) return Any();
    if (!base::reflect::ConvertibleTo(inner.GetType(), t->elem)) {
      recordInvalid(key, last, lastIndex, {});
      return Any();
    }
    Any out = Any::Zero(t);
    // The inner value may be wider than the element type, as with an int64_t for an optional
    // int8_t, so it is set with conversion into a freshly emplaced element.
    QK_RETURN_IF_ERROR(out.GetRef().Emplace().Set(inner.GetRef()));
    return out;
  }

  if (text) {
    byKind r = textByKind(*text, t);
    if (r.handled) {
      // The kind was recognised but the text was malformed: the entry is recorded, and the empty
      // Any goes back as a success.
      if (!r.value.HasValue()) recordInvalid(key, last, lastIndex, r.err);
      return std::move(r.value);
    }
  }

  switch (t->kind) {
    case Kind::kArray: {
      // All entries are converted before the capacity is checked, so an error in a surplus entry
      // still fails the whole array.
      auto elems = QK_TRY(makeElementsOfTypeWith(key, entries, base, t->elem));
      Any out = Any::Zero(t);
      Ref arr = out.GetRef();
      for (size_t i = 0; i < elems.size(); ++i) {
        // Surplus entries are recorded one by one and dropped. With length 2 and three entries,
        // the third is recorded at index 2 + base and the first two are kept.
        if (i >= t->len) {
          recordInvalid(key, entries[i], static_cast<int64_t>(i) + base,
                        base::Errorf("value %d exceeds array capacity of %d", i, t->len));
          continue;
        }
        if (elems[i].HasValue()) QK_RETURN_IF_ERROR(arr.Index(i).Set(elems[i].GetRef()));
      }
      return out;
    }
    case Kind::kInterface:
    case Kind::kAny:
      if (isFileSystemType(t)) return makeFileSystem(entries);
      if (isByteReaderType(t)) {
        std::string bytes = QK_TRY(readBytes(last));
        // Wrapped as a shared_ptr to the interface, so that the Any carries that type and not the
        // concrete reader.
        return Any(std::shared_ptr<base::io::Reader>(std::make_shared<base::io::StringReader>(std::move(bytes))));
      }
      return std::unexpected(base::Errorf("unsupported interface value type: %q", t->name));
    case Kind::kBytes: {
      std::string bytes = QK_TRY(readBytes(last));
      Any out = Any::Zero(t);
      out.GetRef().SetString(bytes);
      return out;
    }
    case Kind::kList: {
      Any out = Any::Zero(t);
      // A single empty text gives an empty list, not a list of one element. Two empty texts do
      // reach the element conversion.
      if (entries.size() == 1 && text && text->empty()) return out;
      auto elems = QK_TRY(makeElementsOfTypeWith(key, entries, base, t->elem));
      Ref list = out.GetRef();
      // The list needs its full length before elements are set by index.
      list.Resize(elems.size());
      for (size_t i = 0; i < elems.size(); ++i) {
        // An element that did not convert stays zero, so that the others
        // keep their positions.
        if (elems[i].HasValue()) QK_RETURN_IF_ERROR(list.Index(i).Set(elems[i].GetRef()));
      }
      return out;
    }
    default:
      // Also reached when a file is sent to a scalar field, because parsing by kind runs only for
      // text entries.
      return std::unexpected(
          base::Errorf("unsupported value type: %q (%s)", base::reflect::KindName(t->kind), t->name));
  }
}

// Converts each entry on its own and returns exactly one Any per entry, empty where the text was
// malformed. Callers index entries and results in parallel and rely on the equal length.
base::Result<std::vector<Any>> decoderState::makeElementsOfTypeWith(const std::string& key,
                                                                    const std::vector<Entry>& entries, int64_t base,
                                                                    const Type* t) {
  std::vector<Any> out;
  out.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // A one-entry list makes this entry the last one in the nested call, and base + i becomes its
    // recorded index.
    auto v = makeValueOfTypeWith(key, {entries[i]}, base + static_cast<int64_t>(i), t);
    // The position in the message counts within this call's entries and leaves out base, unlike
    // the recorded indexes.
    if (!v) return std::unexpected(base::Errorf("value[%d] %q: %w", i, entryText(entries[i]), v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// Gathers uploaded files and files referred to by text into one file system, added in the order
// submitted. The first entry that cannot be resolved fails the whole field.
base::Result<Any> decoderState::makeFileSystem(const std::vector<Entry>& entries) {
  base::LogPrintf("files: %d", entries.size());
  auto fsys = std::make_shared<orderedFS>();
  for (const auto& e : entries) {
    if (const auto* s = textOf(e)) {
      // An empty text, or any text when no reader is configured, adds nothing; if no entry adds a
      // file, the result is an empty file system and not an error.
      if (s->empty() || !dec.fileReaderWriter) continue;
      auto f = dec.fileReaderWriter->ReadFile(ctx, *s);
      if (!f) {
        return std::unexpected(base::Errorf(
            "filereader: %w (hint: ensure <form method=post enctype=\"multipart/form-data\" …)", f.error()));
      }
      // The reader can succeed and still give a null file, which is reported as an unknown
      // reference before it could be added.
      if (!*f) return std::unexpected(base::Errorf("filereader: unknown reference: %q", *s));
      fsys->addFile(std::move(*f));
      continue;
    }
    const auto& fh = std::get<std::shared_ptr<const base::http::FileHeader>>(e);
    if (!fh) return std::unexpected(base::Errorf("unsupported value type for fs.FS: %q", "<nil>"));
    fsys->addFileHeader(fh);
  }
  // Converted to a pointer to FS first, so that the Any holds the interface type and not
  // orderedFS.
  return Any(std::shared_ptr<FS>(std::move(fsys)));
}

}  // namespace common::webform
