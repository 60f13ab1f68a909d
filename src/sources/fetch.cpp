/*
 * Runs each GET as a task: FetchWithURL checks the scheme and hands out an ID, request calls get,
 * stores the outcome under m_ and then posts, and DataWithFinishedID moves the outcome out. get
 * drives libcurl one hop at a time with a new handle for each, so that every redirect target is
 * checked and all hops share one deadline. An exchange links get with libcurl's callbacks: it
 * gathers the body, enforces the size cap and passes on the destructor's stop flag.
 */
#include "sources/fetch.h"

#include <curl/curl.h>

#include <chrono>
#include <utility>

#include "base/format.h"
#include "base/http/http.h"
#include "base/http/status.h"
#include "base/url/url.h"

namespace sources {

namespace {

// libcurl's global set-up has to come before the transfers. The constructor calls this, and
// call_once lets several fetchers on several threads share a single run.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A failure of the request for url, as the daemon's clients word them.
base::Error getError(std::string_view url, std::string_view cause) {
  return base::Errorf("Get %q: %s", url, cause);
}

// The statuses a client follows when they name a location.
bool isRedirect(long status) {
  // Other 3xx answers, such as 304, fall through to the status check in get and end as a
  // StatusError.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One exchange: the response's status, where it redirects to, its body.
struct exchange {
  std::string body;
  // Tells get that the cap ended the transfer, since libcurl itself reports no more than a failed
  // write.
  bool tooLarge = false;
  int64_t maxBytes = 0;
  // Has to be set before the transfer starts: onProgress reads through it without a null test.
  const std::atomic<bool>* stopping = nullptr;

  static size_t onData(char* data, size_t size, size_t n, void* self) {
    auto* e = static_cast<exchange*>(self);
    size_t bytes = size * n;
    // Tested before appending, so the body never grows past the cap: with 1024 allowed and 600
    // held, another 600 would make 1200 and is refused.
    if (static_cast<int64_t>(e->body.size() + bytes) > e->maxBytes) {
      e->tooLarge = true;
      return 0;  // ends the transfer
    }
    e->body.append(data, bytes);
    return bytes;
  }
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return aborts the transfer. libcurl also calls this while no data arrives, so a
    // silent server cannot hold up the destructor until the deadline.
    return static_cast<exchange*>(self)->stopping->load() ? 1 : 0;
  }
};

}  // namespace

Fetch::Fetch(broadcast::BroadcastController& bc, base::Logger logger, std::string userAgent, Limits limits,
             base::Context ctx)
    : broadcast_(bc),
      logger_(std::move(logger)),
      userAgent_(std::move(userAgent)),
      ctx_(std::move(ctx)),
      limits_(std::move(limits)) {
  globalInit();
}

Fetch::~Fetch() {
  // Raised before the join, or Join would wait for each transfer to run its course. Stopped tasks
  // still store their outcome and post, so the members and the controller have to be alive until
  // Join returns.
  stopping_->store(true);
  tasks_.Join();
}

base::Result<std::string> Fetch::FetchWithURL(std::string_view url) {
  base::url::URL parsed = QK_TRY(base::url::Parse(url));
  if (parsed.scheme != "https") {
    return std::unexpected(getError(url, base::Sprintf("unsupported protocol scheme %q", parsed.scheme)));
  }
  // fetch_add gives the old value, so the first ID is "1".
  std::string id = std::to_string(unique_.fetch_add(1) + 1);
  // The task outlives this call, so it takes its own copy of the text behind the view.
  tasks_.Go([this, url = std::string(url), id] { request(url, id); });
  return id;
}

void Fetch::request(const std::string& url, const std::string& id) {
  result r = get(url);
  // Failures of the exchange itself; a status answer is no sending failure.
  if (r.err && base::As<base::http::StatusError>(r.err) == nullptr) logger_.Error("get", "url", url, "error", r.err);
  {
    // Stored before the post, so an observer can collect as soon as it hears of the ID. The lock
    // is released first, which keeps Post from running under m_.
    std::lock_guard lock(m_);
    finished_[id] = std::move(r);
  }
  broadcast_.Post(ctx_, Broadcaster(), kNotificationFetchDidFinish,
                  {{std::string(kInfoFetchUUID), id}}, {broadcast::kPostOptionDelayed});
}

result Fetch::get(const std::string& url) {
  using steady = std::chrono::steady_clock;
  // The steady clock is immune to changes of the wall clock.
  const auto deadline = steady::now() + std::chrono::nanoseconds(limits_.totalTimeout.Nanoseconds());
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    // Also keeps 0 from reaching CURLOPT_TIMEOUT_MS, where it would mean no time-out at all.
    if (left <= 0) return {std::nullopt, getError(current, "timeout awaiting response")};

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) return {std::nullopt, getError(current, "cannot start a transfer")};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Accept: " + std::string(kAccept)).c_str());
    headers = curl_slist_append(headers, ("User-Agent: " + userAgent_).c_str());
    // libcurl does not copy the list, so it has to last through the transfer; this owner frees it
    // on every way out of the hop.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
    exchange e;
    e.maxBytes = limits_.maxBytes;
    e.stopping = stopping_.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, each hop checked
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    if (!limits_.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, limits_.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connectTimeout.Milliseconds()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    // Refuses a response by its declared length; onData catches bodies that declare none.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxBytes));
    // Transfers run on task threads, where signal-based time-outs would be unsafe.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &exchange::onData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &e);
    // The progress callback is called only when this is 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &exchange::onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &e);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode code = curl_easy_perform(h);
    // Tested ahead of the general failure, whose write error would hide the reason.
    if (e.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      return {std::nullopt, getError(current, base::Sprintf("response body larger than %d bytes", limits_.maxBytes))};
    }
    if (code != CURLE_OK) {
      return {std::nullopt, getError(current, errbuf[0] != 0 ? errbuf : curl_easy_strerror(code))};
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (isRedirect(status) && location != nullptr) {
      // libcurl has already resolved a relative location. The text belongs to the handle, which
      // goes at the end of this hop, hence the copy.
      std::string next = location;
      // redirects counts the hops already followed: with a limit of 10, ten pass and the eleventh
      // fails.
      if (redirects >= limits_.maxRedirects) {
        return {std::nullopt, getError(next, base::Sprintf("stopped after %d redirects", limits_.maxRedirects))};
      }
      auto parsed = base::url::Parse(next);
      if (!parsed || parsed->scheme != "https") return {std::nullopt, getError(next, "require https on redirection")};
      current = std::move(next);
      continue;
    }
    // A redirect status without a location ends here too.
    if (status < 200 || status > 299) {
      return {std::nullopt,
              base::MakeError<base::http::StatusError>(static_cast<int>(status),
                                                       base::New(base::http::StatusText(static_cast<int>(status))))};
    }
    return {std::move(e.body), {}};
  }
}

Finished Fetch::DataWithFinishedID(std::string_view id) {
  std::lock_guard lock(m_);
  auto it = finished_.find(id);
  if (it == finished_.end()) return {};
  result r = std::move(it->second);
  finished_.erase(it);
  // Missing data marks the failure, not empty data: a successful empty body still gives a reader.
  if (!r.data) return {nullptr, r.err};
  return {std::make_shared<base::io::StringReader>(std::move(*r.data)), {}};
}

}  // namespace sources
