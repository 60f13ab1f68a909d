// The exchanges of the daemon with the chosen per-user assistants.
#include <atomic>
#include <mutex>

#include "assistants/assistants.h"
#include "assistants/token/token.h"
#include "base/client_lines.h"
#include "base/format.h"
#include "base/http/io.h"
#include "base/io/io.h"
#include "base/json/json.h"
#include "internal/utilities.h"
#include "platform/peer.h"
#include "platform/platform.h"
#include "specification/enumerations.h"

namespace assistants {

using authentication::localpeer::CredentialsRef;

namespace {

constexpr std::string_view kLoggedIn = "QKE:logged in";
constexpr std::string_view kActiveUser = "QKE:active user";

// The most of an assistant's reply the root daemon reads: an assistant runs
// as the user it serves, and a reply past these bounds is no reply of ours.
// The running applications of a session (internal::kMaxApplicationsText)
// and "true", "false" or nothing.
constexpr int64_t kMaxShortReply = 4 << 10;

void CloseBody(network::http::Response& resp, const base::Logger& logger, const ProfileRef& profile) {
  if (base::Error err = resp.body->Close()) logger.Error("response close error", "profile", *profile, "error", err);
}

// A reply that does not decode is the assistant's, which runs as its user:
// its lines count for that user.
void malformed(const base::Logger& logger, const ProfileRef& profile, const base::Error& err) {
  const CredentialsRef credentials = profile->Credentials();
  if (base::ClientLineLimit().Allow(credentials ? "uid " + credentials->Uid : "", logger, "malformed response")) {
    logger.Error("malformed response", "profile", *profile, "error", err);
  }
}

}  // namespace

profileMatchingFunc matchGraphical() {
  return [](const ProfileRef& p) -> base::Result<bool> { return p->HasGraphicsAccess(); };
}

profileMatchingFunc matchNothing() {
  return [](const ProfileRef&) -> base::Result<bool> { return false; };
}

profileMatchingFunc matchActiveUser(const base::Context& ctx, const base::Logger& logger) {
  auto user = platform::PrimaryUser();
  if (!user) {
    logger.Error(ctx, "primary user", "error", user.error());
    return matchNothing();
  }
  if (!*user) {
    logger.Warn(ctx, "no active user with an assistant");
    return matchNothing();
  }
  return [uid = (*user)->Uid](const ProfileRef& p) -> base::Result<bool> {
    auto c = p->Credentials();
    return p->HasGraphicsAccess() && c && c->Uid == uid;
  };
}

profileMatchingFunc matchUser(const base::Context& ctx, std::string_view user, const base::Logger& logger) {
  if (user == kLoggedIn) return matchGraphical();
  if (user == kActiveUser) return matchActiveUser(ctx, logger);
  return [ctx, name = std::string(user), logger](const ProfileRef& p) -> base::Result<bool> {
    auto c = p->Credentials();
    if (!c) return false;
    auto account = platform::LookupUserId(c->Uid);
    if (!account) {
      logger.Error(ctx, "look-up", "profile", *p, "error", account.error());
      return false;
    }
    return account->Username == name;
  };
}

base::Error Controller::do_(const base::Context& ctx, const profileMatchingFunc& match, std::string_view path,
                            const ResponseFunc& handler) {
  auto req = base::http::NewRequestWithContext(ctx, "GET", "http://." + std::string(path));
  if (!req) return req.error();
  return doWithRequest(match, *req, handler);
}

base::Error Controller::doWithRequest(const profileMatchingFunc& match, const base::http::Request& req,
                                      const ResponseFunc& handler) {
  std::vector<ProfileRef> chosen = QK_TRY(matching(match));
  if (chosen.empty()) return {};
  // Every assistant gets the same complete body.
  std::string body;
  if (req.body) body = QK_TRY(base::io::ReadAll(*req.body));

  std::vector<base::Error> errs;
  for (const ProfileRef& profile : chosen) {
    base::http::Request r = req.Clone(req.Context());
    r.body = std::make_shared<base::io::StringReader>(body);
    r.content_length = static_cast<int64_t>(body.size());
    r.header.Set("Authorization", token::Hash(profile->Token(), addr_));
    base::Logger logger = logger_.With("url", r.url.String(), "profile", *profile);
    logger.Info(r.Context(), "requesting assistant do");

    std::string address = profile->Address();
    CredentialsRef expected = profile->Credentials();
    network::http::Client client(address, [&](int fd) -> base::Error {
      platform::SocketConn conn(fd);
      auto got = platform::ConnectionPeerCredentials(conn);
      if (!got) return base::Errorf("credentials %s: %w", address, got.error());
      base::Error err = expected ? expected->IsEquivalent(*got) : base::New("nil credentials");
      if (err) return base::Errorf("trust %s: %w", address, err);
      return {};
    });
    auto resp = client.Do(r);
    if (!resp) {
      logger.Error(r.Context(), "assistant do failed", "error", resp.error());
      errs.push_back(resp.error());
      continue;
    }
    if (resp->status_code < 200 || resp->status_code > 299) {
      logger.Error(r.Context(), "assistant returned an error", "statuscode", static_cast<int64_t>(resp->status_code),
                   "status", resp->status);
    }
    if (handler) {
      handler(profile, *resp);
    } else {
      (void)resp->body->Close();
    }
  }
  return base::Join(errs);
}

base::Result<std::vector<std::shared_ptr<internal::Application>>> Controller::RunningApplications(
    const base::Context& ctx) {
  std::mutex mu;
  std::vector<std::shared_ptr<internal::Application>> all;
  QK_RETURN_IF_ERROR(do_(ctx, matchGraphical(), "/applications", [&](const ProfileRef& p, network::http::Response& resp) {
    auto body = base::http::ReadAll(*resp.body, static_cast<int64_t>(internal::kMaxApplicationsText));
    std::vector<internal::Application> apps;
    base::Error err = body ? base::json::Unmarshal(*body, apps,
                                                   {.max_bytes = internal::kMaxApplicationsBuilt,
                                                    .max_records = internal::kMaxApplications})
                           : body.error();
    if (err) malformed(logger_, p, err);
    if (!err && !apps.empty()) {
      std::lock_guard lock(mu);
      for (auto& a : apps) all.push_back(std::make_shared<internal::Application>(std::move(a)));
    }
    CloseBody(resp, logger_, p);
  }));
  return all;
}

base::Result<bool> Controller::IsFullScreen(const base::Context& ctx) {
  auto [derived, cancel] = base::WithCancel(ctx);
  std::atomic<bool> full = false;
  base::Error err = do_(derived, matchGraphical(), "/fullscreen", [&](const ProfileRef& p, network::http::Response& resp) {
    auto body = base::http::ReadAll(*resp.body, kMaxShortReply);
    bool answer = false;
    base::Error decode = body ? base::json::Unmarshal(*body, answer) : body.error();
    if (decode) {
      malformed(logger_, p, decode);
    } else if (answer) {
      full = true;
      // The assistants after this one are not asked.
      cancel();
    }
    CloseBody(resp, logger_, p);
  });
  cancel();
  if (full) return true;
  if (err) return std::unexpected(err);
  return false;
}

base::Error Controller::SwitchToLoginWindow(const base::Context& ctx) {
  return do_(ctx, matchActiveUser(ctx, logger_), "/loginwindow", [&](const ProfileRef& p, network::http::Response& resp) {
    logger_.Info("switched to login window", "profile", *p);
    CloseBody(resp, logger_, p);
  });
}

base::Error Controller::LogOut(const base::Context& ctx) {
  return do_(ctx, matchGraphical(), "/logout", [&](const ProfileRef& p, network::http::Response& resp) {
    logger_.Info("logged out", "profile", *p);
    CloseBody(resp, logger_, p);
  });
}

base::Error Controller::LaunchApplication(const base::Context& ctx,
                                          const std::shared_ptr<specification::ApplicationDescription>& description) {
  std::string body = QK_TRY(base::json::Marshal(description));
  auto req = QK_TRY(base::http::NewRequestWithContext(ctx, "POST", "http://./launch",
                                                      std::make_shared<base::io::StringReader>(body)));
  auto user = description->User();
  if (user.err) return user.err;
  std::string who = user.value.value_or(std::string(kActiveUser));
  return doWithRequest(matchUser(ctx, who, logger_), req, [&](const ProfileRef& p, network::http::Response& resp) {
    logger_.Info("launched application", "profile", *p, "status", static_cast<int64_t>(resp.status_code));
    CloseBody(resp, logger_, p);
  });
}

base::Error Controller::ExecuteExternal(const base::Context& ctx,
                                        const std::shared_ptr<specification::External>& external) {
  std::string body = QK_TRY(base::json::Marshal(external));
  auto req = QK_TRY(base::http::NewRequestWithContext(ctx, "POST", "http://./execute",
                                                      std::make_shared<base::io::StringReader>(body)));
  auto user = external->User();
  if (user.err) return user.err;
  std::string who = user.value.value_or("");
  return doWithRequest(matchUser(ctx, who, logger_), req, [&](const ProfileRef& p, network::http::Response& resp) {
    base::Logger logger = logger_.With("profile", *p, "status", static_cast<int64_t>(resp.status_code));
    logger.Info("executing external");
    // The reply lasts as long as the external runs.
    base::Error err = internal::LogLengthyProcess(ctx, logger, "waiting for assistant's external", [&] {
      auto all = base::http::ReadAll(*resp.body, kMaxShortReply);
      return all ? base::Error() : all.error();
    });
    if (err) logger.Error("read error", "profile", *p, "error", err);
    CloseBody(resp, logger_, p);
    logger.Info("executed external");
  });
}

}  // namespace assistants
