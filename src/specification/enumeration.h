// What every enumeration of the model shares.
//
// An enumeration value is a 64-bit code; codes 1 to N stand for the texts of
// the enumeration's table, anything else (0 = unset) has no text. The text is
// the only form a value takes outside the process. Generated enumerations
// (specification/enumerations.h) hold one table each and call these
// functions; nothing here knows a particular enumeration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "common/plist/hooks.h"

namespace specification {

// One enumeration's table: texts[k - 1] is the text of code k; an empty entry
// is a code without text (a gap in the table).
struct EnumerationTable {
  std::string_view package;  // Go-style package of the printed type name
  std::string_view name;     // without package: "ActionType"
  const std::string* texts;
  size_t count;
};

namespace detail {

// The code's text, the shared entry itself. A code without text gives the
// empty text and writes the debug entry "unimplemented enum" (value, type).
const std::string& EnumerationString(const EnumerationTable& table, int64_t code);
// Sets code from an exactly equal text; otherwise "unknown enumeration: %T /
// %q" and code is kept. Allocates nothing on success.
base::Error EnumerationSetString(const EnumerationTable& table, int64_t& code, std::string_view text);
// A fresh list of the texts in code order (codes without text left out).
std::vector<std::string> EnumerationAllStrings(const EnumerationTable& table);
// Decodes a property-list string through decode, then sets code from it.
base::Error EnumerationUnmarshalPlist(const EnumerationTable& table, int64_t& code,
                                      const common::plist::DecodeFunc& decode);

}  // namespace detail
}  // namespace specification
