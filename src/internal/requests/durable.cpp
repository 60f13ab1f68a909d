#include "internal/requests/durable.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http/http.h"
#include "base/http/status.h"

namespace internal {

namespace {

// Keeps a handler's answer (status, header, each write as it came) until
// Send passes it on, so that the inner writer sees the same calls. A flush
// means the answer streams: what is kept goes out then, and the rest
// passes straight through.
class heldResponse final : public base::http::ResponseWriterWrapper {
 public:
  explicit heldResponse(base::http::ResponseWriter& inner)
      : ResponseWriterWrapper(inner), header_(inner.Header()) {}

  base::http::Header& Header() override { return passing_ ? Inner().Header() : header_; }
  void WriteHeader(int code) override {
    if (passing_) return Inner().WriteHeader(code);
    if (code_ != 0) return;
    code_ = code;
    // The header as it stands now goes out: later changes have no effect.
    sent_ = header_;
  }
  base::Error Write(std::string_view data) override {
    if (passing_) return Inner().Write(data);
    if (code_ == 0) WriteHeader(200);
    writes_.emplace_back(data);
    return {};
  }
  base::Error Flush() override {
    Send();
    return Inner().Flush();
  }

  // Passes everything kept on; later calls go straight through.
  void Send() {
    if (passing_) return;
    passing_ = true;
    Inner().Header() = std::move(code_ != 0 ? sent_ : header_);
    if (code_ != 0) Inner().WriteHeader(code_);
    for (const std::string& w : writes_) {
      if (Inner().Write(w)) break;
    }
    writes_.clear();
  }
  bool Passing() const { return passing_; }

 private:
  base::http::Header header_;
  base::http::Header sent_;  // header_ when the status was written
  int code_ = 0;
  std::vector<std::string> writes_;
  bool passing_ = false;
};

}  // namespace

common::specification::runtime::web::CommonHandlerFunc DurableAnswers(
    common::specification::runtime::web::CommonHandlerFunc onLoop, std::shared_ptr<Commits> commits,
    const base::Logger& logger) {
  return [onLoop = std::move(onLoop), commits = std::move(commits), logger](
             base::http::ResponseWriter& w, base::http::Request& r, const base::http::Handler& next) {
    heldResponse held(w);
    std::function<base::Error()> wait;
    onLoop(held, r, [&](base::http::ResponseWriter& hw, base::http::Request& hr) {
      const uint64_t mark = commits->Begin();
      next(hw, hr);
      wait = commits->End(mark);
    });
    // The loop is free again here: the cycle's end takes the snapshot.
    if (wait) {
      if (base::Error err = wait()) {
        logger.Error(r.Context(), "change not stored", "error", err);
        if (!held.Passing()) {
          base::http::Error(w, base::http::StatusText(500), 500);
          return;
        }
      }
    }
    held.Send();
  };
}

}  // namespace internal
