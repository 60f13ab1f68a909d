// How many values that need memory of their own a document decodes into,
// counted before decoding it, so that a reader can refuse a small document
// that would become a large tree of records.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace common::plist {

// The dictionaries of the document at data and the items of its arrays
// (an item that is a dictionary counts once), nested ones included;
// counting stops once the count passes limit (the result is then limit + 1),
// and so does the reading: what counting builds is bounded by the limit, not
// by the document (a binary document's tree is not built at all). A value a
// binary document refers to from several places counts at every place (the
// binary reader bounds how far such references expand). Fails as Unmarshal
// does when data is no property list; a binary document is checked only as
// far as its collections.
base::Result<uint64_t> CountRecords(std::string_view data, uint64_t limit);

}  // namespace common::plist
