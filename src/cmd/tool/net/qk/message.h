// The framed protocol's unit: one message, carried as a binary property
// list behind a 17-byte big-endian header, in both directions:
//
//   offset 0  4 bytes  Signature    0x7D5
//          4  1 byte   Version      1
//          5  4 bytes  HeaderSize   17
//          9  8 bytes  MessageSize  the body's length
//
// A reader takes the body from HeaderSize on (a longer header's extra
// bytes are skipped) and does not look at Signature or Version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/reflect/reflect.h"

namespace cmd::tool::net::qk {

inline constexpr uint32_t kSignature = 0x7D5;
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kHeaderSize = 17;  // the packed size of the four fields

struct Message {
  // Given by the sender, from 1 upward on each connection; a reply carries
  // the identifier of the message it answers.
  int64_t ID = 0;
  // A dictionary with text keys: a request's "request" and "parameters", a
  // reply's "status", "response" and "detail". Decoded integers are
  // unsigned 64-bit unless the list stores them signed.
  base::reflect::Any Contents;
  bool Reply = false;

  // The whole frame, header and binary body. A message without contents
  // cannot be encoded.
  base::Result<std::string> Bytes() const;
};
QK_RECORD(Message, QK_FIELD(ID, "json:\"id\" plist:\"id\""), QK_FIELD(Contents, "json:\"contents\" plist:\"contents\""),
          QK_FIELD(Reply, "json:\"reply\" plist:\"reply\""))

// The total length of the frame whose header starts b: HeaderSize plus
// MessageSize (at least 17 bytes are needed).
base::Result<uint64_t> MessageSize(std::string_view b);
// Decodes one whole frame; the body may be in any property-list form.
base::Result<Message> NewMessageBytes(std::string_view b);

}  // namespace cmd::tool::net::qk
