// Test helpers: request contexts on fake connections (a kind and a local
// address, no socket), as the listeners would make them; a server
// certificate service that hands out one CA of the test's own; and the
// authentication services of a daemon over the stand-in's accounts.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "authentication/authenticator.h"
#include "authentication/localpeer/localpeer.h"
#include "authentication/notary/notary.h"
#include "authentication/pam_testing.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/http/http.h"
#include "base/io/io.h"
#include "base/os.h"
#include "base/x509/x509.h"
#include "broadcast/broadcast.h"
#include "certificate/certificate.h"
#include "network/connection/connection.h"
#include "platform/peer.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"

namespace authentication::testing {

class FakeConn final : public platform::Conn, public base::io::Closer {
 public:
  FakeConn(std::string network, std::string local) : network_(std::move(network)), local_(std::move(local)) {}
  std::string Network() const override { return network_; }
  base::Result<int> Fd() const override { return std::unexpected(base::MakeErrno(EINVAL)); }
  std::string LocalAddr() const override { return local_; }
  std::string RemoteAddr() const override { return ""; }
  base::Error Close() override {
    closed = true;
    return {};
  }
  std::atomic<bool> closed = false;

 private:
  std::string network_;
  std::string local_;
};

// One request of a fresh session: conn (null: an internal request) with the
// listener set's default rights, and the client's certificates (DER, leaf
// first) as its TLS state when there are any.
struct Session {
  base::Context ctx;
  network::connection::metadata::MetadataRef md;

  Session(const base::Context& parent, std::shared_ptr<platform::Conn> conn,
          std::vector<::specification::AuthorisationRule> rights, std::vector<std::string> peerCertificates = {}) {
    ctx = network::connection::ContextWithConnection(
        parent, conn ? network::connection::New(std::move(conn), rights) : network::connection::Internal(rights));
    if (!peerCertificates.empty()) {
      auto state = std::make_shared<base::http::ConnectionState>();
      state->peer_certificates = std::move(peerCertificates);
      ctx = base::WithValue<
          network::connection::detail::contextKey<network::connection::connectionContextKey::kTLS>>(
          ctx, std::any(network::connection::TLSState(state)));
    }
    md = *network::connection::Metadata(ctx);
  }
};

// The server certificate (the daemon's CA) made like the keeper's.
class Keeper final : public certificate::HasCertificate {
 public:
  explicit Keeper(const base::Context& ctx) {
    auto key = *base::x509::GenerateECKey("P-256");
    auto tls = std::make_shared<certificate::TLSCertificate>();
    tls->Leaf = *certificate::CreateSelfSignedCertificate(ctx, certificate::kDefaultValidityPeriod, key);
    tls->Certificate = {tls->Leaf.Raw()};
    tls->PrivateKey = key;
    tls_ = tls;
  }
  base::Result<certificate::TLSCertificateRef> SelfSignedCertificate(const base::Context&) override { return tls_; }
  const certificate::TLSCertificateRef& tls() const { return tls_; }

 private:
  certificate::TLSCertificateRef tls_;
};

// A client certificate issued by ca the way the notary issues them (CN the
// uid), with its key, in the forms clients and the TLS state use.
struct ClientCertificate {
  std::string der;
  std::string pem;
  std::string keyPEM;

  static ClientCertificate Issue(const base::Context& ctx, const certificate::TLSCertificateRef& ca,
                                 const std::string& uid) {
    namespace x509 = base::x509;
    auto key = *x509::GenerateECKey("P-256");
    auto csr = *x509::ParseCertificateRequest(*x509::CreateCertificateRequest(x509::Name{"x", {}}, key));
    auto credentials = std::make_shared<localpeer::Credentials>();
    credentials->Uid = uid;
    credentials->Gids = {"20"};
    ClientCertificate out;
    out.pem = *notary::sign(ctx, ca->Leaf, ca->PrivateKey, csr, {}, credentials);
    auto der = x509::DecodePEM(out.pem)->Data;
    out.der.assign(der.begin(), der.end());
    out.keyPEM = x509::EncodePEM("PRIVATE KEY", *x509::MarshalPKCS8PrivateKey(key));
    return out;
  }
};

// Both ends of a unix socket pair: the peer on either end is this very
// process, an authority.
struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  std::shared_ptr<platform::Conn> Conn() const { return std::make_shared<platform::SocketConn>(fds[0]); }
};

// The key store and the authenticator of a daemon whose fake clock stands at
// the present, on the stand-in's accounts. The user database names alice
// 501, bob 502, a blank account 503, and this process's own uid alice too
// (so that the daemon itself, an authority, verifies as her).
struct Services {
  Services() {
    platform::SetUserDatabase(platform::UserTable({{"501", "20", "alice", "Alice", "/Users/alice"},
                                                   {"502", "20", "bob", "Bob", "/Users/bob"},
                                                   {"503", "20", "", "", "/"},
                                                   {self, "20", "alice", "Alice", "/Users/alice"}}));
  }
  ~Services() {
    platform::SetUserDatabase({});
    SetPAMLimit(60 * base::Second);
  }
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  ClientCertificate Issue(const std::string& uid) { return ClientCertificate::Issue(ctx, keeper.tls(), uid); }
  // A certificate of a foreign authority that the key store associates with
  // uid.
  ClientCertificate Associated(const std::string& uid) {
    ClientCertificate c = ClientCertificate::Issue(ctx, foreign.tls(), uid);
    store.AddKey(*base::x509::ParseCertificate(
                     std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.der.data()), c.der.size())),
                 uid);
    return c;
  }

  std::string self = std::to_string(::getuid());
  PAMMachine machine;
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(base::SystemClock()->Now());
  base::Context ctx = base::WithClock(base::Background(), clock);
  Keeper keeper{ctx};
  Keeper foreign{ctx};
  std::unique_ptr<broadcast::BroadcastController> bc =
      broadcast::NewBroadcastController("test", nullptr, base::Logger());
  std::shared_ptr<platform::testing::LogCapture> log = std::make_shared<platform::testing::LogCapture>();
  base::Logger logger{log};
  Certificate store{*bc, logger, keeper};
  Authenticator auth{logger, store};
};

}  // namespace authentication::testing
