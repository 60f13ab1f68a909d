/*
 * Signs a session's client in by a PAM conversation, by a client certificate the key store knows,
 * or by the credentials of a local peer. Authenticate records the chosen method in the session's
 * metadata; certificate and local peer finish there through authenticateUserID, while PAM goes on
 * in Exchange, one request after another. Both ways share the entry kMetadataPAM: a marker string
 * while a verification runs, the exchange while a conversation does, so that one shuts out the
 * other. The passive calls need no chosen method. Waits on PAM give the run loop back, so other
 * requests may run in between.
 */
#include "authentication/authenticator.h"

#include <any>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "authentication/exchange_internal.h"
#include "authentication/localpeer/localpeer.h"
#include "authentication/session.h"
#include "base/format.h"
#include "base/http/http.h"
#include "base/setting.h"
#include "broadcast/broadcast.h"
#include "common/specification/runtime/core/errors.h"
#include "network/connection/connection.h"
#include "platform/platform.h"
#include "runloop/loan.h"

namespace authentication {

namespace {

// One value for the whole process, read anew at each use: a change applies to the next
// verification or wait, not to one already running.
base::Setting<base::Duration> pamLimit{60 * base::Second};

using specification::AuthenticationMessageType;
using Metadata = network::connection::metadata::Metadata;

// The outcome of a running verification, for the requests of its session
// that arrive meanwhile: they wait for it instead of being refused as a
// duplicate. Kept in the metadata beside "authenticator.pam" while it runs.
constexpr std::string_view kMetadataVerification = "authenticator.pam.outcome";

// Shared between the request that runs a verification and those that wait for it. Each side holds
// a shared_ptr, so a waiter can still read the outcome after the metadata entry is gone. mu_
// guards settled_ and userID_.
class verificationOutcome {
 public:
  // The verified user id, or nothing when the verification failed; only the
  // first settlement counts.
  void Settle(std::optional<std::string> userID) {
    {
      std::lock_guard lock(mu_);
      // Needed because authenticateUserID settles twice: once with the result and again, with
      // nothing, when its guard is destroyed. Without this check a verified user id could be wiped
      // before a waiter has read it.
      if (settled_) return;
      settled_ = true;
      userID_ = std::move(userID);
    }
    // Outside the lock's scope, so that a woken waiter does not at once block on mu_.
    changed_.notify_all();
  }
  // The settled outcome; nothing too when it is not settled within limit.
  std::optional<std::string> Wait(base::Duration limit) {
    std::unique_lock lock(mu_);
    // The predicate covers spurious wake-ups and an outcome settled before the wait began. When
    // the limit runs out userID_ is still empty, so the caller cannot tell a timeout from a failed
    // verification.
    changed_.wait_for(lock, limit.ToChrono(), [&] { return settled_; });
    return userID_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool settled_ = false;
  std::optional<std::string> userID_;
};

// Null when no verification runs, and also when the entry holds another type, since the pointer
// form of any_cast does not throw.
std::shared_ptr<verificationOutcome> runningVerification(const Metadata& md) {
  auto v = md.Value(kMetadataVerification);
  const auto* outcome = v ? std::any_cast<std::shared_ptr<verificationOutcome>>(&*v) : nullptr;
  return outcome ? *outcome : nullptr;
}

// Text and echo stay unset unless given; exchangePAM passes echo for prompts only.
MessagePtr message(AuthenticationMessageType type, std::optional<std::string> text = std::nullopt,
                   std::optional<bool> echo = std::nullopt) {
  auto m = std::make_shared<specification::inmemory::AuthenticationMessage>();
  m->PrivateType = type;
  m->PrivateMessage = std::move(text);
  m->PrivateEcho = echo;
  return m;
}

// The client's certificates, leaf first; those that do not parse are left
// out (the TLS layer has accepted them, so there are none in practice).
std::vector<base::x509::Certificate> peerCertificates(const base::http::ConnectionState& tls) {
  std::vector<base::x509::Certificate> out;
  for (const std::string& der : tls.peer_certificates) {
    auto c = base::x509::ParseCertificate(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
    // The order of the remaining certificates is kept, so the leaf still comes first if it parses.
    if (c) out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace

base::Duration PAMLimit() { return pamLimit.Get(); }
void SetPAMLimit(base::Duration limit) { pamLimit.Set(limit); }

bool isUnixSocket(const platform::Conn& c) {
  std::string network = c.Network();
  return network == "unix" || network == "unixpacket" || network == "unixgram";
}

// The key store is kept as a plain pointer and not owned: it must outlive the authenticator.
// stopping_ is the parent of the verifications in authenticateUserID, so cancelling it ends them;
// PAM conversations do not hang on it.
Authenticator::Authenticator(base::Logger logger, Certificate& certificate)
    : logger_(std::move(logger)), certificate_(&certificate) {
  std::tie(stopping_, stop_) = base::WithCancel(base::Background());
}

Certificate::Match Authenticator::certificateUser(const base::Context& ctx, const base::http::ConnectionState& tls) {
  return certificate_->UserIDForKey(ctx, peerCertificates(tls));
}

// Lists what is worth trying, not what will succeed. PAM is listed for every connection and the
// certificate only when the key store maps it to a user. Local peer needs just a unix socket: a
// peer that is no authority sees it listed and is still refused by authenticateLocalPeer.
base::Result<std::vector<AuthenticationMethods>> Authenticator::Methods(const base::Context& ctx) {
  std::vector<AuthenticationMethods> methods{AuthenticationMethods::kPAM};
  network::connection::TLSState tls = QK_TRY(network::connection::TLS(ctx));
  if (tls && !certificateUser(ctx, *tls).UserID.empty()) methods.push_back(AuthenticationMethods::kCertificate);
  auto conn = QK_TRY(network::connection::Conn(ctx));
  if (!conn) {
    logger_.Debug(ctx, "connection is nil");
  } else if (isUnixSocket(*conn)) {
    methods.push_back(AuthenticationMethods::kLocalPeer);
  }
  return methods;
}

// The result has three forms: true means the client must go on with Exchange (PAM), an empty
// optional means the sign-in finished here, and an error means it was refused.
base::Result<std::optional<bool>> Authenticator::Authenticate(const base::Context& ctx,
                                                              AuthenticationMethods method) {
  // A sign-in lives in the session: none on one that is not kept.
  if (base::Error err = network::connection::RequireKeptSession(ctx)) {
    return std::unexpected(common::specification::runtime::NewHTTPError(503, err));
  }
  // An authenticated session, or one with a conversation or verification under way, is turned away
  // before the method is recorded, so the running exchange keeps its kPAM entry and requireMethod
  // still accepts its next request.
  if (QK_TRY(IsAuthenticated(ctx))) return std::unexpected(base::New("already authenticated"));
  auto md = QK_TRY(network::connection::Metadata(ctx));
  if (md->Value(kMetadataPAM)) return std::unexpected(base::New("duplicate method request"));
  // Set before the method is known to be valid: a failed attempt leaves it.
  md->Set(std::string(kMetadataMethod), method);

  base::Error err;
  if (method == AuthenticationMethods::kPAM) {
    return std::optional<bool>(true);
  } else if (method == AuthenticationMethods::kCertificate) {
    err = authenticateCertificate(ctx, *md);
  } else if (method == AuthenticationMethods::kLocalPeer) {
    err = authenticateLocalPeer(ctx, *md);
  } else {
    err = base::New("unknown method");
  }
  if (!err) return std::optional<bool>();
  // A failure to close is only logged; the client gets the error of the sign-in itself.
  if (base::Error closeErr = closeUnpriviledged(ctx, logger_);
      closeErr && ClientLine(ctx, logger_, "close unpriviledged")) {
    logger_.Error(ctx, "close unpriviledged", "error", closeErr);
  }
  return std::unexpected(err);
}

base::Error Authenticator::authenticateCertificate(const base::Context& ctx, Metadata& md) {
  network::connection::TLSState tls = QK_TRY(network::connection::TLS(ctx));
  if (!tls || tls->peer_certificates.empty()) return base::New("require client TLS");
  // The key store decides which user the certificates stand for. match.Matched is kept because
  // RemoveKey below needs to know which certificate led to the user.
  Certificate::Match match = certificateUser(ctx, *tls);
  if (match.UserID.empty()) return base::New("require authenticated certificate");
  if (base::Error err = authenticateUserID(ctx, md, match.UserID)) {
    // A certificate whose user no longer passes stands for nobody.
    certificate_->RemoveKey(match.Matched);
    return err;
  }
  return {};
}

base::Error Authenticator::authenticateLocalPeer(const base::Context& ctx, Metadata& md) {
  auto conn = QK_TRY(network::connection::Conn(ctx));
  if (!conn) return base::New("require client connection");
  auto credentials = QK_TRY(platform::ConnectionPeerCredentials(*conn));
  if (!credentials) return base::New("nil credentials");
  // IsAuthority answers with an error when the peer is not an authority, so an empty error lets
  // the sign-in go on.
  if (base::Error err = localpeer::IsAuthority(credentials)) {
    logger_.Debug(ctx, "denying authentication of non-authority user", "uid", credentials->Uid);
    return err;
  }
  return authenticateUserID(ctx, md, credentials->Uid);
}

// The common end of the certificate and local peer ways: both prove only a user id, and PAM must
// still accept the account behind it. For uid 501 named alice, PAM is asked about "alice", while
// the session is authenticated as "501".
base::Error Authenticator::authenticateUserID(const base::Context& ctx, Metadata& md, const std::string& userID) {
  // Repeated here although Authenticate checks it too, because attemptPassiveAuthenticate comes in
  // without that check.
  if (md.Value(kMetadataPAM)) return base::New("duplicate authentication request");
  auto account = platform::LookupUserId(userID);
  if (!account) {
    if (base::As<platform::UnknownUserIdError>(account.error())) return base::New("unknown user id");
    return account.error();
  }
  // PAM is asked by name, so an account without one cannot be verified: a uid 503 whose user name
  // is empty ends here.
  if (account->Uid.empty() || account->Username.empty()) {
    logger_.Debug(ctx, "unsupported blank user name associated with uid", "uid", userID);
    return base::New("unsupported blank user id or name");
  }

  // Both entries must be in place before the loop is given back below. From then on other requests
  // of the session may run; they find the marker and are refused, or find the outcome and wait for
  // it.
  md.Set(std::string(kMetadataPAM), std::string(kPAMVerifying));
  auto outcome = std::make_shared<verificationOutcome>();
  md.Set(std::string(kMetadataVerification), outcome);
  // Clears the entries on every way out, early returns included; otherwise the session would count
  // as verifying for good. The last settlement frees waiters when the verification never got to
  // settle, and changes nothing when it did.
  struct Verifying {
    Metadata& md;
    verificationOutcome& outcome;
    ~Verifying() {
      md.Remove(kMetadataPAM);
      md.Remove(kMetadataVerification);
      outcome.Settle(std::nullopt);
    }
  } verifying{md, *outcome};

  base::Logger log = logger_.WithGroup("pam-verify");
  // The verification gives the loop back while it runs, under its own bound
  // whatever the request's.
  base::Result<bool> verified = false;
  base::Error outOfTime;
  QK_RETURN_IF_ERROR(runloop::WithoutLoop([&] {
    // The program's lines count for the request's principal.
    auto [verifyCtx, cancel] = base::WithTimeout(base::http::WithPrincipal(stopping_, Principal(ctx)), PAMLimit());
    verified = platform::VerifyWithPAM(verifyCtx, log, account->Username);
    // Read ahead of cancel(), so that it tells of the time limit or of stopping_ and not of the
    // routine clean-up.
    outOfTime = verifyCtx.Err();
    // Settled before the loop is taken back, so that a waiter holding it
    // meanwhile is let go.
    outcome->Settle(verified && *verified ? std::optional<std::string>(userID) : std::nullopt);
    cancel();
  }));
  if (!verified && SignInLine(ctx, log, "user verification failed"))
    log.Error(ctx, "user verification failed", "error", verified.error());
  // A check stopped at its bound said neither yes nor no: not a refusal.
  if (!verified && outOfTime) return base::New("user verification failed");
  // Covers a plain no as well as an error that came within the bound. With a limit of 60 s, an
  // error after 2 s gives "invalid user", one forced at 60 s the message above.
  if (!verified || !*verified) return base::New("invalid user");
  if (base::Error err = authenticate(ctx, userID); err && SignInLine(ctx, log, "authenticate error"))
    log.Info(ctx, "authenticate error", "error", err);
  // A client whose sessions are not kept is verified at each request.
  if (SignInLine(ctx, log, "authenticated")) log.Info(ctx, "authenticated", "username", account->Username, "uid", userID);
  return {};
}

base::Result<std::vector<MessagePtr>> Authenticator::Exchange(const base::Context& ctx,
                                                              const std::vector<std::string>& replies) {
  if (base::Error err = network::connection::RequireKeptSession(ctx)) {
    return std::unexpected(common::specification::runtime::NewHTTPError(503, err));
  }
  auto md = QK_TRY(network::connection::Metadata(ctx));
  QK_RETURN_IF_ERROR(requireMethod(*md, AuthenticationMethods::kPAM));
  return exchangePAM(ctx, *md, replies);
}

base::Error Authenticator::requireMethod(Metadata& md, AuthenticationMethods expected) {
  auto v = md.Value(kMetadataMethod);
  if (!v) return base::New("method is required");
  const auto* method = std::any_cast<AuthenticationMethods>(&*v);
  // The entry exists but holds another type; the error names that type.
  if (method == nullptr) return base::Errorf("expect method: %s", broadcast::ValueTypeName(*v));
  if (*method != expected) {
    logger_.Debug("unexpectd method", "expect", expected.String(), "method", method->String());
    return base::New("unexpected method");
  }
  return {};
}

// One step of the conversation. Empty replies start one when none runs and cancel the one that
// does; replies without a running conversation are an error. So {} brings the first prompts,
// {"answer"} continues, and a further {} ends it with kDenied.
base::Result<std::vector<MessagePtr>> Authenticator::exchangePAM(const base::Context& ctx, Metadata& md,
                                                                 const std::vector<std::string>& replies) {
  std::shared_ptr<exchange> x;
  if (auto v = md.Value(kMetadataPAM)) {
    const auto* running = std::any_cast<std::shared_ptr<exchange>>(&*v);
    // Reached while authenticateUserID is verifying: the entry then holds its marker string
    // instead of an exchange.
    if (running == nullptr) return std::unexpected(base::Errorf("expect exchange: %s", broadcast::ValueTypeName(*v)));
    x = *running;
  }
  base::Logger log = logger_.WithGroup("pam-exchange");

  // Ends the running exchange: the conversation is cancelled and the client
  // may choose a method again.
  auto denied = [&] {
    x->Cancel();
    allowReauthentication(md);
    return std::vector<MessagePtr>{message(AuthenticationMessageType::kDenied)};
  };

  if (replies.empty()) {
    if (x) {
      if (ClientLine(ctx, log, "authentication cancelled")) log.Info(ctx, "authentication cancelled");
      return denied();
    }
    // The conversation outlives this request: a context of its own, whose
    // lines count for the request's principal.
    x = newExchange(base::http::WithPrincipal(base::Background(), Principal(ctx)), log);
    // Stored before the wait, so that the session's next request finds the conversation and can
    // answer or cancel it.
    md.Set(std::string(kMetadataPAM), x);
  } else if (!x) {
    return std::unexpected(base::New("unexpected replies"));
  }

  // The wait for the conversation gives the loop back.
  base::Result<std::vector<platform::PAM>> batch = std::vector<platform::PAM>();
  // ctx bounds only this request's wait; the conversation runs on the context given to
  // newExchange.
  QK_RETURN_IF_ERROR(runloop::WithoutLoop([&] { batch = x->Converse(ctx, replies); }));
  if (!batch) {
    // The request went away: the conversation waits for the next one.
    if (ctx.Err()) return std::unexpected(batch.error());
    // The conversation stalled past the bound, or ended without a batch
    // (its client was idle for too long): as if the client had cancelled.
    if (ClientLine(ctx, log, "authentication cancelled"))
      log.Info(ctx, "authentication cancelled", "error", batch.error());
    return denied();
  }

  std::vector<MessagePtr> messages;
  for (const platform::PAM& m : *batch) {
    if (m.Style == "PROMPT/ON") {
      messages.push_back(message(AuthenticationMessageType::kPrompt, m.Message, true));
    } else if (m.Style == "PROMPT/OFF") {
      messages.push_back(message(AuthenticationMessageType::kPrompt, m.Message, false));
    } else if (m.Style == "INFO") {
      messages.push_back(message(AuthenticationMessageType::kInfo, m.Message));
    } else if (m.Style == "ERROR") {
      messages.push_back(message(AuthenticationMessageType::kError, m.Message));
    } else if (m.Style == kExchangeSuccess) {
      // For this style m.Message carries the user id, not a text for the client, so it is left out
      // of the message.
      messages.push_back(message(AuthenticationMessageType::kSuccess));
      allowReauthentication(md);
      if (base::Error err = authenticateAndAssociateCertificate(ctx, m.Message);
          err && SignInLine(ctx, log, "authenticate"))
        log.Error(ctx, "authenticate", "error", err);
      if (SignInLine(ctx, log, "authenticated")) log.Info(ctx, "authenticated", "username", m.Message);
    } else if (m.Style == kExchangeDenied) {
      // The reason goes to the log only; the client learns just that it was denied.
      messages.push_back(message(AuthenticationMessageType::kDenied));
      allowReauthentication(md);
      if (ClientLine(ctx, log, "authentication denied"))
        log.Info(ctx, "authentication denied", "message", m.Message);
    } else {
      messages.push_back(message(AuthenticationMessageType::kError));
      log.Debug(ctx, "unknown PAM message", "style", m.Style, "message", m.Message);
    }
  }
  return messages;
}

base::Error Authenticator::authenticateAndAssociateCertificate(const base::Context& ctx, const std::string& userID) {
  QK_RETURN_IF_ERROR(authenticate(ctx, userID));
  return associateCertificate(ctx, userID);
}

// Ties the client's leaf certificate to the user who has just signed in through PAM, so that
// certificateUser can recognise it later. A client without a certificate is no error. Unlike in
// peerCertificates, a leaf that does not parse is.
base::Error Authenticator::associateCertificate(const base::Context& ctx, const std::string& userID) {
  network::connection::TLSState tls = QK_TRY(network::connection::TLS(ctx));
  if (!tls || tls->peer_certificates.empty()) return {};
  const std::string& der = tls->peer_certificates.front();
  auto cert = QK_TRY(base::x509::ParseCertificate(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(der.data()), der.size())));
  certificate_->AddKey(cert, userID);
  return {};
}

base::Error Authenticator::Converse(const base::Context&) { return base::New("invalid request"); }

base::Error Authenticator::Reset(const base::Context& ctx) {
  if (!QK_TRY(IsAuthenticated(ctx))) return base::New("authentication required");
  // Takes no user id: the call is not limited to the certificates of the user who asks.
  certificate_->RemoveAll();
  return {};
}

// Tries to sign the client in without its asking, certificate first, then local peer. A refusal by
// either is logged and yields false; errors come only from the look-ups around them.
base::Result<bool> Authenticator::attemptPassiveAuthenticate(const base::Context& ctx) {
  if (!QK_TRY(hasRights(ctx))) return false;
  auto md = QK_TRY(network::connection::Metadata(ctx));
  if (auto running = runningVerification(*md)) {
    // Another request of the session is verifying its user: its outcome
    // stands for this request too.
    logger_.Debug(ctx, "waiting for the session's running verification");
    std::optional<std::string> userID;
    // The wait has a full limit of its own, counted from now: at 60 s, a verification that began
    // 20 s ago has only 40 s of its bound left.
    QK_RETURN_IF_ERROR(runloop::WithoutLoop([&] { userID = running->Wait(PAMLimit()); }));
    // With a user id, this request is authenticated without asking PAM again. Without one, it
    // falls through to its own attempt below.
    if (userID) {
      QK_RETURN_IF_ERROR(authenticate(ctx, *userID));
      logger_.Debug(ctx, "authenticated by the session's running verification", "uid", *userID);
      return true;
    }
  }
  logger_.Debug(ctx, "attempting passive authentication");
  base::Error err = authenticateCertificate(ctx, *md);
  if (!err) return true;
  logger_.Debug(ctx, "passive certificate authentication failed", "error", err);
  err = authenticateLocalPeer(ctx, *md);
  if (!err) return true;
  logger_.Debug(ctx, "passive local peer authentication failed", "error", err);
  return false;
}

// Names the client without authenticating it: neither PAM nor IsAuthority is asked, so a result
// here must not be taken for a sign-in. An identity already set wins, then the certificate, then
// the peer of a unix socket; an empty optional means nobody could be named.
base::Result<std::optional<std::string>> Authenticator::passivelyIdentify(const base::Context& ctx) {
  if (auto identity = QK_TRY(isIdentified(ctx))) return std::optional<std::string>(identity->UserID);
  network::connection::TLSState tls = QK_TRY(network::connection::TLS(ctx));
  if (tls) {
    Certificate::Match match = certificateUser(ctx, *tls);
    if (!match.UserID.empty()) {
      QK_RETURN_IF_ERROR(identify(ctx, "certificate", match.UserID));
      return std::optional<std::string>(match.UserID);
    }
  }
  auto conn = QK_TRY(network::connection::Conn(ctx));
  if (conn && isUnixSocket(*conn)) {
    auto credentials = QK_TRY(platform::ConnectionPeerCredentials(*conn));
    if (credentials && !credentials->Uid.empty()) {
      QK_RETURN_IF_ERROR(identify(ctx, "local peer", credentials->Uid));
      return std::optional<std::string>(credentials->Uid);
    }
  }
  return std::optional<std::string>();
}

}  // namespace authentication
