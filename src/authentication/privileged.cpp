#include "authentication/privileged.h"

#include <string>

#include "network/connection/connection.h"

namespace authentication {

base::Result<std::pair<base::Context, base::CancelFunc>> PrivilegedContext(const base::Context& ctx,
                                                                          std::string_view userName,
                                                                          const base::Logger& log) {
  auto [child, cancel] = base::WithCancel(ctx);
  base::Context privileged =
      network::connection::ContextWithConnection(child, network::connection::New(nullptr, {}));
  auto metadata = network::connection::Metadata(privileged);
  if (!metadata) {
    cancel();
    return std::unexpected(metadata.error());
  }
  (*metadata)->Set(std::string(kMetadataAuthenticated), true);
  (*metadata)->Set(std::string(kMetadataAuthenticatedUserID), std::string(userName));
  (*metadata)->Set(std::string(kMetadataIdentifyUserID), std::string(userName));
  (*metadata)->Set(std::string(kMetadataIdentifyMethod), std::string("authentication"));
  log.Info(ctx, "privileged", "username", userName);
  return std::pair{privileged, cancel};
}

}  // namespace authentication
