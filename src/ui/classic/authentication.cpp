// The authentication conversation: the view of its state and the actions
// that start it, answer its prompts, abandon it and end an authentication.
//
// The state of a conversation lives in the connection's metadata under
// "classic.authentication" between requests. It holds only what the
// authenticator said: the replies a user posts (passwords) pass straight to
// the authenticator and are neither logged nor kept.
#include <algorithm>
#include <any>
#include <array>
#include <utility>

#include "authentication/session.h"
#include "authentication/specification/views.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/web/refine.h"
#include "network/connection/connection.h"
#include "ui/classic/classic.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace {

namespace authspec = ::authentication::specification;
using Metadata = ::network::connection::metadata::Metadata;
using StatePtr = std::shared_ptr<uimodel::AuthenticationState>;

constexpr char kMetadataKey[] = "classic.authentication";

constexpr char kAuthenticateRoute[] = "classic.authenticate";
constexpr char kCancelRoute[] = "classic.cancelauthenticate";
constexpr char kDeauthenticateRoute[] = "classic.deauthenticate";
constexpr char kAfterSuccessRoute[] = "classic.eventstore";

const base::Error ErrNoMethods = base::New("no methods available");
const base::Error ErrUnknownMessageType = base::New("unknown message type");

// The methods a conversation may use, the first one the connection offers
// winning: those that need no exchange come first.
const std::array<authspec::AuthenticationMethods, 3> kMethodOrder = {
    authspec::AuthenticationMethods::kLocalPeer, authspec::AuthenticationMethods::kCertificate,
    authspec::AuthenticationMethods::kPAM};

StatePtr stateWith(std::string message, std::string action, std::string label) {
  auto state = std::make_shared<uimodel::AuthenticationState>();
  auto m = std::make_shared<uimodel::AuthenticationMessage>();
  m->PrivateMessage = std::move(message);
  state->PrivateMessages.set = true;
  state->PrivateMessages.items.push_back(std::move(m));
  state->PrivateAction = std::move(action);
  state->PrivateActionLabel = std::move(label);
  return state;
}

// The state kept under the key; null when the key holds something else.
StatePtr storedState(const std::any& value) {
  const StatePtr* state = std::any_cast<StatePtr>(&value);
  return state ? *state : nullptr;
}

}  // namespace

frame::Lent<uispec::AuthenticationState> Classic::Authentication(const base::Context& ctx) {
  auto md = network::connection::Metadata(ctx);
  if (!md) return {nullptr, nullptr, md.error()};
  auto authenticated = authentication::IsAuthenticated(ctx);
  if (!authenticated) return {nullptr, nullptr, authenticated.error()};

  if (*authenticated) {
    (*md)->Remove(kMetadataKey);
    return {stateWith("Authenticated", kDeauthenticateRoute, "Deauthenticate"), nullptr, {}};
  }
  std::optional<std::any> stored = (*md)->Value(kMetadataKey);
  if (!stored) {
    return {stateWith("Authentication is required to make changes.", kAuthenticateRoute, "Authenticate"), nullptr,
            {}};
  }
  StatePtr state = storedState(*stored);
  if (!state) return {std::make_shared<uimodel::AuthenticationState>(), nullptr, {}};
  auto copy = std::make_shared<uimodel::AuthenticationState>(*state);
  // A conversation that ended without success is shown once; the next
  // attempt starts over.
  if (copy->PrivateAction.empty()) {
    (*md)->Remove(kMetadataKey);
    copy->PrivateAction = kAuthenticateRoute;
    copy->PrivateActionLabel = "Authenticate";
  }
  return {copy, nullptr, {}};
}

