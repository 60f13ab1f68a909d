/*
 * Reads who is at the other end of a unix-domain stream socket by asking the kernel through
 * getsockopt. SocketConn fixes its network name at construction, and ConnectionPeerCredentials
 * unwraps one layer, checks that name and then queries the descriptor. The descriptor is borrowed,
 * so its owner must keep it open meanwhile.
 */
#include "platform/peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/net.h"
#include "base/os.h"

namespace platform {
namespace {

const base::Error ErrExpectDomainSocket = base::New("expect domain socket");

std::string networkOf(int fd) {
  // Passing as "unix" lets an object without a socket get past the kind check and fail in Fd()
  // with the invalid-argument error.
  if (fd < 0) return "unix";
  int domain = 0, type = 0;
  socklen_t len = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return "";
  // getsockopt overwrites len with the size it stored, so it is set again.
  len = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return "";
  if (domain == AF_UNIX) {
    if (type == SOCK_STREAM) return "unix";
    return type == SOCK_DGRAM ? "unixgram" : "unixpacket";
  }
  if (domain == AF_INET || domain == AF_INET6) {
    if (type == SOCK_STREAM) return "tcp";
    if (type == SOCK_DGRAM) return "udp";
  }
  return "ip";
}

// The peer's groups: SO_PEERGROUPS grows its answer until it fits.
base::Result<std::vector<gid_t>> peerGroups(int fd) {
  std::vector<gid_t> groups(16);
  for (;;) {
    socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
      groups.resize(len / sizeof(gid_t));
      return groups;
    }
    // Go on only if the kernel asks for more room than was offered, so each pass grows. For 20
    // groups the first 64 bytes give ERANGE with len 80, and the second pass has 20 entries.
    if (errno != ERANGE || len <= groups.size() * sizeof(gid_t)) return std::unexpected(base::MakeErrno(errno));
    groups.resize(len / sizeof(gid_t));
  }
}

}  // namespace

std::string Conn::LocalAddr() const {
  auto fd = Fd();
  return fd ? base::LocalAddr(*fd) : "";
}

std::string Conn::RemoteAddr() const {
  auto fd = Fd();
  return fd ? base::RemoteAddr(*fd) : "";
}

SocketConn::SocketConn(int fd) : fd_(fd), network_(networkOf(fd)) {}

base::Result<int> SocketConn::Fd() const {
  if (fd_ < 0) return std::unexpected(base::MakeErrno(EINVAL));
  if (closed_) return std::unexpected(base::New("use of closed network connection"));
  return fd_;
}

base::Result<authentication::localpeer::CredentialsRef> ConnectionPeerCredentials(const Conn& conn) {
  const Conn* c = &conn;
  // Keeps the unwrapped connection alive while c points into it.
  std::shared_ptr<Conn> inner;
  if (auto* wrapper = dynamic_cast<const hasNetConn*>(c)) {
    inner = wrapper->NetConn();
    if (!inner) return std::unexpected(base::MakeErrno(EINVAL));
    c = inner.get();
  }
  if (c->Network() != "unix") return std::unexpected(ErrExpectDomainSocket);
  int fd = QK_TRY(c->Fd());

  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(base::MakeErrno(errno));
  auto groups = QK_TRY(peerGroups(fd));

  auto out = std::make_shared<authentication::localpeer::Credentials>();
  out->Uid = std::to_string(cred.uid);
  out->Pid = cred.pid;
  out->Gids.push_back(std::to_string(cred.gid));
  for (gid_t g : groups) {
    // The primary group counts towards the limit.
    if (out->Gids.size() == authentication::localpeer::kMaxGroups) break;
    if (g == cred.gid) continue;  // the primary group is already first
    out->Gids.push_back(std::to_string(g));
  }
  return authentication::localpeer::CredentialsRef(std::move(out));
}

}  // namespace platform
