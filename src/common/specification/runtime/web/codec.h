// The body codecs behind Unmarshal and Marshal (internal to this package).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/reflect/reflect.h"

namespace common::specification::runtime::web::codec {

// Decodes the first JSON value of body into record and gives what follows
// it. An empty body fails with the decoder's end-of-input error. Both
// decodes spend the request's budget (base/budget.h: what every decode of
// the request builds together, sized by its principal's room), or build up
// to base::kBudgetCap outside a request; their caller counts the body's
// records first (CountJSONRecords, CountPlistRecords) and refuses one of
// more than its records make.
base::Result<std::string_view> DecodeJSON(std::string_view body, base::reflect::Ref record);
// Decodes a property list of any form (XML, binary, text) into record.
base::Error DecodePlist(std::string_view body, base::reflect::Ref record);
// The records a body decodes into, counted on its text before decoding it:
// JSON objects and array items (an item that is an object counts once),
// nested ones included. Counting stops past limit (the result is then
// limit + 1). The JSON count reads only the text's structure, so it also
// counts what follows the first value; a property list that does not read
// fails with its reader's error.
uint64_t CountJSONRecords(std::string_view body, uint64_t limit);
base::Result<uint64_t> CountPlistRecords(std::string_view body, uint64_t limit);
// Compact JSON followed by a newline, handed to write from the encoder's
// buffer (nothing when encoding fails; write's error unchanged).
base::Error EncodeJSONTo(base::reflect::Ref value, const std::function<base::Error(std::string_view)>& write);
// An XML property list without indentation.
base::Result<std::string> EncodePlistXML(base::reflect::Ref value);

}  // namespace common::specification::runtime::web::codec
