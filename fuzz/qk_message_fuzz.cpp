// One frame of the tool's framed protocol as the client reads it off the
// connection: the header's two sizes say how much of the input is the
// frame. A frame decodes or fails cleanly; a message that decodes and has
// contents encodes, and what it wrote reads back as the same message. Its
// bytes are compared from the second writing on: the first writes a text
// that is not UTF-8 with U+FFFD in place of the bad bytes, which may move
// a key within its dictionary.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/tool/net/qk/message.h"

namespace qk = cmd::tool::net::qk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto total = qk::MessageSize(input);
  if (!total || *total < qk::kHeaderSize || *total > input.size()) return 0;
  auto m = qk::NewMessageBytes(input.substr(0, *total));
  if (!m || !m->Contents.HasValue()) return 0;
  auto frame = m->Bytes();
  if (!frame) return 0;  // a value the binary form cannot hold
  auto size2 = qk::MessageSize(*frame);
  auto back = qk::NewMessageBytes(*frame);
  if (!size2 || *size2 != frame->size() || !back) __builtin_trap();
  if (back->ID != m->ID || back->Reply != m->Reply) __builtin_trap();
  auto again = back->Bytes();
  if (!again) __builtin_trap();
  auto third = qk::NewMessageBytes(*again);
  if (!third) __builtin_trap();
  auto last = third->Bytes();
  if (!last || *last != *again) __builtin_trap();
  return 0;
}
