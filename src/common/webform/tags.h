// Field tags, construction flags and the value interfaces through which
// record types take part in forms.
//
// A field's tag holds keyed texts (`webform:"unique ID,omitempty" default:"x"`).
// The form options are read from one key ("webform" unless SetTag chose
// another) and parsed by makeTags:
//
//   makeTags("unique ID,omitempty")  // {name: "unique ID", omitempty: ""}
//   makeTags("x, secure = new")      // {name: "x", secure: "new"}
//   makeTags(",omitempty")           // {omitempty: ""}: the declared name stays
//
// Options read by the encoder: name ("-" leaves the field out), omitempty,
// multiline, secure ("new" or "current"), multiple. The decoder reads only
// name. The key "default" of the same tag holds the field's default text.
#pragma once

#include <concepts>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"

namespace base::http {
class Reader;
}  // namespace base::http

namespace common::webform {

class FS;
class FormOptions;

// The parsed options of one tag text: option key to value.
using tags = std::map<std::string, std::string, std::less<>>;

// Parses a tag text (see the file comment). Never fails.
tags makeTags(std::string_view text);

// The options of field under the tag key.
tags fieldTags(const base::reflect::Field& field, std::string_view key);
// The form name of a field: the option name when present (even when empty),
// else the declared name.
std::string formName(const base::reflect::Field& field, const tags& options);
// Whether an option that is switched on by its bare key or "true" is on.
bool flagOption(const tags& options, std::string_view key);

// Construction flags of NewEncoder and NewDecoder.
enum class EncoderFlag : int {
  kWithOptionals = 1,
  kWithOptionalAddEmpty = 2,
  kDisableOmitEmpty = 3,
  kWithSelectElements = 4,
};

// Enumerations shown as selections: every text the type can take, in
// display order, and the current value's text.
template <class T>
concept EnumeratedStringer = requires(const T& v) {
  { v.AllStrings() } -> std::convertible_to<std::vector<std::string>>;
  { v.String() } -> std::convertible_to<std::string>;
};

// Values read from their text form; the decoder tries SetString before
// converting a text by kind.
template <class T>
concept Stringer = requires(T& v, std::string_view s) {
  { v.SetString(s) } -> std::same_as<base::Error>;
  { std::as_const(v).String() } -> std::convertible_to<std::string>;
};

// The same tests on a reflected type.
bool isEnumeratedStringer(const base::reflect::Type* t);
bool isStringer(const base::reflect::Type* t);

// The capability types. A field typed std::shared_ptr<FS> holds a read-only
// file system; one typed std::shared_ptr<base::io::Reader> a byte stream.
bool isFileSystemType(const base::reflect::Type* t);
bool isByteReaderType(const base::reflect::Type* t);

// A record type may choose the choices of its own fields. The encoder asks a
// zero value of the owning record type, so the answer depends on the type
// and the field only. A record type that offers this registers itself with
// RegisterEncoderOptions<T>() before the first encoding.
class EncoderOptions {
 public:
  virtual ~EncoderOptions() = default;
  virtual base::Result<FormOptions> FieldOptions(const base::Context& ctx, const base::reflect::Field& field) const = 0;
};

namespace detail {
using EncoderOptionsOf = const EncoderOptions* (*)(const void* value);
void registerEncoderOptions(const base::reflect::Type* t, EncoderOptionsOf cast);
}  // namespace detail

template <class T>
  requires std::derived_from<T, EncoderOptions>
void RegisterEncoderOptions() {
  detail::registerEncoderOptions(base::reflect::TypeOf<T>(), [](const void* v) -> const EncoderOptions* {
    return static_cast<const T*>(v);
  });
}

// The hook of a record type, or null; value is a value of type t.
const EncoderOptions* encoderOptionsOf(const base::reflect::Type* t, const void* value);
bool hasEncoderOptions(const base::reflect::Type* t);

}  // namespace common::webform
