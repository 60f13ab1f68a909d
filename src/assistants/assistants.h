// The daemon's assistant service and its exchanges with the per-user
// assistants.
//
// A per-user assistant (this program in assistant mode, one per graphical
// session) meets the daemon on the assistant socket's one route, "/assist":
// GET hands it a socket path and a token of its own, POST registers it once
// it listens there, DELETE deregisters it. The service knows every caller by
// its connection's peer credentials alone. Registered assistants are
// profiles; the operations send one request to each assistant a selection
// rule picks, over that assistant's own socket, after checking that the
// process listening there is the one that registered:
//
//   auto svc = QK_TRY(assistants::New(ctx, bc, "/var/run/x/assist.sock", logger));
//   bool full = QK_TRY(svc->IsFullScreen(ctx));
//   ...
//   (void)svc->Shutdown(ctx);
//
// The service posts "assistants.didappear", "assistants.didconnect" and
// "assistants.diddisconnect" (info "assistants.profileid"), always deferred.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "authentication/localpeer/localpeer.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "broadcast/broadcast.h"
#include "internal/application.h"
#include "network/http/client.h"
#include "specification/interfaces.h"

namespace network::http {
class Server;
class Listener;
}  // namespace network::http

namespace assistants {

inline constexpr std::string_view kDidAppear = "assistants.didappear";
inline constexpr std::string_view kDidConnect = "assistants.didconnect";
inline constexpr std::string_view kDidDisconnect = "assistants.diddisconnect";
inline constexpr std::string_view kProfileID = "assistants.profileid";
// The longest socket path the platform accepts.
inline constexpr size_t kMaxSocketPath = 104;
// The largest "/assist" request body: the route is open to every local user.
inline constexpr int64_t kMaxAssistBody = 64 << 10;

// One registered assistant. Shared: a later registration of the same
// process updates it in place, and every holder sees the change (its fields
// are read through its accessors, under its own lock).
class Profile {
 public:
  Profile(std::string address, std::string token, authentication::localpeer::CredentialsRef credentials,
          bool graphical);

  std::string Address() const;
  std::string Token() const;
  authentication::localpeer::CredentialsRef Credentials() const;
  bool HasGraphicsAccess() const;
  // "uid.pid"; empty without credentials.
  std::string ID() const;

  // Same address and token (credentials and graphical access not compared).
  bool Equal(const Profile* other) const;
  // Graphical access first; then the lower user id text when both have
  // credentials and their user ids differ; otherwise the lower address.
  bool Less(const Profile& other) const;
  // The address, then " (uid.pid)" when the profile has credentials.
  std::string String() const;
  // {"addr", "credentials"}; the token is never logged.
  base::LogValue LogValue() const;

  void Update(std::string address, std::string token, authentication::localpeer::CredentialsRef credentials,
              bool graphical);

 private:
  mutable std::mutex mu_;
  std::string address_;
  std::string token_;
  authentication::localpeer::CredentialsRef credentials_;
  bool graphical_ = false;
};
using ProfileRef = std::shared_ptr<Profile>;

// Profiles in the order of Profile::Less.
struct ProfileSlice {
  std::vector<ProfileRef> profiles;
  void Sort();
};

// The GET answer: {"address": ..., "token": ...}.
struct assistResponse {
  std::string Address;
  std::string Token;
  // "empty address", "empty token", "exceeded max socket name length".
  base::Error IsValid() const;
  // The registration hash: Hash(token, address).
  std::string AssistantToken() const;
};
QK_RECORD_NAMED(assistResponse, "assistants.assistResponse", QK_FIELD(Address, "json:\"address\""),
                QK_FIELD(Token, "json:\"token\""))

// Chooses the profiles an exchange goes to.
using profileMatchingFunc = std::function<base::Result<bool>(const ProfileRef&)>;
// Handles one assistant's reply; it owns the reply's body and closes it.
using ResponseFunc = std::function<void(const ProfileRef&, network::http::Response&)>;

// The generic exchange, as the running-applications merger sees it.
class Do {
 public:
  virtual ~Do() = default;
  // A GET for path to every matching assistant ("do": a keyword here).
  virtual base::Error do_(const base::Context& ctx, const profileMatchingFunc& match, std::string_view path,
                          const ResponseFunc& handler) = 0;
};

class WithLogOut {
 public:
  virtual ~WithLogOut() = default;
  virtual base::Error LogOut(const base::Context& ctx) = 0;
};

// Runs an external in the sessions its placeholder user selects and returns
// once the chosen assistants have answered (see Controller::ExecuteExternal).
class WithExecuteExternal {
 public:
  virtual ~WithExecuteExternal() = default;
  virtual base::Error ExecuteExternal(const base::Context& ctx,
                                      const std::shared_ptr<specification::External>& external) = 0;
};

profileMatchingFunc matchGraphical();
profileMatchingFunc matchNothing();
// The console user's graphical assistant; nothing (with a log line) when
// the console user is unknown or nobody is logged in at the screen.
profileMatchingFunc matchActiveUser(const base::Context& ctx, const base::Logger& logger);
// "QKE:logged in": every graphical assistant; "QKE:active user": the
// console user's; any other text: the assistants of that account.
profileMatchingFunc matchUser(const base::Context& ctx, std::string_view user, const base::Logger& logger);

class Controller final : public Do, public WithLogOut, public WithExecuteExternal {
 public:
  ~Controller() override;
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Registered profile IDs, sorted byte-wise.
  std::vector<std::string> AssistantSignatures() const;
  base::Result<bool> HasGraphicsAccess(const base::Context& ctx, std::string_view id) const;
  // The account name of the profile's user.
  base::Result<std::string> Username(const base::Context& ctx, std::string_view id) const;
  // Stops serving (graceful within ctx), closes the listener; the socket
  // file is removed once serving has ended. Profiles stay registered.
  base::Error Shutdown(const base::Context& ctx);

