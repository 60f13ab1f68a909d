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
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/exec/exec.h"
#include "softwareupdate/swsig/swsig.h"

namespace softwareupdate::swsig::testing {

// A port on 127.0.0.1 free a moment ago (for UDP and TCP alike).
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class DNSServer {
 public:
  explicit DNSServer(const std::vector<std::string>& records) {
    char tmpl[] = "/tmp/dns-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    port_ = FreePort();
    std::vector<std::string> args = {"--keep-in-foreground", "--no-resolv",       "--no-hosts",
                                     "--bind-interfaces",    "--conf-file=/dev/null", "--listen-address=127.0.0.1",
                                     "--port=" + std::to_string(port_), "--local=/test/", "--user=root",
                                     "--pid-file=" + dir_ + "/dnsmasq.pid", "--txt-record=ready.test,ready"};
    args.insert(args.end(), records.begin(), records.end());
    cmd_ = base::exec::Command("/usr/sbin/dnsmasq", args);
    cmd_.Stderr = base::exec::Redirect::kCapture;
    EXPECT_FALSE(cmd_.Start()) << "dnsmasq did not start";
    // Ready once it answers, asked by the look-up under test (not dig, which
    // hangs when the wall clock is faked to test other dates).
    LookupTXTFunc lookup = LookupTXTWithServers(Servers());
    for (int i = 0; i < 200; ++i) {
      auto [ctx, cancel] = base::WithTimeout(base::Background(), base::Second);
      auto got = lookup(ctx, "ready.test");
      if (got && *got == std::vector<std::string>{"ready"}) return;
      (void)base::Sleep(base::Background(), 25 * base::Millisecond);
    }
    ADD_FAILURE() << "dnsmasq does not answer on port " << port_;
  }
  ~DNSServer() {
    (void)cmd_.Signal(SIGTERM);
    (void)cmd_.Wait();
    std::filesystem::remove_all(dir_);
  }
  DNSServer(const DNSServer&) = delete;
  DNSServer& operator=(const DNSServer&) = delete;

  std::string Servers() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

 private:
  std::string dir_;
  int port_ = 0;
  base::exec::Cmd cmd_;
};

}  // namespace softwareupdate::swsig::testing
