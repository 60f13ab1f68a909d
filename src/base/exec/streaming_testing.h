// Test helper: a program whose standard output is read as it comes, for
// clients that stay connected (curl -N -D - on an event stream, a service
// browser). Its standard input stays open until the helper goes.
//
//   base::exec::testing::Streaming s({"-sS", "-N", "-D", "-", url});
//   EXPECT_EQ(s.Until("\n\n"), "event: scheduler.enabled\ndata:\n\n");
#pragma once

#include <poll.h>

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/exec/exec.h"
#include "base/strings.h"

namespace base::exec::testing {

class Streaming {
 public:
  // Starts program (curl unless given) with args; it is killed and reaped
  // with the helper.
  explicit Streaming(std::vector<std::string> args, std::string program = "/usr/bin/curl") {
    cmd_ = base::exec::Command(std::move(program), std::move(args));
    in_ = cmd_.StdinPipe().value();
    out_ = cmd_.StdoutPipe().value();
    EXPECT_FALSE(cmd_.Start());
  }
  ~Streaming() {
    (void)cmd_.Kill();
    (void)cmd_.Wait();
  }
  Streaming(const Streaming&) = delete;
  Streaming& operator=(const Streaming&) = delete;

  // Reads until the body (what follows the head) holds text count times,
  // the program ends, or thirty seconds pass; gives the body so far.
  std::string Until(std::string_view text, size_t count = 1) {
    read([&] { return Count(Body(), text) >= count; });
    return Body();
  }
  // The same for the whole output, for programs that print no head.
  std::string UntilOutput(std::string_view text, size_t count = 1) {
    read([&] { return Count(all_, text) >= count; });
    return all_;
  }
  // Reads until the head is complete; false when it never came.
  bool Opened() {
    read([&] { return all_.find("\r\n\r\n") != std::string::npos; });
    return all_.find("\r\n\r\n") != std::string::npos;
  }
  // How often text occurs in body, overlaps not counted.
  static size_t Count(std::string_view body, std::string_view text) {
    size_t n = 0;
    for (size_t at = body.find(text); at != std::string_view::npos; at = body.find(text, at + text.size())) ++n;
    return n;
  }
  // The head, lower-cased.
  std::string Head() const { return base::ToLowerASCII(all_.substr(0, all_.find("\r\n\r\n"))); }
  std::string Body() const {
    size_t at = all_.find("\r\n\r\n");
    return at == std::string::npos ? "" : all_.substr(at + 4);
  }

 private:
  template <class Done>
  void read(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && !ended_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out_->fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      auto got = out_->Read(std::span<char>(buf, sizeof buf));
      if (got.n == 0) ended_ = true;
      all_.append(buf, got.n);
    }
  }

  base::exec::Cmd cmd_;
  base::exec::PipePtr in_, out_;
  std::string all_;
  bool ended_ = false;
};

}  // namespace base::exec::testing
