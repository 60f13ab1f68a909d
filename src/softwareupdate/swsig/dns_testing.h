// Test helper: a DNS server of the test's own, dnsmasq on 127.0.0.1 and a
// free port, answering for "test." from the records given and nothing else
// (no upstream, no hosts file); its pid file lives in the test's folder.
//
//   softwareupdate::swsig::testing::DNSServer dns({"--txt-record=tarnwick.test,v=SWSIG1; l=" + pin});
//   auto lookup = softwareupdate::swsig::LookupTXTWithServers(dns.Servers());
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/exec/exec.h"
#include "softwareupdate/swsig/swsig.h"

namespace softwareupdate::swsig::testing {

// A port on 127.0.0.1 free a moment ago, for UDP and for TCP (dnsmasq
// listens on both and ends if either is taken).
inline int FreePort() {
  for (int tries = 0; tries < 20; ++tries) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool both = ::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(tcp);
    ::close(fd);
    if (both) return ntohs(a.sin_port);
  }
  return 0;
}

class DNSServer {
 public:
  explicit DNSServer(const std::vector<std::string>& records) {
    char tmpl[] = "/tmp/dns-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // A port taken between FreePort and dnsmasq's bind ends it at once: it
    // starts again on another. On a loaded machine dnsmasq may take seconds
    // before it answers.
    std::string why;
    for (int start = 0; start < 3; ++start) {
      port_ = FreePort();
      std::vector<std::string> args = {"--keep-in-foreground", "--no-resolv",       "--no-hosts",
                                       "--bind-interfaces",    "--conf-file=/dev/null", "--listen-address=127.0.0.1",
                                       "--port=" + std::to_string(port_), "--local=/test/", "--user=root",
                                       "--pid-file=" + dir_ + "/dnsmasq.pid", "--txt-record=ready.test,ready"};
      args.insert(args.end(), records.begin(), records.end());
      cmd_ = base::exec::Command("/usr/sbin/dnsmasq", args);
      cmd_.Stderr = base::exec::Redirect::kCapture;
      if (base::Error err = cmd_.Start()) {
        ADD_FAILURE() << "dnsmasq did not start: " << err.Message();
        return;
      }
      started_ = true;
      if (Ready(why)) return;
      if (started_) break;  // running, and silent for the whole bound
    }
    ADD_FAILURE() << "dnsmasq does not answer: " << why;
  }
  ~DNSServer() {
    if (started_) {
      (void)cmd_.Signal(SIGTERM);
      (void)cmd_.Wait();
    }
    std::filesystem::remove_all(dir_);
  }
  DNSServer(const DNSServer&) = delete;
  DNSServer& operator=(const DNSServer&) = delete;

  std::string Servers() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

 private:
  // Whether the dnsmasq just started answers "ready.test", asked by the
  // look-up under test (not dig, which hangs when the wall clock is faked
  // to test other dates), within the wait bound; why not, if it does not
  // (ended: reaped, with what it said).
  bool Ready(std::string& why) {
    LookupTXTFunc lookup = LookupTXTWithServers(Servers());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      auto [ctx, cancel] = base::WithTimeout(base::Background(), base::Second);
      auto got = lookup(ctx, "ready.test");
      if (got && *got == std::vector<std::string>{"ready"}) return true;
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(cmd_.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid != 0) {
        (void)cmd_.Wait();
        started_ = false;
        why = "it ended on port " + std::to_string(port_) + ": " + cmd_.CapturedStderr();
        return false;
      }
      (void)base::Sleep(base::Background(), 25 * base::Millisecond);
    }
    why = "no answer on port " + std::to_string(port_) + " in 30 s";
    return false;
  }

  std::string dir_;
  int port_ = 0;
  bool started_ = false;
  base::exec::Cmd cmd_;
};

}  // namespace softwareupdate::swsig::testing
