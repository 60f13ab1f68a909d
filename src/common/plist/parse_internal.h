// Reading a document into its tree, whatever its form (internal to this
// package).
#pragma once

#include "base/error.h"
#include "base/io/io.h"
#include "common/plist/value.h"

namespace common::plist::detail {

// The tree of the document at the source's start and the form it was found
// in: binary by its signature, else XML, else text when the bytes do not
// even begin as XML.
struct ParsedDocument {
  base::Result<Node> root;
  Format format = Format::kInvalid;
};
ParsedDocument ParseDocument(base::io::ReadSeeker& source);

}  // namespace common::plist::detail
