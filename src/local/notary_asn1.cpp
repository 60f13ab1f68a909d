/*
 * Builds DER elements by appending to one byte buffer. The variable-length forms, except the
 * object identifier, go through embed and appendLength, where the size limit is enforced. Wrapping
 * the whole buffer uses a second writer, so the original bytes stay intact until the result is
 * complete.
 */
#include "local/notary_asn1.h"

#include "local/error.h"

namespace local {

void KIVOQKLNotaryASN1::appendInt8(uint8_t value) { data_.insert(data_.end(), {0x02, 0x01, value}); }

void KIVOQKLNotaryASN1::appendNull() { data_.insert(data_.end(), {0x05, 0x00}); }

void KIVOQKLNotaryASN1::appendEmptyTag(uint8_t tag) { data_.insert(data_.end(), {tag, 0x00}); }

void KIVOQKLNotaryASN1::appendObjectIdentifier(std::span<const uint8_t> identifier) {
  data_.push_back(0x06);
  // A single length byte works only below 128, because a set top bit announces the long form.
  data_.push_back(static_cast<uint8_t>(identifier.size()));
  data_.insert(data_.end(), identifier.begin(), identifier.end());
}

base::Error KIVOQKLNotaryASN1::appendLength(size_t length) {
  // Checked before any byte is written. Below it, 200 becomes 81 C8 and 300 becomes 82 01 2C.
  if (length > kMaxLength) return MakeError(NSPOSIXErrorDomain, -25302);
  if (length < 128) {
    data_.push_back(static_cast<uint8_t>(length));
  } else if (length < 256) {
    data_.insert(data_.end(), {0x81, static_cast<uint8_t>(length)});
  } else {
    data_.insert(data_.end(), {0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xff)});
  }
  return {};
}

// The content must not be a view of this writer's own data_, since push_back may move the buffer.
base::Error KIVOQKLNotaryASN1::embed(std::span<const uint8_t> content, uint8_t tag) {
  data_.push_back(tag);
  QK_RETURN_IF_ERROR(appendLength(content.size()));
  data_.insert(data_.end(), content.begin(), content.end());
  return {};
}

base::Error KIVOQKLNotaryASN1::appendBitString(std::span<const uint8_t> bytes) {
  Bytes content;
  content.reserve(bytes.size() + 1);
  // This byte is the count of unused bits and belongs to the length: three bytes give 03 04 00 and
  // then the three.
  content.push_back(0x00);
  content.insert(content.end(), bytes.begin(), bytes.end());
  return embed(content, 0x03);
}

base::Error KIVOQKLNotaryASN1::appendSequence(std::span<const uint8_t> bytes) { return embed(bytes, 0x30); }

base::Result<KIVOQKLNotaryASN1::Bytes> KIVOQKLNotaryASN1::asSequenceWithError() const {
  KIVOQKLNotaryASN1 outer;
  QK_RETURN_IF_ERROR(outer.appendSequence(data_));
  return std::move(outer.data_);
}

base::Error KIVOQKLNotaryASN1::finaliseAsSequence() {
  data_ = QK_TRY(asSequenceWithError());
  return {};
}

}  // namespace local
