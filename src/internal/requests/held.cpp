#include "internal/requests/held_internal.h"

#include <utility>

namespace internal::detail {

base::http::Header& HeldAnswer::Header() { return started_ ? Inner().Header() : header_; }

void HeldAnswer::WriteHeader(int code) {
  // Neither this nor any writer under it sends on WriteHeader: the status
  // goes out with the first write or flush.
  if (started_) return Inner().WriteHeader(code);
  if (code_ != 0) return;
  code_ = code;
  sent_ = header_;
}

base::Error HeldAnswer::Write(std::string_view data) {
  if (Holds()) {
    if (code_ == 0 && !started_) WriteHeader(200);
    writes_.emplace_back(data);
    return {};
  }
  Start();
  passKept();
  return Inner().Write(data);
}

base::Error HeldAnswer::Flush() {
  if (Holds() && onFlush_ == OnFlush::kKeep) {
    flush_ = true;
    return {};
  }
  // Streaming: what is kept goes out now, and the rest straight through.
  if (onFlush_ == OnFlush::kStream) open_ = true;
  Start();
  passKept();
  return Inner().Flush();
}

void HeldAnswer::Pass() {
  if (!started_ && code_ == 0 && writes_.empty() && !flush_) return;
  Start();
  passKept();
}

void HeldAnswer::Open() {
  Start();
  passKept();
  open_ = true;
}

void HeldAnswer::Start() {
  if (started_) return;
  started_ = true;
  Inner().Header() = std::move(code_ != 0 ? sent_ : header_);
  if (code_ != 0) Inner().WriteHeader(code_);
}

void HeldAnswer::passKept() {
  std::vector<std::string> writes = std::move(writes_);
  writes_.clear();
  bool flush = std::exchange(flush_, false);
  for (const std::string& w : writes) {
    // A client that went away takes nothing more.
    if (Inner().Write(w)) return;
  }
  if (flush) (void)Inner().Flush();
}

}  // namespace internal::detail
