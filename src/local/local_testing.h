// Test helpers of the framework: the standard log's lines, kept, and the
// formatting locale pinned.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace local::testing {

// Keeps every line written to the standard log output while it lives
// (without the time-stamp prefix), then writes to standard error again.
// A line another thread writes as this ends still lands in the kept lines,
// which the output shares, never in a freed object.
class LogLines {
 public:
  LogLines() {
    base::SetLogOutput([kept = kept_](std::string_view line) -> base::Error {
      std::lock_guard lock(kept->mu);
      std::string text(line);
      if (text.size() >= 20) text.erase(0, 20);  // "2006/01/02 15:04:05 "
      while (!text.empty() && text.back() == '\n') text.pop_back();
      kept->lines.push_back(std::move(text));
      return {};
    });
  }
  ~LogLines() { base::SetLogOutput(base::StderrWriter()); }
  std::vector<std::string> Take() {
    std::lock_guard lock(kept_->mu);
    return std::exchange(kept_->lines, {});
  }

 private:
  struct Kept {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

// A TCP listener on 127.0.0.1, at a port of its own, that takes
// connections and says nothing: the peer that holds a client's TLS
// handshake, or ends it, as a test chooses.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_TRUE(fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(fd_, 4) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        << "a loopback listener";
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string URL(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // The next connection, waited for at most 10 s; -1 (the case failed,
  // naming it) when none came.
  int Accept() {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) != 1) {
      ADD_FAILURE() << "gave up after 10 s waiting for a connection to " << URL("");
      return -1;
    }
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Dates, times and durations as a user of "en_US" in UTC sees them.
inline void PinLocale() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
}

}  // namespace local::testing
