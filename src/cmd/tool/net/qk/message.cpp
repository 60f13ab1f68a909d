#include "cmd/tool/net/qk/message.h"

#include "base/log.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "internal/safecast/safecast.h"

namespace cmd::tool::net::qk {

QK_DEFINE_RECORD(Message)

namespace {

struct header {
  uint32_t Signature = 0;
  uint8_t Version = 0;
  uint32_t HeaderSize = 0;
  uint64_t MessageSize = 0;
};

template <class T>
T readBig(std::string_view b, size_t at) {
  T v = 0;
  for (size_t i = 0; i < sizeof(T); i++) v = static_cast<T>((v << 8) | static_cast<uint8_t>(b[at + i]));
  return v;
}

template <class T>
void writeBig(std::string& out, T v) {
  for (size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<char>(static_cast<uint8_t>(v >> (8 * i))));
}

base::Result<header> readHeader(std::string_view b) {
  if (b.size() < kHeaderSize) return std::unexpected(base::New("short header"));
  return header{readBig<uint32_t>(b, 0), readBig<uint8_t>(b, 4), readBig<uint32_t>(b, 5), readBig<uint64_t>(b, 9)};
}

}  // namespace

base::Result<std::string> Message::Bytes() const {
  // The encoder leaves an absent value out; the protocol always writes all
  // three keys, so a message without contents is no message.
  if (!Contents.HasValue()) return std::unexpected(base::Errorf("message encoding: %s", "no contents"));
  auto body = common::plist::Marshal(*this, common::plist::Format::kBinary);
  if (!body) {
    base::LogPrint(body.error().Message());
    return std::unexpected(body.error());
  }
  auto headerSize = QK_TRY(internal::safecast::Cast<uint32_t>(kHeaderSize));
  auto bodySize = QK_TRY(internal::safecast::Cast<uint64_t>(body->size()));
  std::string out;
  out.reserve(kHeaderSize + body->size());
  writeBig(out, kSignature);
  writeBig(out, kVersion);
  writeBig(out, headerSize);
  writeBig(out, bodySize);
  out += *body;
  return out;
}

base::Result<uint64_t> MessageSize(std::string_view b) {
  header h = QK_TRY(readHeader(b));
  return uint64_t{h.HeaderSize} + h.MessageSize;
}

base::Result<Message> NewMessageBytes(std::string_view b) {
  header h = QK_TRY(readHeader(b));
  // Checked so that a length near the top of its range cannot wrap around.
  if (h.MessageSize > b.size() || b.size() - h.MessageSize < h.HeaderSize) {
    return std::unexpected(base::New("short message"));
  }
  Message m;
  auto [format, err] = common::plist::Unmarshal(b.substr(h.HeaderSize), m);
  (void)format;
  if (err) return std::unexpected(err);
  return m;
}

}  // namespace cmd::tool::net::qk
