// The per-user assistant's side: it offers itself on the daemon's assistant
// socket, listens on the socket path it is given, serves its routes to the
// daemon process alone, registers, and deregisters when it stops.
//
//   auto a = assistants::Assist("/var/run/x/assist.sock", logger);
//   base::Error err = a.Serve(runCtx, assistants::AssistantMux(runCtx, logger.WithGroup("mux")));
#pragma once

#include <string>
#include <string_view>

#include "assistants/assistants.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/log.h"

namespace assistants {

// The daemon's answer to an offer it will not take (406): always this one
// value, so that a caller tells it apart by identity (base::Is).
extern const base::Error ErrAssistanceDeclined;

// The offer's answer with the credentials of the process that gave it.
struct assistResponseWithCredentials {
  assistResponse response;
  authentication::localpeer::CredentialsRef credentials;
};

// The daemon's answer to an offer it takes (200), read: exactly the
// answer's two fields, both valid.
base::Result<assistResponse> readOfferAnswer(std::string_view body);

class Assistant {
 public:
  Assistant(std::string addr, base::Logger logger) : addr_(std::move(addr)), logger_(std::move(logger)) {}

  // Offers, listens, serves handler behind the peer and request-hash guards
  // and registers; returns once runCtx ends (no error) or serving fails (its
  // error). A failed registration stops the server: no error either.
  base::Error Serve(const base::Context& runCtx, base::http::Handler handler);

  // The daemon's answer to GET "/assist", once the process answering on the
  // assistant socket has proved to be an authority.
  base::Result<assistResponseWithCredentials> offer(const base::Context& ctx);
  // The peer credentials of the process answering on the assistant socket.
  base::Result<authentication::localpeer::CredentialsRef> credentials(const base::Context& ctx);
  base::Error registerWith(const base::Context& ctx, const std::string& hash, bool graphical);
  base::Error deregister(const base::Context& ctx, const std::string& hash);

 private:
  // Every request to the daemon goes to its socket, and only to the process
  // the offer trusted once it is known.
  network::http::Client client() const;

  std::string addr_;
  base::Logger logger_;
  authentication::localpeer::CredentialsRef daemon_;
};

Assistant Assist(std::string addr, base::Logger logger);

// Passes on only the requests whose "Authorization" is expected, exactly;
// otherwise logs "unauthorised request token" ({"url", "remote"}) and
// answers 401 "Unauthorized".
base::http::Handler requireTokenHandler(std::string expected, base::Logger logger, base::http::Handler next);

// The routes an assistant serves to the daemon (each path exactly, any
// method).
base::http::Handler AssistantMux(const base::Context& runCtx, const base::Logger& logger);

}  // namespace assistants
