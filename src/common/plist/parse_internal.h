// Reading a document into its tree, whatever its form (internal to this
// package).
#pragma once

#include "base/error.h"
#include "base/io/io.h"
#include "common/plist/value.h"

namespace common::plist::detail {

// The tree of the document at the source's start and the form it was found
// in: binary by its signature, else XML, else text when the bytes do not
// even begin as XML. A binary document's shared texts may expand to
// textBytes (bplistParser::allowTextBytes).
struct ParsedDocument {
  base::Result<Node> root;
  Format format = Format::kInvalid;
};
ParsedDocument ParseDocument(base::io::ReadSeeker& source, uint64_t textBytes = 0);

// The records of the document at the source's start (CountRecords), counted
// as it is read: a read stops once they pass limit, giving limit + 1, so that
// a small document of a million empty collections builds a tree of no more
// than limit of them. Fails as ParseDocument does.
base::Result<uint64_t> CountDocumentRecords(base::io::ReadSeeker& source, uint64_t limit);
// The records of a tree, a node shared by many parents counted at each, at
// most limit + 1.
uint64_t CountTree(const cfValue* root, uint64_t limit);

}  // namespace common::plist::detail
