// The daemon's event stream as the desktop client reads it: the bytes after
// the first four are the stream, read once whole and once in pieces whose
// sizes (1 to 256 bytes, in turn) the first four bytes give. Both readings
// give the same events, the same last identifier and the same failure, with
// the line and event bounds lowered so that the input reaches them; every
// event has a name and data within its bound.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local/event_stream_state.h"

namespace {

constexpr size_t kMaxLine = 200;
constexpr size_t kMaxEvent = 600;

struct Reading {
  std::vector<local::KIVOQKLEvent> events;
  std::optional<std::string> last;
  bool failed = false;
};

Reading read(std::string_view stream, std::string_view sizes) {
  Reading out;
  local::KIVOQKLEventStreamState reader;
  for (size_t at = 0, turn = 0; at < stream.size() || (at == 0 && turn == 0); ++turn) {
    size_t piece = sizes.empty() ? stream.size() : 1 + static_cast<uint8_t>(sizes[turn % sizes.size()]);
    for (auto& e : reader.read(stream.substr(at, piece))) out.events.push_back(std::move(e));
    at += piece;
  }
  out.last = reader.lastEventID();
  out.failed = static_cast<bool>(reader.failure());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool bounded = [] {
    local::EventStreamMaximumLine.Set(kMaxLine);
    local::EventStreamMaximumEvent.Set(kMaxEvent);
    return true;
  }();
  (void)bounded;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view sizes = input.substr(0, 4);
  std::string_view stream = input.substr(sizes.size());
  Reading whole = read(stream, {});
  Reading pieces = read(stream, sizes);
  if (whole.events != pieces.events || whole.last != pieces.last || whole.failed != pieces.failed) __builtin_trap();
  for (const auto& e : whole.events) {
    if (!e.isValid()) __builtin_trap();
    if (e.data && e.data->size() > kMaxEvent) __builtin_trap();
  }
  return 0;
}
