// The annotation identifier of generated operation records.
//
// Every generated input and output record of a model operation carries a
// field AnnotationIdentifier of this type. The value carries nothing; the
// field's `annotation` tag names the operation and the record's role:
//
//   Identifier AnnotationIdentifier;   // annotation:"classic.editorcancelprompt,parameter"
//
// Ordinary record fields carry a one-word `annotation` tag, the field's JSON
// key in lower case ("promptid"). ParseTag reads either form: a first part,
// optionally "," and a second; white space around each part is ignored and
// parts after the second are dropped.
#pragma once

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

}  // namespace common::specification::runtime::annotation
