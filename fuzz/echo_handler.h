// The handler of the server targets: reads the body to its end (so that
// every framing is read through) and tells the method and the body's size;
// "/big..." then answers 96 KiB more, more than an HTTP/2 stream's first
// window and a socket's buffer, so that the client's pace decides how much
// of it goes out.
#pragma once

#include <string>
#include <utility>

#include "base/http/http.h"
#include "base/io/io.h"

namespace fuzz {

inline void HandleEcho(base::http::ServeMux& mux) {
  (void)mux.Handle("/", [](base::http::ResponseWriter& w, base::http::Request& r) {
    std::string body;
    if (r.body) {
      auto all = base::io::ReadAll(*r.body);
      if (!all) {
        w.WriteHeader(400);
        return;
      }
      body = std::move(*all);
    }
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write(r.method + " " + std::to_string(body.size()) + "\n");
    if (r.url.path.starts_with("/big")) (void)w.Write(std::string(96 << 10, 'x'));
  });
}

}  // namespace fuzz
