#include "network/notaryexchange/notaryexchange.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/io/io.h"
#include "base/json/json.h"
#include "base/json/stream.h"
#include "base/log.h"
#include "base/os.h"

namespace network::notaryexchange {

const base::Error ErrUntrustedNotary = base::New("untrusted notary");

namespace {

// How long one wait on the socket lasts before the context is looked at
// again.
constexpr int kPollSliceMillis = 50;

// Waits until fd is ready for events, or ctx ends (its error).
base::Error waitFor(const base::Context& ctx, int fd, short events) {
  for (;;) {
    if (base::Error err = ctx.Err()) return err;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, kPollSliceMillis);
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return base::MakeErrno(errno);
  }
}

// A stream unix socket connected to path; a full backlog is waited out
// while ctx lasts.
base::Result<int> dial(const base::Context& ctx, const std::string& path) {
  auto fail = [&](base::Error cause) { return std::unexpected(base::Errorf("dial unix %s: %w", path, cause)); };
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return fail(base::New("socket path too long"));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(base::MakeErrno(errno));
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    int e = errno;
    if (e == EINTR) continue;
    base::Error err = e == EAGAIN ? ctx.Err() : base::Errorf("connect: %w", base::MakeErrno(e));
    if (e == EAGAIN && !err) {
      (void)::poll(nullptr, 0, kPollSliceMillis);
      continue;
    }
    ::close(fd);
    return fail(err);
  }
}

// Reads the socket while ctx lasts, at most kMaxReplySize bytes in all.
class replyReader final : public base::io::Reader {
 public:
  replyReader(base::Context ctx, int fd) : ctx_(std::move(ctx)), fd_(fd) {}

  base::io::IOResult Read(std::span<char> p) override {
    if (read_ > kMaxReplySize) return {0, base::Errorf("notary reply longer than %d bytes", kMaxReplySize)};
    // One byte more than allowed tells a reply at the limit from a longer one.
    p = p.first(std::min(p.size(), kMaxReplySize + 1 - read_));
    for (;;) {
      ssize_t n = ::recv(fd_, p.data(), p.size(), 0);
      if (n > 0) {
        read_ += static_cast<size_t>(n);
        if (read_ > kMaxReplySize) return {0, base::Errorf("notary reply longer than %d bytes", kMaxReplySize)};
        return {static_cast<size_t>(n), {}};
      }
      if (n == 0) return {0, base::io::ErrEOF};
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return {0, base::MakeErrno(errno)};
      if (base::Error err = waitFor(ctx_, fd_, POLLIN)) return {0, base::Errorf("read notary reply: %w", err)};
    }
  }

 private:
  base::Context ctx_;
  int fd_;
  size_t read_ = 0;
};

base::Error writeAll(const base::Context& ctx, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return base::Errorf("write notary request: %w", base::MakeErrno(errno));
    if (base::Error err = waitFor(ctx, fd, POLLOUT)) return base::Errorf("write notary request: %w", err);
  }
  return {};
}

// The user the peer of a unix stream socket runs as.
base::Result<uid_t> peerUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(base::MakeErrno(errno));
  return cred.uid;
}

// Checks the peer, writes the request as one JSON line and reads one JSON
// value back.
base::Error exchange(const base::Context& ctx, int fd, base::reflect::Ref request, base::reflect::Ref reply) {
  uid_t uid = QK_TRY(peerUser(fd));
  if (uid != 0 && uid != ::geteuid()) return base::Errorf("%w: uid %d", ErrUntrustedNotary, uid);

  auto line = QK_TRY(base::json::Encode(request));
  QK_RETURN_IF_ERROR(writeAll(ctx, fd, line));

  // The reader refuses a reply past kMaxReplySize before the decoder would.
  base::json::Decoder decoder(std::make_shared<replyReader>(ctx, fd), 2 * kMaxReplySize);
  return decoder.Decode(reply);
}

}  // namespace

base::Error Exchange(const base::Context& ctx, const std::string& path, base::reflect::Ref request,
                     base::reflect::Ref reply) {
  if (!path.starts_with("/")) return base::Errorf("path must be absolute: %q", path);
  auto [bounded, cancel] = base::WithTimeout(ctx, NotaryDeadline.Get());
  auto fd = dial(bounded, path);
  if (!fd) {
    cancel();
    return fd.error();
  }
  base::Error err = exchange(bounded, *fd, request, reply);
  cancel();
  if (::close(*fd) != 0) {
    base::DefaultLogger().Error(ctx, "notarise connection close error", "error", base::MakeErrno(errno));
  }
  return err;
}

}  // namespace network::notaryexchange
