#include "assistants/assistant.h"

#include <openssl/crypto.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

#include "assistants/token/token.h"
#include "authentication/localpeer/http.h"
#include "base/chan.h"
#include "base/format.h"
#include "base/http/io.h"
#include "base/json/json.h"
#include "base/os.h"
#include "base/url/url.h"
#include "internal/utilities.h"
#include "network/http/server.h"
#include "network/servers/recovery.h"
#include "platform/peer.h"
#include "platform/queries.h"

namespace assistants {

using authentication::localpeer::CredentialsRef;

const base::Error ErrAssistanceDeclined = base::New("assistance declined");

Assistant Assist(std::string addr, base::Logger logger) { return Assistant(std::move(addr), std::move(logger)); }

network::http::Client Assistant::client() const {
  CredentialsRef trusted = daemon_;
  std::string addr = addr_;
  if (!trusted) return network::http::Client(addr_);
  return network::http::Client(addr_, [trusted, addr](int fd) -> base::Error {
    platform::SocketConn conn(fd);
    auto got = platform::ConnectionPeerCredentials(conn);
    if (!got) return base::Errorf("credentials %s: %w", addr, got.error());
    if (base::Error err = trusted->IsEquivalent(*got)) return base::Errorf("trust %s: %w", addr, err);
    return {};
  });
}

base::Result<CredentialsRef> Assistant::credentials(const base::Context&) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (addr_.size() >= sizeof a.sun_path) return std::unexpected(base::Errorf("dial unix %s: %w", addr_, base::MakeErrno(EINVAL)));
  std::memcpy(a.sun_path, addr_.data(), addr_.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(base::Errorf("dial unix %s: %w", addr_, base::MakeErrno(errno)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(base::Errorf("dial unix %s: connect: %w", addr_, base::MakeErrno(e)));
  }
  platform::SocketConn conn(fd);
  auto got = platform::ConnectionPeerCredentials(conn);
  ::close(fd);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::unexpected(base::New("nil credentials"));
  return *got;
}

base::Result<assistResponse> readOfferAnswer(std::string_view body) {
  assistResponse answer;
  base::json::DecodeOptions strict;
  strict.disallow_unknown_fields = true;
  if (base::Error err = base::json::Unmarshal(body, answer, strict)) return std::unexpected(err);
  if (base::Error err = answer.IsValid()) return std::unexpected(err);
  return answer;
}

base::Result<assistResponseWithCredentials> Assistant::offer(const base::Context& ctx) {
  CredentialsRef creds = QK_TRY(credentials(ctx));
  QK_RETURN_IF_ERROR(authentication::localpeer::IsAuthority(creds));
  // The exchange itself goes only to that same process.
  daemon_ = creds;
  auto req = QK_TRY(base::http::NewRequestWithContext(ctx, "GET", "http://./assist"));
  auto resp = client().Do(req);
  if (!resp) {
    daemon_ = nullptr;
    return std::unexpected(resp.error());
  }
  auto body = base::io::ReadAll(*resp->body);
  internal::DeferClose(ctx, *resp->body, logger_, "offer response");
  auto fail = [&](base::Error err) -> base::Result<assistResponseWithCredentials> {
    daemon_ = nullptr;
    return std::unexpected(err);
  };
  if (resp->status_code == base::http::kStatusOK) {
    if (!body) return fail(body.error());
    auto answer = readOfferAnswer(*body);
    if (!answer) return fail(answer.error());
    return assistResponseWithCredentials{std::move(*answer), creds};
  }
  if (resp->status_code == base::http::kStatusNotAcceptable) return fail(ErrAssistanceDeclined);
  return fail(base::Errorf("%s (%d)", base::http::StatusText(resp->status_code), resp->status_code));
}

base::Error Assistant::registerWith(const base::Context& ctx, const std::string& hash, bool graphical) {
  std::string form;
  if (graphical) form = base::url::Values{{"graphical", {"true"}}}.Encode();
  auto req = QK_TRY(base::http::NewRequestWithContext(ctx, "POST", "http://./assist",
                                                      std::make_shared<base::io::StringReader>(form)));
  req.header.Set("Content-Type", "application/x-www-form-urlencoded");
  req.header.Set("Authorization", hash);
  auto resp = QK_TRY(client().Do(req));
  (void)resp.body->Close();
  if (resp.status_code < 200 || resp.status_code > 299) return base::New("invalid response");
  return {};
}

base::Error Assistant::deregister(const base::Context& ctx, const std::string& hash) {
  auto req = QK_TRY(base::http::NewRequestWithContext(ctx, "DELETE", "http://./assist"));
  req.header.Set("Authorization", hash);
  auto resp = QK_TRY(client().Do(req));
  (void)resp.body->Close();
  return {};
}

base::http::Handler requireTokenHandler(std::string expected, base::Logger logger, base::http::Handler next) {
  return [expected = std::move(expected), logger = std::move(logger), next = std::move(next)](
             base::http::ResponseWriter& w, base::http::Request& r) {
    std::string got = r.header.Get("Authorization");
    if (got.size() == expected.size() && CRYPTO_memcmp(got.data(), expected.data(), got.size()) == 0) {
      return next(w, r);
    }
    logger.Warn(r.Context(), "unauthorised request token", "url", r.url.String(), "remote", r.remote_addr);
    base::http::Error(w, "Unauthorized", base::http::kStatusUnauthorized);
  };
}

base::Error Assistant::Serve(const base::Context& runCtx, base::http::Handler handler) {
  auto graphical = platform::HasGraphicalAccess(runCtx);
  if (!graphical) return base::Errorf("graphical: %w", graphical.error());
  assistResponseWithCredentials offered = QK_TRY(offer(runCtx));
  const std::string& address = offered.response.Address;
  auto listener = network::http::ListenUnix(address);
  if (!listener) return base::Errorf("listen: %w", listener.error());

  std::string registration = offered.response.AssistantToken();
  std::string request_hash = token::Hash(offered.response.Token, addr_);
  network::http::ServerOptions opts;
  opts.read_header_timeout = 60 * base::Second;
  // Only the daemon reaches these routes; an inline script has no bound.
  opts.max_body_bytes = std::numeric_limits<int64_t>::max();
  opts.conn_context = authentication::localpeer::WithCredentials(
      [](int fd) {
        platform::SocketConn conn(fd);
        return platform::ConnectionPeerCredentials(conn);
      },
      logger_);
  opts.handler = network::servers::RecoveryHandler(
      authentication::localpeer::RequireCredentials(offered.credentials, logger_,
                                                    requireTokenHandler(request_hash, logger_, std::move(handler))),
      logger_, logger_);
  network::http::Server server(std::move(opts));
  server.RegisterOnShutdown([this, registration] {
    logger_.Info("shutting down");
    if (base::Error err = deregister(base::Background(), registration)) logger_.Error("deregister", "error", err);
  });
  auto stop = [&] {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 5 * base::Second);
    if (base::Error err = server.Shutdown(ctx)) {
      logger_.Error("shutdown", "error", err);
      (void)server.Close();
    }
  };

  base::Chan<base::Error> report(1);
  std::thread serving([&] {
    base::Error err = server.Serve(*listener);
    if (err && !base::Is(err, network::http::ErrServerClosed)) {
      logger_.Error("serve", "error", err);
    } else {
      err = base::Error();
    }
    (void)report.TrySend(err);
  });
  std::thread registering([&] {
    if (base::Error err = registerWith(runCtx, registration, *graphical)) {
      logger_.Error("register", "error", err);
      stop();
    }
  });

  base::Error result;
  auto got = report.Receive(runCtx);
  if (got) {
    result = *got;
  } else {
    stop();
  }
  registering.join();
  serving.join();
  // As a listener's own close would: nothing is left at the path.
  ::unlink(address.c_str());
  return result;
}

}  // namespace assistants
