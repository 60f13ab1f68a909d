// Peer credentials of unix-domain connections, read from the kernel.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "authentication/localpeer/localpeer.h"
#include "base/error.h"

namespace platform {

// A network connection as far as the credential reader needs it: its kind
// and access to its socket.
class Conn {
 public:
  virtual ~Conn() = default;
  // "unix" for a unix-domain stream connection, "tcp" for TCP, ...
  virtual std::string Network() const = 0;
  // The socket's descriptor, valid while the connection is open; the
  // invalid-argument error for an object that holds no socket, and an error
  // once the connection is closed.
  virtual base::Result<int> Fd() const = 0;
  // The socket's own address and its peer's, as "ip:port" ("[ip6]:port")
  // or a unix socket's path ("" for an unnamed end); "" when there is no
  // socket or the kernel cannot tell. Read from Fd() unless overridden.
  virtual std::string LocalAddr() const;
  virtual std::string RemoteAddr() const;
};

// Offered by connections that wrap another (a TLS connection): the one
// underneath.
class hasNetConn {
 public:
  virtual ~hasNetConn() = default;
  virtual std::shared_ptr<Conn> NetConn() const = 0;
};

// A connection over a socket descriptor it does not own, its kind read from
// the kernel ("unix", "unixgram", "unixpacket", "tcp", "udp", or "ip");
// fd -1 stands for an object without a socket (a unix one). Close forgets
// the descriptor without closing it.
class SocketConn : public Conn {
 public:
  explicit SocketConn(int fd);
  std::string Network() const override { return network_; }
  base::Result<int> Fd() const override;
  void Close() { closed_ = true; }

 private:
  int fd_;
  bool closed_ = false;
  std::string network_;
};

// The peer of a unix-domain stream connection (of the connection a wrapper
// offers, unwrapped once): its user id, its primary group followed by its
// other groups (at most 16 in all) and its process id. Another kind of
// connection is "expect domain socket"; failures of the socket or of the
// kernel's reply are returned unchanged.
base::Result<authentication::localpeer::CredentialsRef> ConnectionPeerCredentials(const Conn& conn);

}  // namespace platform
