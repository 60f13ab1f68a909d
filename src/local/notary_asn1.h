// A minimal DER writer: the few elements of a certificate request, each
// appended at the end of one byte buffer. Nesting is built in a second
// writer whose bytes become the content of the outer element:
//
//   KIVOQKLNotaryASN1 info;
//   info.appendInt8(0);
//   QK_RETURN_IF_ERROR(info.appendSequence({}));
//   QK_RETURN_IF_ERROR(info.finaliseAsSequence());   // 30 05 02 01 00 30 00
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace local {

class KIVOQKLNotaryASN1 {
 public:
  using Bytes = std::vector<uint8_t>;

  // Elements longer than this are refused (POSIX -25302): two length
  // bytes, the top bit clear.
  static constexpr size_t kMaxLength = 32767;

  // appendInt8:  02 01 and the byte, as it is (128 to 255 read negative).
  void appendInt8(uint8_t value);
  // appendNull:  05 00.
  void appendNull();
  // appendEmptyTag:  the tag and 00.
  void appendEmptyTag(uint8_t tag);
  // appendObjectIdentifier:length:  06, the count, the encoded identifier
  // (fewer than 128 bytes).
  void appendObjectIdentifier(std::span<const uint8_t> identifier);
  // appendLength:  one byte up to 127, 81 nn up to 255, 82 nn nn up to
  // 32767; nothing and an error above.
  base::Error appendLength(size_t length);
  // embed:within:  the tag, the content's length, the content; when the
  // length fails, the tag stays and nothing follows it.
  base::Error embed(std::span<const uint8_t> content, uint8_t tag);
  // appendBitString:  a BIT STRING without unused bits: 03, length, 00,
  // the bytes.
  base::Error appendBitString(std::span<const uint8_t> bytes);
  // appendSequence:  30, length, the bytes.
  base::Error appendSequence(std::span<const uint8_t> bytes);
  // asSequenceWithError:  this writer's bytes as a SEQUENCE, in a new
  // buffer.
  base::Result<Bytes> asSequenceWithError() const;
  // finaliseAsSequence:  the buffer replaced by its SEQUENCE form;
  // unchanged on error.
  base::Error finaliseAsSequence();

  const Bytes& data() const { return data_; }

 private:
  Bytes data_;
};

}  // namespace local