namespace {

// One step of the conversation: chooses the method when none is under way,
// then hands the replies over and keeps what the authenticator answered.
base::Error converse(const base::Context& ctx, const authspec::ScopedAuthenticatorAPI& auth, Metadata& md,
                     std::shared_ptr<rt::Iterator> replies, const base::Logger& logger) {
  if (!md.Value(kMetadataKey)) {
    // No conversation under way: choose the method.
    auto listed = auth.Methods();
    if (listed.err) return listed.err;
    if (!listed.list) return ErrNoMethods;
    std::vector<authspec::AuthenticationMethods> offered;
    base::Error walked = listed.list->Walk([&](const rt::Element& e) -> base::Error {
      auto method = e.To<authspec::AuthenticationMethods>();
      if (!method) return rt::ErrUnexpectedType;
      offered.push_back(*method);
      return {};
    });
    if (walked) return walked;
    for (const authspec::AuthenticationMethods& method : kMethodOrder) {
      if (std::find(offered.begin(), offered.end(), method) == offered.end()) continue;
      auto started = auth.Authenticate(method.String());
      if (started.err) return started.err;
      // Local peers and certificates authenticate at once.
      if (!started.value.value_or(false)) return {};
      break;
    }
  }

  auto exchanged = auth.Exchange(std::move(replies));
  if (exchanged.err) return exchanged.err;
  if (!exchanged.list) return {};

  auto state = std::make_shared<uimodel::AuthenticationState>();
  state->PrivateMessages.set = true;
  QK_RETURN_IF_ERROR(exchanged.list->Walk([&](const rt::Element& e) -> base::Error {
    auto got = e.To<std::shared_ptr<authspec::ScopedAuthenticationMessage>>();
    if (!got || !*got) return rt::ErrUnexpectedType;
    const authspec::ScopedAuthenticationMessage& message = **got;
    auto type = message.Type();
    if (type.err) return type.err;
    const authspec::AuthenticationMessageType kind = type.value.value_or(authspec::AuthenticationMessageType());

    auto m = std::make_shared<uimodel::AuthenticationMessage>();
    if (kind == authspec::AuthenticationMessageType::kPrompt) {
      m->PrivateIsPrompt = true;
      state->PrivateAction = kAuthenticateRoute;
      state->PrivateActionLabel = "Continue";
      state->PrivateCancel = kCancelRoute;
    } else if (kind == authspec::AuthenticationMessageType::kInfo) {
      state->PrivateCancel = kCancelRoute;
    } else if (kind == authspec::AuthenticationMessageType::kError) {
      m->PrivateIsError = true;
      state->PrivateCancel = kCancelRoute;
    } else if (kind == authspec::AuthenticationMessageType::kDenied) {
      m->PrivateMessage = "Authentication denied";
      base::LogPrint("DENIED");
    } else if (kind == authspec::AuthenticationMessageType::kSuccess) {
      m->PrivateMessage = "Authentication succeeded";
      QK_RETURN_IF_ERROR(rt::web::SetRefineLinkNext(
          ctx, std::make_shared<rt::web::Redirection>(rt::web::Redirection{kAfterSuccessRoute, false})));
    } else {
      logger.Error(ctx, "unknown message type", "type", kind.code);
      return ErrUnknownMessageType;
    }

    auto text = message.Message();
    if (text.err) return text.err;
    if (text.value) m->PrivateMessage = *text.value;
    auto echo = message.Echo();
    if (echo.err) return echo.err;
    if (echo.value) m->PrivateShowReply = *echo.value;
    if (!m->PrivateMessage.empty()) state->PrivateMessages.items.push_back(std::move(m));
    return {};
  }));
  md.Set(kMetadataKey, state);
  return {};
}

}  // namespace

base::Error Classic::Authenticate(const base::Context& ctx, std::shared_ptr<rt::Iterator> replies) {
  if (QK_TRY(authentication::IsAuthenticated(ctx))) {
    return rt::NewHTTPError(400, base::New("already authenticated"));
  }
  std::shared_ptr<Metadata> md = QK_TRY(network::connection::Metadata(ctx));
  return auth_->Apply(ctx, rt::annotation::MissingAnnotator(), nullptr,
                      [&](const base::Context& c, authspec::ScopedAPI& s) -> base::Error {
                        return converse(c, s.Authenticator, *md, std::move(replies), logger_);
                      });
}

base::Error Classic::CancelAuthenticate(const base::Context& ctx) {
  std::shared_ptr<Metadata> md = QK_TRY(network::connection::Metadata(ctx));
  if (!md->Value(kMetadataKey)) return rt::NewHTTPError(400, base::New("not authenticating"));
  // An exchange without replies abandons the running one.
  QK_RETURN_IF_ERROR(auth_->Apply(ctx, rt::annotation::MissingAnnotator(), nullptr,
                                  [](const base::Context&, authspec::ScopedAPI& s) -> base::Error {
                                    return s.Authenticator.Exchange(nullptr).err;
                                  }));
  md->Remove(kMetadataKey);
  return {};
}

base::Error Classic::Deauthenticate(const base::Context& ctx) {
  return auth_->Apply(ctx, rt::annotation::MissingAnnotator(), nullptr,
                      [](const base::Context&, authspec::ScopedAPI& s) { return s.Authenticator.Deauthenticate(); });
}

}  // namespace ui::classic
