// Any bytes as the notary's reply over its unix socket, read as the two
// clients read it: into the signature reply and into a value tree. The
// exchange succeeds or fails cleanly (a reply of any length, cut anywhere);
// what it read, written as JSON, reads back to the same thing.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "authentication/notary/notary.h"
#include "base/json/json.h"
#include "network/notaryexchange/notaryexchange.h"
#include "round_trip.h"

namespace {

// A listening socket in a folder of its own; each exchange is served by a
// thread that the exchange's end joins.
struct Notary {
  std::string path;
  int fd = -1;
  Notary() {
    path = fuzz::TemporaryFolder("notary-fuzz") + "/notary";
    std::filesystem::remove(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
      __builtin_trap();
  }

  // Reads the request line, answers reply and hangs up; gives up after 5 s
  // without a connection.
  void serveOnce(std::string_view reply) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return;
    int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    char c;
    while (::read(conn, &c, 1) == 1 && c != '\n') {
    }
    while (!reply.empty()) {
      ssize_t n = ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      reply.remove_prefix(static_cast<size_t>(n));
    }
    ::close(conn);
  }

  base::Error exchange(std::string_view reply, base::reflect::Ref into) const {
    std::thread served([&] { serveOnce(reply); });
    authentication::notary::SignatureRequest request;
    request.CSR = "-----BEGIN CERTIFICATE REQUEST-----\n-----END CERTIFICATE REQUEST-----\n";
    base::Error err = network::notaryexchange::Exchange(base::Background(), path, base::reflect::Ref::Of(request), into);
    served.join();
    return err;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Notary notary;
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  authentication::notary::SignatureReply record;
  if (!notary.exchange(reply, base::reflect::Ref::Of(record))) fuzz::JSONWritesBack(record);
  base::reflect::Any tree;
  if (!notary.exchange(reply, base::reflect::Ref::Of(tree))) fuzz::JSONWritesBack(tree);
  return 0;
}
