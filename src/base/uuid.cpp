#include "base/uuid.h"

#include <mutex>

#include "base/hex.h"
#include "base/random.h"

namespace base {

namespace {

// The last (milliseconds << 12 | sequence) handed out by this process.
std::mutex g_mu;
int64_t g_last = 0;

// The time part of the next UUID: the clock's milliseconds and, as sequence,
// the sub-millisecond fraction in steps of 256 ns; when that would not be
// above the last one, the last one plus one.
int64_t NextStamp(Clock& clock) {
  Time now = clock.Now();
  int64_t milli = now.Unix() * 1000 + now.Nanosecond() / 1000000;
  int64_t seq = (now.Nanosecond() % 1000000) >> 8;
  int64_t stamp = milli << 12 | seq;
  std::lock_guard lock(g_mu);
  if (stamp <= g_last) stamp = g_last + 1;
  g_last = stamp;
  return stamp;
}

}  // namespace

std::string UUID::String() const {
  std::string hex = HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

UUID NewUUIDv7() { return NewUUIDv7(*SystemClock()); }

UUID NewUUIDv7(Clock& clock) {
  UUID u;
  std::string random = RandomBytes(8);
  int64_t stamp = NextStamp(clock);
  uint64_t milli = static_cast<uint64_t>(stamp >> 12);
  uint16_t seq = static_cast<uint16_t>(stamp & 0xFFF);
  for (int i = 0; i < 6; i++) u.bytes[i] = static_cast<uint8_t>(milli >> (40 - 8 * i));
  u.bytes[6] = static_cast<uint8_t>(0x70 | (seq >> 8));  // version 7
  u.bytes[7] = static_cast<uint8_t>(seq & 0xFF);
  for (int i = 0; i < 8; i++) u.bytes[8 + i] = static_cast<uint8_t>(random[i]);
  u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3F) | 0x80);  // variant 10
  return u;
}

UUID NewUUIDv4() {
  UUID u;
  std::string random = RandomBytes(16);
  for (int i = 0; i < 16; i++) u.bytes[i] = static_cast<uint8_t>(random[i]);
  u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0F) | 0x40);  // version 4
  u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3F) | 0x80);  // variant 10
  return u;
}

}  // namespace base
