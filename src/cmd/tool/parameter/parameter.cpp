#include "cmd/tool/parameter/parameter.h"

#include <curl/curl.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/budget.h"
#include "base/format.h"
#include "base/json/json.h"
#include "base/os.h"
#include "base/strings.h"
#include "base/time_error.h"
#include "base/url/url.h"
#include "common/plist/unmarshal.h"

namespace cmd::tool::parameter {
namespace {

using base::reflect::Any;

struct fetchState {
  std::string body;
  int64_t maxBytes = 0;
  bool tooLarge = false;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<fetchState*>(user);
  size_t n = size * count;
  if (static_cast<int64_t>(state->body.size() + n) > state->maxBytes) {
    state->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  state->body.append(data, n);
  return n;
}

// One GET of url over HTTP or HTTPS (the system's certificate authorities),
// redirects followed on those two only; the body whatever the status.
base::Result<std::string> fetch(const std::string& url, std::string_view scheme, bool plist) {
  auto fail = [&](std::string_view cause) { return std::unexpected(base::Errorf("Get %q: %s", url, cause)); };
  if (scheme != "http" && scheme != "https") {
    return fail(base::Sprintf("unsupported protocol scheme %q (a location is a file:, http: or https: URL)", scheme));
  }

  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return fail("out of memory");
  curl_slist* fields = nullptr;
  // Without a value of its own, curl would send "Accept: */*".
  fields = curl_slist_append(fields, plist ? "Accept: application/xml, application/x-plist" : "Accept:");
  if (auto agent = FetchUserAgent.Get(); !agent.empty()) {
    fields = curl_slist_append(fields, ("User-Agent: " + agent).c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> keep(fields, &curl_slist_free_all);

  const FetchLimits limits = Limits.Get();
  fetchState state;
  state.maxBytes = limits.maxBytes;
  char cause[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, fields);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.Milliseconds()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, cause);
  CURLcode code = curl_easy_perform(h);
  if (state.tooLarge) return fail(base::Sprintf("response body larger than %d bytes", limits.maxBytes));
  if (code != CURLE_OK) return fail(cause[0] ? cause : curl_easy_strerror(code));
  return std::move(state.body);
}

}  // namespace

base::Result<std::string> getLink(std::string_view location, std::string_view source) {
  auto u = QK_TRY(base::url::Parse(location));
  std::string scheme = base::ToLower(u.scheme);
  // "file:name" is opaque and "file://name" names a host: their path is
  // empty, and reading it fails, saying so.
  if (scheme == "file") {
    if (u.path.empty()) {
      return std::unexpected(base::Errorf(
          "file URL %q names no file: its path must be absolute (file:///home/me/events.plist)", location));
    }
    return base::ReadFile(u.path);
  }
  return fetch(std::string(location), scheme, source == "plist");
}

std::optional<Source> SourceOf(std::string_view value) {
  if (value.size() < 2 || value.front() != '(' || value.back() != ')') return std::nullopt;
  std::string_view inside = value.substr(1, value.size() - 2);
  auto colon = inside.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return Source{inside.substr(0, colon), inside.substr(colon + 1)};
}

base::Result<Any> Preprocess(std::string_view value) {
  auto named = SourceOf(value);
  if (!named) return Any(std::string(value));
  std::string_view source = named->name;
  std::string_view location = named->location;
  if (source == "raw") return Any(std::string(location));

  auto bytes = QK_TRY(getLink(location, source));
  // The tool reads for its user: a file decodes within a user's room.
  base::ScopedBudget budget(base::kUserRoom);
  if (source == "json") {
    Any v;
    QK_RETURN_IF_ERROR(base::json::Unmarshal(bytes, v));
    return v;
  }
  if (source == "text") return Any(std::move(bytes));
  if (source == "plist") {
    Any v;
    if (base::Error err = common::plist::Unmarshal(bytes, v).err) {
      // A date the reader could not read is named with the form it reads.
      if (base::As<base::TimeParseError>(err)) {
        return std::unexpected(base::Errorf("%w (a property list's date is written 2024-01-02T15:04:05Z, in UTC, "
                                            "the year of four digits: 0000 to 9999)", err));
      }
      return std::unexpected(err);
    }
    return v;
  }
  // A source of no known kind: the word meant its text after all.
  return Any(std::string(value));
}

}  // namespace cmd::tool::parameter
