// The annotation identifier of generated operation records.
//
// Every generated input and output record of a model operation carries a
// field AnnotationIdentifier of this type. The value carries nothing; the
// field's `annotation` tag names the operation and the record's role:
//
//   Identifier AnnotationIdentifier;   // annotation:"classic.editorcancelprompt,parameter"
//
// A generated record may instead name the same text in a constant,
//
//   static constexpr std::string_view AnnotationIdentifier = "classic.itemssetname,parameter";
//
// which its reflection then carries (IdentifierOf), wherever the record's
// reflection is built with this header seen (the generated route headers
// include it).
//
// Ordinary record fields carry a one-word `annotation` tag, the field's JSON
// key in lower case ("promptid"). ParseTag reads either form: a first part,
// optionally "," and a second; white space around each part is ignored and
// parts after the second are dropped.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/reflect/reflect.h"

namespace common::specification::runtime::annotation {

// The two parts of an annotation tag text, trimmed.
std::pair<std::string, std::string> ParseTag(std::string_view text);

class Identifier {
 public:
  std::string text;

  std::pair<std::string, std::string> ParseTag() const { return annotation::ParseTag(text); }
  // Empty: an encoder that asks an identifier for its text writes nothing.
  base::Result<std::string> MarshalText() const { return std::string(); }
  base::Result<std::string> MarshalBinary() const { return std::string(); }
};
QK_NAMED(Identifier, text)

// The text a record type names by its constant AnnotationIdentifier.
struct IdentifierHooks {
  std::string_view text;
};
inline constexpr base::reflect::CodecKey kIdentifierHooks{"annotation identifier"};
// The annotation identifier's text of a record type by its constant; empty
// when the type names none.
inline std::string_view IdentifierOf(const base::reflect::Type* t) {
  const void* hooks = t ? t->CodecHooks(kIdentifierHooks) : nullptr;
  return hooks ? static_cast<const IdentifierHooks*>(hooks)->text : std::string_view();
}

namespace detail {
template <class T>
concept NamesIdentifier = requires {
  { T::AnnotationIdentifier } -> std::convertible_to<std::string_view>;
};
template <class T>
inline constexpr IdentifierHooks kIdentifierOf{T::AnnotationIdentifier};
}  // namespace detail

}  // namespace common::specification::runtime::annotation

// Annotation identifiers find their constant at slot 3.
template <class T>
struct base::reflect::HookFinder<T, 3> {
  static void Find(Type& t) {
    namespace annotation = ::common::specification::runtime::annotation;
    if constexpr (annotation::detail::NamesIdentifier<T>) {
      t.SetCodecHooks(annotation::kIdentifierHooks, &annotation::detail::kIdentifierOf<T>);
    }
  }
};
