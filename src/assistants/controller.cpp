#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "assistants/assistants.h"
#include "assistants/token/token.h"
#include "authentication/localpeer/http.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/http/io.h"
#include "base/json/json.h"
#include "base/os.h"
#include "base/strconv.h"
#include "internal/utilities.h"
#include "network/http/server.h"
#include "network/servers/recovery.h"
#include "network/servers/socketpath/socketpath.h"
#include "platform/peer.h"
#include "platform/platform.h"

namespace assistants {

QK_DEFINE_RECORD(assistResponse)

using authentication::localpeer::CredentialsRef;

namespace {

const base::Error ErrUnknownProfile = base::New("unknown profile id");

// Token and hash comparison that takes as long whatever the texts hold.
bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Connects to a unix socket and closes at once: something listens there.
base::Error Probe(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return base::Errorf("dial unix %s: %w", path, base::MakeErrno(EINVAL));
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Errorf("dial unix %s: %w", path, base::MakeErrno(errno));
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int e = errno;
  ::close(fd);
  if (rc != 0) return base::Errorf("dial unix %s: connect: %w", path, base::MakeErrno(e));
  return {};
}

void Plain(base::http::ResponseWriter& w, int code) { base::http::Error(w, base::http::StatusText(code), code); }

}  // namespace

// ---- Profile ------------------------------------------------------------------

Profile::Profile(std::string address, std::string token, CredentialsRef credentials, bool graphical)
    : address_(std::move(address)), token_(std::move(token)), credentials_(std::move(credentials)),
      graphical_(graphical) {}

std::string Profile::Address() const {
  std::lock_guard lock(mu_);
  return address_;
}
std::string Profile::Token() const {
  std::lock_guard lock(mu_);
  return token_;
}
CredentialsRef Profile::Credentials() const {
  std::lock_guard lock(mu_);
  return credentials_;
}
bool Profile::HasGraphicsAccess() const {
  std::lock_guard lock(mu_);
  return graphical_;
}
std::string Profile::ID() const {
  auto c = Credentials();
  return c ? c->UniqueIdentifier() : "";
}

void Profile::Update(std::string address, std::string token, CredentialsRef credentials, bool graphical) {
  std::lock_guard lock(mu_);
  address_ = std::move(address);
  token_ = std::move(token);
  credentials_ = std::move(credentials);
  graphical_ = graphical;
}

bool Profile::Equal(const Profile* other) const {
  if (other == nullptr) return false;
  if (other == this) return true;
  return Address() == other->Address() && Token() == other->Token();
}

bool Profile::Less(const Profile& other) const {
  bool g = HasGraphicsAccess(), og = other.HasGraphicsAccess();
  if (g != og) return g;
  auto c = Credentials(), oc = other.Credentials();
  if (c && oc && c->Uid != oc->Uid) return c->Uid < oc->Uid;
  return Address() < other.Address();
}

std::string Profile::String() const {
  auto c = Credentials();
  return c ? Address() + " (" + c->UniqueIdentifier() + ")" : Address();
}

base::LogValue Profile::LogValue() const {
  return base::LogValue::Group(
      {{"addr", Address()}, {"credentials", authentication::localpeer::LogValueOf(Credentials())}});
}

void ProfileSlice::Sort() {
  std::stable_sort(profiles.begin(), profiles.end(), [](const ProfileRef& a, const ProfileRef& b) { return a->Less(*b); });
}

// ---- assistResponse -----------------------------------------------------------

base::Error assistResponse::IsValid() const {
  if (Address.empty()) return base::New("empty address");
  if (Token.empty()) return base::New("empty token");
  if (Address.size() > kMaxSocketPath) return base::New("exceeded max socket name length");
  return {};
}

std::string assistResponse::AssistantToken() const { return token::Hash(Token, Address); }

std::string assistingPath(std::string_view socket_path, const authentication::localpeer::Credentials& c) {
  return base::filepath::Join({base::filepath::Dir(socket_path), c.Uid, std::to_string(c.Pid)});
}

// ---- The service --------------------------------------------------------------

Controller::Controller(broadcast::BroadcastController* bc, std::string addr, base::Logger logger)
    : broadcast_(bc), logger_(std::move(logger)), addr_(std::move(addr)) {}

Controller::~Controller() {
  if (server_) (void)server_->Close();
  if (listener_) (void)listener_->Close();
  if (serving_.joinable()) serving_.join();
}

base::Result<std::unique_ptr<Controller>> New(const base::Context& ctx, broadcast::BroadcastController* bc,
                                              std::string socket_path, base::Logger logger) {
  (void)ctx;
  std::unique_ptr<Controller> c(new Controller(bc, std::move(socket_path), std::move(logger)));
  QK_RETURN_IF_ERROR(network::servers::socketpath::Setup(c->addr_));
  c->listener_ = QK_TRY(network::http::ListenUnix(c->addr_));
  auto fail = [&](base::Error err) -> base::Result<std::unique_ptr<Controller>> {
    (void)c->listener_->Close();
    return std::unexpected(err);
  };
  if (::chmod(c->addr_.c_str(), 0766) != 0) return fail(base::OsError("chmod", c->addr_, errno));
  auto salt = token::Salt();
  if (!salt) return fail(salt.error());
  c->salt_ = std::move(*salt);

  c->mux_ = std::make_unique<base::http::ServeMux>();
  Controller* self = c.get();
  if (base::Error err = c->mux_->Handle("/assist", [self](base::http::ResponseWriter& w, base::http::Request& r) {
        self->serveAssist(w, r);
      })) {
    return fail(err);
  }
  network::http::ServerOptions opts;
  opts.handler = network::servers::RecoveryHandler(c->mux_->AsHandler(), c->logger_.WithGroup("access"),
                                                   c->logger_.WithGroup("error"));
  opts.read_header_timeout = 60 * base::Second;
  opts.max_body_bytes = kMaxAssistBody;
  opts.conn_context = authentication::localpeer::WithCredentials(
      [](int fd) {
        platform::SocketConn conn(fd);
        return platform::ConnectionPeerCredentials(conn);
      },
      c->logger_);
  c->server_ = std::make_unique<network::http::Server>(std::move(opts));
  c->serving_ = std::thread([self] {
    self->logger_.Info("assistant service", "addr", self->addr_);
    base::Error err = self->server_->Serve(self->listener_);
    if (err && !base::Is(err, network::http::ErrServerClosed) && !base::Is(err, network::http::ErrListenerClosed)) {
      self->logger_.Error("assistant serve error", "error", err);
    }
    if (base::Error err = network::servers::socketpath::Cleanup(self->addr_)) {
      self->logger_.Error("assistant clean up error", "error", err);
    }
    self->logger_.Info("assistant service closed", "addr", self->addr_);
  });
  return c;
}

base::Error Controller::Shutdown(const base::Context& ctx) {
  std::vector<base::Error> errs;
  if (base::Error err = server_->Shutdown(ctx)) errs.push_back(err);
  if (base::Error err = listener_->Close(); err && !base::Is(err, network::http::ErrListenerClosed)) {
    errs.push_back(err);
  }
  if (serving_.joinable()) serving_.join();
  return base::Join(errs);
}

base::Result<std::string> Controller::makeAssistingPath(const authentication::localpeer::Credentials& c) const {
  auto uid = base::ParseUint(c.Uid, 10, 32);
  if (!uid) return std::unexpected(uid.error());
  std::string dir = base::filepath::Dir(addr_);
  // Through descriptors opened without following links: whatever is
  // swapped into the path is refused, never changed.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::OsError("open", dir, errno));
  auto fail = [&](base::Error err) -> base::Result<std::string> {
    ::close(fd);
    return std::unexpected(err);
  };
  int rc;
  while ((rc = ::fchown(fd, ::geteuid(), static_cast<gid_t>(-1))) != 0 && errno == EINTR) {
  }
  if (rc != 0) return fail(base::OsError("chown", dir, errno));
  if (::fchmod(fd, 0711) != 0) return fail(base::OsError("chmod", dir, errno));
  std::string user_dir = base::filepath::Join({dir, c.Uid});
  if (::mkdirat(fd, c.Uid.c_str(), 0770) != 0 && errno != EEXIST) return fail(base::OsError("mkdir", user_dir, errno));
  int sub = ::openat(fd, c.Uid.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return fail(base::OsError("open", user_dir, errno));
  ::close(fd);
  fd = sub;
  while ((rc = ::fchown(fd, static_cast<uid_t>(*uid), static_cast<gid_t>(-1))) != 0 && errno == EINTR) {
  }
  if (rc != 0) return fail(base::OsError("chown", user_dir, errno));
  if (::fchmod(fd, 0770) != 0) return fail(base::OsError("chmod", user_dir, errno));
  ::close(fd);
  return assistingPath(addr_, c);
}

void Controller::serveAssist(base::http::ResponseWriter& w, base::http::Request& r) {
  const base::Context& ctx = r.Context();
  CredentialsRef creds = authentication::localpeer::HasCredentials(ctx);
  if (!creds) return Plain(w, base::http::kStatusUnauthorized);
  std::string id = creds->UniqueIdentifier();
  std::string address = assistingPath(addr_, *creds);
  std::string tok = token::New(salt_, id);
  std::string hash = token::Hash(tok, address);

  auto authorised = [&] {
    if (SameSecret(r.header.Get("Authorization"), hash)) return true;
    logger_.Warn(ctx, "unauthorised request token", "url", r.url.String(), "remote", r.remote_addr);
    Plain(w, base::http::kStatusUnauthorized);
    return false;
  };

  if (r.method == "GET") {
    auto path = makeAssistingPath(*creds);
    if (!path) {
      logger_.Error(ctx, "make assisting path", "error", path.error());
      return Plain(w, base::http::kStatusInternalServerError);
    }
    if (path->size() > kMaxSocketPath) {
      logger_.Error(ctx, "exceeds max socket length", "max", static_cast<int64_t>(kMaxSocketPath), "path", *path);
      return Plain(w, base::http::kStatusInternalServerError);
    }
    auto body = base::json::Marshal(assistResponse{*path, tok});
    if (!body) {
      logger_.Error(ctx, "response encoding", "error", body.error());
      return Plain(w, base::http::kStatusInternalServerError);
    }
    w.Header().Set("Content-Type", "application/json");
    if (base::Error err = w.Write(*body + "\n")) {
      logger_.Error(ctx, "response encoding", "error", err);
      return;
    }
    notify(ctx, kDidAppear, id);
    return;
  }
  if (r.method == "POST") {
    if (!authorised()) return;
    if (base::Error err = r.ParseForm()) {
      return base::http::Error(w, err.Message(), base::http::StatusForError(err));
    }
    bool graphical = r.post_form && !r.post_form->Get("graphical").empty();
    if (base::Error err = Probe(address)) {
      logger_.Error(ctx, "dial", "error", err, "path", address);
      return Plain(w, base::http::kStatusNotAcceptable);
    }
    registerProfile(creds, address, tok, graphical);
    return;
  }
  if (r.method == "DELETE") {
    if (!authorised()) return;
    if (!deregister(creds)) {
      logger_.Error(ctx, "not registered", "id", id);
      return Plain(w, base::http::kStatusUnauthorized);
    }
    return;
  }
  Plain(w, base::http::kStatusMethodNotAllowed);
}

void Controller::registerProfile(const CredentialsRef& credentials, const std::string& address,
                                 const std::string& tok, bool graphical) {
  std::string id = credentials->UniqueIdentifier();
  {
    std::unique_lock lock(m_);
    if (auto it = known_.find(id); it != known_.end()) {
      it->second->Update(address, tok, credentials, graphical);
      logger_.Info("updating assistant", "addr", address);
    } else {
      known_.emplace(id, std::make_shared<Profile>(address, tok, credentials, graphical));
    }
  }
  notify(base::Background(), kDidConnect, id);
}

bool Controller::deregister(const CredentialsRef& credentials) {
  std::string id = credentials->UniqueIdentifier();
  bool removed;
  {
    std::unique_lock lock(m_);
    removed = known_.erase(id) > 0;
  }
  if (removed) notify(base::Background(), kDidDisconnect, id);
  return removed;
}

void Controller::notify(const base::Context& ctx, std::string_view name, const std::string& id) {
  logger_.Info(ctx, "notify", "notification", name, "id", id);
  broadcast_->Post(ctx, this, name, broadcast::Info{{std::string(kProfileID), id}}, {broadcast::kPostOptionDelayed});
}

std::vector<std::string> Controller::AssistantSignatures() const {
  std::shared_lock lock(m_);
  std::vector<std::string> out;
  for (const auto& [id, p] : known_) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

base::Result<ProfileRef> Controller::profileWithUID(std::string_view id) const {
  std::shared_lock lock(m_);
  auto it = known_.find(id);
  if (it == known_.end()) return std::unexpected(ErrUnknownProfile);
  return it->second;
}

base::Result<bool> Controller::HasGraphicsAccess(const base::Context&, std::string_view id) const {
  return QK_TRY(profileWithUID(id))->HasGraphicsAccess();
}

base::Result<std::string> Controller::Username(const base::Context&, std::string_view id) const {
  ProfileRef p = QK_TRY(profileWithUID(id));
  auto c = p->Credentials();
  if (!c) return std::unexpected(base::New("unknown user for UID"));
  auto account = platform::LookupUserId(c->Uid);
  if (!account) {
    if (account.error().Message().starts_with("user: unknown userid")) {
      return std::unexpected(base::New("unknown user for UID"));
    }
    return std::unexpected(account.error());
  }
  return account->Username;
}

base::Result<std::vector<ProfileRef>> Controller::matching(const profileMatchingFunc& match) const {
  ProfileSlice chosen;
  {
    std::shared_lock lock(m_);
    for (const auto& [id, p] : known_) {
      bool take = QK_TRY(match(p));
      if (take) chosen.profiles.push_back(p);
    }
  }
  chosen.Sort();
  return chosen.profiles;
}

}  // namespace assistants
