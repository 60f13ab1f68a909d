// The event stream's request: the input's lines are its "Accept" fields, up
// to an empty line, then its "Last-Event-ID". A request that asks for no
// stream goes on to the next handler, a malformed Accept is answered 400,
// and one that asks for a stream (its context already ended, so that the
// stream ends after what it resumes) is answered as a stream or refused,
// never anything else; whatever the identifier, the stream resumes or
// starts afresh.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/http/recorder.h"
#include "base/log.h"
#include "base/strings.h"
#include "network/eventstream/eventstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static network::eventstream::EventStream* es = [] {
    auto* e = new network::eventstream::EventStream();
    e->logger = base::Logger(base::NewTextHandler([](std::string_view) { return base::Error(); }));
    e->Distribute(base::Background(), {"classic.mainwindow", "eventstore.events", "classic.mainwindow"});
    return e;
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = base::http::NewTestRequest("GET", "/events");
  if (!r) return 0;
  bool head = true;
  for (std::string_view line : base::Split(text, "\n")) {
    if (head && line.empty()) {
      head = false;
      continue;
    }
    if (head) {
      r->header.Add("Accept", std::string(line));
    } else {
      r->header.Set("Last-Event-ID", std::string(line));
      break;
    }
  }
  auto accepts = network::eventstream::acceptsEventStream(*r);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  base::http::Request ended = r->WithContext(ctx);
  base::http::ResponseRecorder w;
  bool next = false;
  es->Handler(w, ended, [&](base::http::ResponseWriter&, base::http::Request&) { next = true; });
  if (!accepts) {
    if (next || w.code != 400) __builtin_trap();
  } else if (!*accepts) {
    if (!next) __builtin_trap();
  } else if (next || (w.code != 200 && w.code != 500 && w.code != 503)) {
    __builtin_trap();
  }
  return 0;
}
