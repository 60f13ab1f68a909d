// The desktop program's start arguments (a first start's, or a second's
// handed over by org.freedesktop.Application.Open): any input, one argument
// a line, split into files and URLs as a start splits them, and each URL
// taken as the application takes an "x-qkaccess" URL. Every argument is a
// file or a URL, in order; a URL's action resolved against the daemon's
// base URL, as the session resolves it, stays on the daemon's scheme and
// host, or the URL is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/main/app_delegate.h"
#include "base/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  for (size_t at = 0; at <= input.size();) {
    size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    arguments.emplace_back(input.substr(at, end - at));
    at = end + 1;
  }
  app::main::StartArguments split = app::main::splitArguments(arguments);
  if (split.files.size() + split.urls.size() != arguments.size()) std::abort();

  static const base::url::URL daemon = *base::url::Parse("https://[::1]:4443/");
  for (const std::string& url : split.urls) {
    std::optional<std::string> action = app::main::actionOfURL(url);
    if (!action) continue;
    auto resolved = daemon.Parse(*action);
    if (!resolved) continue;  // the session refuses it with its error
    if (resolved->scheme != daemon.scheme || resolved->host != daemon.host || resolved->user) std::abort();
  }
  return 0;
}
