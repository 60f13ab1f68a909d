// Shared by the HTTP/1.1 and HTTP/2 halves of the server (this package's own
// sources only).
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "network/http/server.h"

struct ssl_st;

namespace network::http {

using SteadyTime = std::chrono::steady_clock::time_point;

// A connection's bytes as Beast's synchronous read stream: the socket, or
// the TLS session over it, with the deadline of the read in progress. Used
// by the connection's thread only.
struct FdStream {
  int fd = -1;
  std::optional<SteadyTime> deadline;
  ssl_st* ssl = nullptr;

  // Some bytes; 0 and eof, timed_out or the socket's error otherwise.
  std::size_t ReadSome(char* p, std::size_t size, boost::system::error_code& ec);
  // Whether TLS holds bytes already read from the socket.
  bool Pending() const;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      return ReadSome(static_cast<char*>(b.data()), b.size(), ec);
    }
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

// Writes all of data before the deadline (none: no limit).
base::Error WriteAll(const FdStream& s, std::string_view data, const std::optional<SteadyTime>& deadline);

// Waits until fd is ready for events or the deadline passes (false).
bool WaitReady(int fd, short events, const std::optional<SteadyTime>& deadline);
// Now plus d; none for a zero or negative d.
std::optional<SteadyTime> After(base::Duration d);
std::optional<SteadyTime> Earlier(std::optional<SteadyTime> a, std::optional<SteadyTime> b);
std::optional<SteadyTime> SteadyFromWall(const base::Time& t);

// One HTTP/2 connection after its handshake, served on the calling thread
// until it ends; each request runs on a thread of its own.
struct H2Conn {
  int fd;
  FdStream& stream;
  const base::Context& conn_ctx;
  std::shared_ptr<const base::http::ConnectionState> tls;
  std::string remote_addr;
  const ServerOptions& opts;
  std::function<bool()> shutting_down;
  // Whether the connection has no stream open (Shutdown closes idle ones).
  std::function<void(bool idle)> set_idle;
};
void ServeH2(const H2Conn& c);

}  // namespace network::http
