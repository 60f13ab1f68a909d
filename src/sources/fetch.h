// The source fetcher: downloads an event source's document over HTTPS on a
// task of its own, keeps the outcome under a fetch ID until it is collected,
// and posts "fetch.didfinish" (deferred, info "fetch.uuid": the ID as a
// std::string) for each request that ends.
//
// The documents come from outside and their events run as root, so a fetch
// is held tight: https only (redirects included, at most 10), the peer's
// certificate and host name verified, 30 s to connect, 5 minutes in all and
// 16 MiB of body. The task reads the whole body before it stores the
// result: nothing a server does can hold up whoever collects it.
//
//   sources::Fetch fetch(bc, log.WithGroup("fetch"), userAgent);
//   auto id = QK_TRY(fetch.FetchWithURL("https://example.net/events.plist"));
//   ...                                     // "fetch.didfinish" with id
//   auto [data, err] = fetch.DataWithFinishedID(id);
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io/io.h"
#include "base/log.h"
#include "base/tasks.h"
#include "base/time.h"
#include "broadcast/broadcast.h"

namespace sources {

inline constexpr std::string_view kNotificationFetchDidFinish = "fetch.didfinish";
inline constexpr std::string_view kInfoFetchUUID = "fetch.uuid";

// What the fetcher sends as "Accept".
inline constexpr std::string_view kAccept = "application/x-plist, application/xml, text/xml";

// The outcome of one request: the body of a successful response, or the
// failure.
struct result {
  std::optional<std::string> data;
  base::Error err;
};

// A collected outcome: a reader over the document, or none; and the failure.
struct Finished {
  std::shared_ptr<base::io::Reader> data;
  base::Error err;
};

// The bounds of one fetch.
struct Limits {
  base::Duration connectTimeout = 30 * base::Second;
  base::Duration totalTimeout = 5 * base::Minute;  // redirects included
  int64_t maxBytes = int64_t{16} << 20;
  int maxRedirects = 10;
  // PEM file of the certificate authorities to trust; empty: the system's.
  std::string caFile;
};

class Fetch {
 public:
  // Its notifications carry ctx (whose clock is the one their observers
  // read; the daemon gives a context that carries nothing else).
  Fetch(broadcast::BroadcastController& bc, base::Logger logger, std::string userAgent, Limits limits = {},
        base::Context ctx = base::Background());
  // Stops the requests still running and waits for their tasks.
  ~Fetch();
  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;

  // Starts a GET of url and gives its fetch ID ("1", "2", ...). A URL that
  // cannot be requested (unparsable, not https) fails at once and nothing
  // is posted.
  base::Result<std::string> FetchWithURL(std::string_view url);
  // Takes the outcome of a finished fetch out of the table; none and no
  // error for an ID it does not hold.
  Finished DataWithFinishedID(std::string_view id);

  broadcast::Broadcaster Broadcaster() const { return this; }

 private:
  void request(const std::string& url, const std::string& id);
  result get(const std::string& url);

  broadcast::BroadcastController& broadcast_;
  base::Logger logger_;
  std::string userAgent_;
  base::Context ctx_;
  Limits limits_;
  std::atomic<uint64_t> unique_{0};
  std::mutex m_;
  std::map<std::string, result, std::less<>> finished_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  base::Tasks tasks_;
};

}  // namespace sources
