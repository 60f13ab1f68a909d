// An answer kept back from the client for a while (this package's own
// sources only).
#pragma once

#include <functional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http/http.h"

namespace internal::detail {

// Keeps a handler's answer (status, header, each write as it came, a flush)
// while holding() says so (null: until Open), and passes it on later, so that the inner writer
// sees the same calls: at Pass, or at the first call made once holding()
// says no more. Until the status goes on, the header is the keeper's own: a
// field set after WriteHeader is not sent, as a server would ignore it.
//
// A flush while holding is kept too (OnFlush::kKeep: it goes out with the
// rest), or passes everything on at once and ends the holding for good
// (OnFlush::kStream: an answer that flushes is a stream).
class HeldAnswer final : public base::http::ResponseWriterWrapper {
 public:
  enum class OnFlush { kKeep, kStream };
  HeldAnswer(base::http::ResponseWriter& inner, std::function<bool()> holding, OnFlush flush)
      : ResponseWriterWrapper(inner), holding_(std::move(holding)), onFlush_(flush), header_(inner.Header()) {}

  base::http::Header& Header() override;
  void WriteHeader(int code) override;
  base::Error Write(std::string_view data) override;
  base::Error Flush() override;

  // Passes on what is kept (nothing when nothing was written); later calls
  // are kept again while holding() says so.
  void Pass();
  // Passes everything on, the header too; later calls go straight through.
  void Open();
  // Whether the status went on (the client may have had some of it).
  bool Passing() const { return started_; }

 private:
  bool Holds() const { return !open_ && (!holding_ || holding_()); }
  // Hands the header and the status to the inner writer (neither sends
  // anything before the first write or flush).
  void Start();
  // Sends what is kept; Start first.
  void passKept();

  std::function<bool()> holding_;
  OnFlush onFlush_;
  base::http::Header header_;
  base::http::Header sent_;  // header_ when the status was written
  int code_ = 0;
  std::vector<std::string> writes_;
  bool flush_ = false;    // a flush is kept
  bool started_ = false;  // the header and status went on
  bool open_ = false;
};

}  // namespace internal::detail
