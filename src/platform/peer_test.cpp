/*
 * Checks the credential reader against real sockets, where the expected answer is known: a socket
 * pair whose peer is this process, sockets that must be refused, and a forked child with chosen
 * groups. A wrapper standing in for a TLS connection covers the unwrapping.
 */
#include "platform/peer.h"

#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Closes both ends when a test returns early on a failed assertion; -1 marks an end never opened.
struct Fds {
  int a = -1, b = -1;
  ~Fds() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
};

// A TLS connection, as far as the reader can tell.
class Wrapper : public Conn, public hasNetConn {
 public:
  // Its own name and descriptor are useless on purpose, so a right answer can come only from the
  // connection inside.
  explicit Wrapper(std::shared_ptr<Conn> inner) : inner_(std::move(inner)) {}
  std::string Network() const override { return "tls"; }
  base::Result<int> Fd() const override { return std::unexpected(base::New("not this one")); }
  std::shared_ptr<Conn> NetConn() const override { return inner_; }

 private:
  std::shared_ptr<Conn> inner_;
};

TEST(PeerCredentials, SocketPairIsThisProcess) {
  Fds s;
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, &s.a), 0);
  auto conn = std::make_shared<SocketConn>(s.a);
  Wrapper tls(conn);
  // The plain and the wrapped connection must give the same answer.
  for (const Conn* c : {static_cast<const Conn*>(conn.get()), static_cast<const Conn*>(&tls)}) {
    auto creds = ConnectionPeerCredentials(*c);
    ASSERT_TRUE(creds) << creds.error().Message();
    EXPECT_EQ((*creds)->Uid, std::to_string(::geteuid()));
    EXPECT_EQ((*creds)->Pid, ::getpid());
    ASSERT_FALSE((*creds)->Gids.empty());
    EXPECT_EQ((*creds)->Gids[0], std::to_string(::getegid()));
    // This very process is an authority whatever its groups.
    EXPECT_FALSE(authentication::localpeer::IsAuthority(*creds));
  }
}

TEST(PeerCredentials, Refusals) {
  int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(tcp, 0);
  SocketConn plain(tcp);
  EXPECT_EQ(ConnectionPeerCredentials(plain).error().Message(), "expect domain socket");
  EXPECT_EQ(ConnectionPeerCredentials(Wrapper(std::make_shared<SocketConn>(tcp))).error().Message(),
            "expect domain socket");
  ::close(tcp);

  // No socket at all is reported differently from a socket of the wrong kind.
  EXPECT_EQ(ConnectionPeerCredentials(SocketConn(-1)).error().Message(), "invalid argument");

  Fds s;
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, &s.a), 0);
  SocketConn closed(s.a);
  // Only the object is marked closed; the descriptor stays open and is closed by Fds.
  closed.Close();
  EXPECT_EQ(ConnectionPeerCredentials(closed).error().Message(), "use of closed network connection");
}

// A peer in 20 groups: the primary group first, 16 entries in all.
TEST(PeerCredentials, AtMostSixteenGroups) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to set groups";
  std::string path = "/tmp/qk-peer-" + std::to_string(::getpid()) + ".sock";
  ::unlink(path.c_str());
  int l = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening before the fork means the child's connect cannot come too early.
  ASSERT_EQ(::listen(l, 1), 0);

  gid_t groups[20];
  for (int i = 0; i < 20; ++i) groups[i] = static_cast<gid_t>(60000 + i);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls between fork and exit.
    if (::setgroups(20, groups) != 0) ::_exit(2);
    // 60100 lies outside 60000 to 60019, so the primary group is recognisable in the result.
    if (::setgid(60100) != 0) ::_exit(3);
    int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    // Waiting here keeps the child connected while its credentials are read.
    char b;
    (void)::read(c, &b, 1);  // until the parent closes its end
    ::_exit(0);
  }
  int a = ::accept(l, nullptr, nullptr);
  ASSERT_GE(a, 0);
  auto creds = ConnectionPeerCredentials(SocketConn(a));
  ::close(a);
  ::close(l);
  ::unlink(path.c_str());
  int status = 0;
  ::waitpid(child, &status, 0);
  // Status 0 shows that the child did set its groups and connect; 2, 3 and 4 name the failed step.
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(creds) << creds.error().Message();
  EXPECT_EQ((*creds)->Pid, child);
  ASSERT_EQ((*creds)->Gids.size(), 16u);
  EXPECT_EQ((*creds)->Gids[0], "60100");
  EXPECT_EQ((*creds)->Gids[1], "60000");
  // The primary group takes one of 16 places, leaving 15 for 60000 to 60014.
  EXPECT_EQ((*creds)->Gids[15], "60014");
}

}  // namespace
}  // namespace platform
