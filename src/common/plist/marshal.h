// Encoding program values as property lists.
//
// Any reflected value (records declared with QK_RECORD, lists, arrays, maps
// with text keys, scalars, texts, byte lists, times, UIDs, optional values and
// any-values) is written in one of the forms (a map keyed by anything but
// text fails with unknownTypeError, even when it is empty). The text forms
// are written from the value's tree (marshal.cpp); the binary and XML forms
// straight from the value by walkers that write the tree's bytes
// (binary_walker.cpp, xml_walker.cpp), the tree taking over where a walker
// gives up:
//
//   auto bytes = common::plist::Marshal(event, common::plist::Format::kBinary);
//   auto xml = common::plist::MarshalIndent(event, common::plist::Format::kXML, "\t");
//
// A record's dictionary holds its public fields keyed by their `plist` tag
// (`plist:"unique ID,omitempty"`; "-" leaves a field out; without a key the
// field's name is used); the fields of embedded records count as the outer
// record's own, a shallower field hiding a deeper one of the same key.
//
// A type chooses its own encoding with
//   base::Result<base::reflect::Any> MarshalPlist() const;   (the value to write instead)
// or, failing that, with a text form
//   base::Result<std::string> MarshalText() const;
#pragma once

#include <cstdint>
#include <deque>
#include <memory_resource>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/plist/hooks.h"
#include "common/plist/io.h"
#include "common/plist/value.h"

namespace common::plist {

// A keyed-archive object reference; encodes as (and decodes from) a UID node.
struct UID {
  uint64_t value = 0;
  friend bool operator==(UID, UID) = default;
};
QK_NAMED(UID, value)

// Writes property-list documents to a sink, one per Encode.
class Encoder {
 public:
  Encoder(base::io::Writer& sink, Format format) : sink_(&sink), format_(format) {}

  // The indentation unit of the XML and text forms (empty: none).
  void Indent(std::string indent) { indent_ = std::move(indent); }
  // The XML form's dates with their fraction of a second, in their own
  // offset (RFC 3339 as the XML reader reads it), so that a document read
  // back holds every date as it was: by default a date is written in UTC
  // without its fraction, as every reader of the form expects. The other
  // forms write their dates as ever (the binary reader keeps whole seconds
  // alone).
  void ExactDates(bool exact) { exactDates_ = exact; }

  // Writes one complete document for v. Nothing is written when v cannot be
  // encoded; a failure of the sink ends the document where it occurred.
  base::Error Encode(base::reflect::Ref v);
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, base::reflect::Ref>)
  base::Error Encode(const T& v) {
    return Encode(base::reflect::Ref::Of(v));
  }

 private:
  Node marshal(base::reflect::Ref v);
  Node marshalStruct(base::reflect::Ref v);
  Node marshalPlistInterface(base::reflect::Ref v);
  Node marshalTextInterface(base::reflect::Ref v);
  Node marshalTime(base::reflect::Ref v);
  Node marshalList(base::reflect::Ref v);
  Node marshalMap(base::reflect::Ref v);

  template <class T, class... Args>
  std::shared_ptr<T> make(Args&&... args);

  base::io::Writer* sink_;
  Format format_;
  std::string indent_;
  bool exactDates_ = false;
  int depth_ = 0;
  std::pmr::memory_resource* arena_ = nullptr;  // the nodes of the tree being encoded
  std::deque<base::reflect::Any> keep_;         // values the tree views that the caller does not hold
  std::vector<Node> fieldNodes_;                // the fields of the records being encoded
};

// An encoder of the given form with no indentation.
Encoder NewEncoderForFormat(base::io::Writer& sink, Format format);
// An encoder of the binary form.
Encoder NewBinaryEncoder(base::io::Writer& sink);

// The document for v in the given form, with each nesting level of the XML
// and text forms indented by indent.
base::Result<std::string> MarshalIndent(base::reflect::Ref v, Format format, std::string_view indent);
base::Result<std::string> Marshal(base::reflect::Ref v, Format format);

template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, base::reflect::Ref>)
base::Result<std::string> MarshalIndent(const T& v, Format format, std::string_view indent) {
  return MarshalIndent(base::reflect::Ref::Of(v), format, indent);
}
template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, base::reflect::Ref>)
base::Result<std::string> Marshal(const T& v, Format format) {
  return MarshalIndent(base::reflect::Ref::Of(v), format, "");
}

}  // namespace common::plist
