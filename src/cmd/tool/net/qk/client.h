// The tool's connection to a daemon over the framed protocol: TLS (the
// application protocol "qk") over a unix-domain socket or TCP, with three
// threads: listen reads frames, route hands replies to their callers,
// broadcast writes frames.
//
//   auto c = QK_TRY(qk::Dial("/var/tmp/kivo.tarnwick/qkd", nullptr));
//   base::Chan<qk::Message> replies;
//   QK_RETURN_IF_ERROR(c->Send("build.version", std::nullopt, replies));
//   auto reply = QK_TRY(replies.Receive(ctx));   // the caller's own time-out
//   (void)c->Close();
//
// A unix-domain peer must run as root or as this process's user, checked
// before the handshake; a TCP server's certificate chain and name are
// verified (TLS 1.2 or later). Identifiers are given from 1 upward; each
// reply reaches the queue of the message it answers, whatever the order in
// which replies arrive. Requests the peer sends are taken only while Auth
// runs (at most 16 wait); at other times they, and observations nobody
// waits for, are logged and dropped, so that no peer request holds up the
// replies. A failure closes the connection and is offered on Error to a
// receiver that is waiting; after Close or a failure every send fails at
// once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "base/setting.h"
#include "cmd/tool/net/qk/message.h"
#include "network/http/server.h"

namespace cmd::tool::net::qk {

// The framed socket a daemon serves when no address is given.
extern base::Setting<std::string> DefaultSocketPath;  // "/var/tmp/kivo.tarnwick/qkd"

// Frames above this length are refused ("frame too large").
inline constexpr uint64_t kMaxFrameSize = uint64_t{16} << 20;
// Peer requests kept while a conversation runs.
inline constexpr size_t kPeerRequestQueue = 16;

// Receives the client's diagnostic lines; empty: none are written.
using LogFunc = std::function<void(std::string_view line)>;

// Asked for the certificate to present when, and only when, the server
// asks for one during the handshake: null presents none, an error fails the
// handshake.
using ClientCertificateFunc = std::function<base::Result<std::shared_ptr<const network::http::TLSCertificate>>()>;

struct TLSOptions {
  // PEM file of the authorities that certify TCP servers; empty: the
  // system's trust store.
  std::string caFile;
  // The name the TCP server's certificate must carry; empty: the dialled
  // host.
  std::string serverName;
};

using Parameters = std::map<std::string, base::reflect::Any>;

class Client;

// A conversation that Client::Auth runs to its end.
class Auth {
 public:
  virtual ~Auth() = default;
  struct Started {
    std::optional<Message> first;           // none: nothing to do
    base::Chan<base::Error> complete{1};    // closed empty: success; a value: the failure
  };
  // Called once. The completion queue yields only from within Start or Next.
  virtual Started Start(Client& client, LogFunc log) = 0;
  // Called for every reply to the conversation's messages and every peer
  // request while it runs; the answer to send, if any.
  virtual std::optional<Message> Next(const Message& message) = 0;
};

// One traced message: written (Send) or read.
struct Trace {
  bool Send = false;
  qk::Message Message;
};
QK_RECORD(Trace, QK_FIELD(Send, "json:\"send\" plist:\"send\" xml:\"send\""),
          QK_FIELD(Message, "json:\"message\" plist:\"message\" xml:\"message\""))

class tlsConn;

class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A request: contents {"request": name} with "parameters" when given.
  base::Error Send(std::string_view name, const std::optional<Parameters>& parameters,
                   std::optional<base::Chan<Message>> reply);
  // Gives m the next identifier and hands it to the writer; the reply, if
  // a queue is given, goes to that queue.
  base::Result<Message> SendMessage(Message m, std::optional<base::Chan<Message>> reply);
  // Runs the conversation; success marks the client authenticated.
  base::Error Auth(qk::Auth& conversation);
  bool Authenticated() const { return authenticated_; }
  // Closes the connection and ends every thread of the client.
  base::Error Close();

  LogFunc Log() const;
  void SetLog(LogFunc log);
  // Every message read and written is posted here (the poster waits).
  void SetTrace(std::optional<base::Chan<qk::Trace>> trace);

  // Peer requests taken while a conversation runs, with the replies to the
  // conversation's own messages among them in their order of arrival.
  base::Chan<Message> Request() const { return request_; }
  base::Chan<std::string> Observer() const { return observer_; }
  // Failures of the connection, offered to a receiver already waiting.
  base::Chan<base::Error> Error;

 private:
  friend base::Result<std::unique_ptr<Client>> NewClient(std::unique_ptr<tlsConn> conn);
  explicit Client(std::unique_ptr<tlsConn> conn);

  void listen();
  void route();
  void broadcast();
  void routeReply(Message m);
  void routeRequest(Message m);
  void error(base::Error err);
  template <class... A>
  void logPrintf(std::string_view format, const A&... args) const;
  void logLine(const std::string& line) const;
  std::optional<base::Chan<qk::Trace>> trace() const;
  bool closed() const { return closed_; }

  std::unique_ptr<tlsConn> conn_;
  mutable std::mutex logMutex_;
  LogFunc log_;
  std::optional<base::Chan<qk::Trace>> trace_;
  qk::Auth* auth_ = nullptr;
  bool authenticated_ = false;
  std::atomic<bool> authRunning_ = false;
  std::atomic<bool> closed_ = false;

  base::Chan<Message> in_;
  base::Chan<Message> out_;
  std::mutex sendMutex_;
  int64_t sendID_ = 0;
  std::mutex replyMutex_;
  std::map<int64_t, base::Chan<Message>> reply_;
  base::Chan<Message> request_{kPeerRequestQueue};
  base::Chan<std::string> observer_;

  // Cancelled by Close: ends every wait of the client's threads.
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::mutex handOffMutex_;
  struct handOff {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<handOff> handOffs_;
  std::thread listen_, route_, broadcast_;
  std::once_flag closeOnce_;
};

// Dials address: empty, the default socket; starting with "/", that unix
// socket; else a TCP host:port. Connection failures are returned unchanged.
base::Result<std::unique_ptr<Client>> Dial(std::string_view address, ClientCertificateFunc certificate,
                                           const TLSOptions& tls = {});
base::Result<std::unique_ptr<Client>> DialUnix(std::string_view path, ClientCertificateFunc certificate);
base::Result<std::unique_ptr<Client>> DialTCP(std::string_view address, ClientCertificateFunc certificate,
                                              const TLSOptions& tls = {});
// Starts a client over a connection made by the dial functions.
base::Result<std::unique_ptr<Client>> NewClient(std::unique_ptr<tlsConn> conn);

}  // namespace cmd::tool::net::qk
