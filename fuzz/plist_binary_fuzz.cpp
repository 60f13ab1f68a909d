// Feeds any input to the binary property-list reader; what it reads must
// write and read back, and from the second writing on the bytes no longer
// change (the first may still mend text, which can reorder sorted keys).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "common/plist/binary.h"
#include "common/plist/value.h"

namespace {
using namespace common::plist;

// Writes what doc reads as: null when a writer refuses it for a date that
// no other form can hold (the reader keeps such a date as a value that
// fails whoever reads or writes it, so that the rest of a state file still
// restores); any other refusal aborts.
std::shared_ptr<const std::string> Write(const Node& node) {
  base::io::StringWriter w;
  if (base::Error err = bplistGenerator(w).generateDocument(node)) {
    if (base::As<plistParseError>(err) != nullptr) return nullptr;
    std::abort();
  }
  return std::make_shared<const std::string>(w.Take());
}

// The same, for what a writer wrote: it must write again.
std::shared_ptr<const std::string> Rewrite(const Node& node) {
  auto doc = Write(node);
  if (!doc) std::abort();
  return doc;
}

Node Reread(std::shared_ptr<const std::string> doc) {
  auto again = bplistParser(std::move(doc)).parseDocument();
  if (!again) std::abort();
  return *again;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  auto node = bplistParser(doc).parseDocument();
  if (!node) return 0;
  auto first = Write(*node);
  if (!first) return 0;
  auto second = Rewrite(Reread(first));
  if (*Rewrite(Reread(second)) != *second) std::abort();
  return 0;
}