  // The operations.
  base::Result<std::vector<std::shared_ptr<internal::Application>>> RunningApplications(const base::Context& ctx);
  base::Result<bool> IsFullScreen(const base::Context& ctx);
  base::Error SwitchToLoginWindow(const base::Context& ctx);
  base::Error LogOut(const base::Context& ctx) override;
  base::Error LaunchApplication(const base::Context& ctx,
                                const std::shared_ptr<specification::ApplicationDescription>& description);
  base::Error ExecuteExternal(const base::Context& ctx,
                              const std::shared_ptr<specification::External>& external) override;

  base::Error do_(const base::Context& ctx, const profileMatchingFunc& match, std::string_view path,
                  const ResponseFunc& handler) override;
  // Sends req (its method, URL, headers and whole body) to every matching
  // assistant in profile order; failures to connect, to trust the peer or
  // to exchange are joined; reply statuses are only logged.
  base::Error doWithRequest(const profileMatchingFunc& match, const base::http::Request& req,
                            const ResponseFunc& handler);

  base::Result<ProfileRef> profileWithUID(std::string_view id) const;
  base::Result<std::vector<ProfileRef>> matching(const profileMatchingFunc& match) const;
  const std::string& addr() const { return addr_; }

 private:
  friend base::Result<std::unique_ptr<Controller>> New(const base::Context& ctx, broadcast::BroadcastController* bc,
                                                       std::string socket_path, base::Logger logger);
  Controller(broadcast::BroadcastController* bc, std::string addr, base::Logger logger);

  void serveAssist(base::http::ResponseWriter& w, base::http::Request& r);
  void registerProfile(const authentication::localpeer::CredentialsRef& credentials, const std::string& address,
                       const std::string& token, bool graphical);
  bool deregister(const authentication::localpeer::CredentialsRef& credentials);
  void notify(const base::Context& ctx, std::string_view name, const std::string& id);
  base::Result<std::string> makeAssistingPath(const authentication::localpeer::Credentials& credentials) const;

  broadcast::BroadcastController* broadcast_;
  base::Logger logger_;
  std::string addr_;
  std::shared_ptr<network::http::Listener> listener_;
  std::unique_ptr<network::http::Server> server_;
  std::string salt_;
  mutable std::shared_mutex m_;
  std::map<std::string, ProfileRef, std::less<>> known_;
  std::unique_ptr<base::http::ServeMux> mux_;
  std::thread serving_;
};

// Creates the service: prepares the socket path, listens (mode 0766),
// draws the salt and starts serving "/assist" on a thread of its own.
base::Result<std::unique_ptr<Controller>> New(const base::Context& ctx, broadcast::BroadcastController* bc,
                                              std::string socket_path, base::Logger logger);

// The assisting path of a caller: the socket's folder, its user id and its
// process id as path elements.
std::string assistingPath(std::string_view socket_path, const authentication::localpeer::Credentials& credentials);

}  // namespace assistants
