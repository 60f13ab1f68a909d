// Dates as the daemon writes them (RFC 3339) and the status of a response:
// the framework's additions to the platform's date formatter and URL
// response.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace network::http {
struct Response;
}

namespace local {

// A shared RFC 3339 formatter: writes in UTC ending in "Z"; reads its own
// form with any zone ("Z" or "±hh:mm").
class DateFormatter {
 public:
  explicit constexpr DateFormatter(bool nano) : nano_(nano) {}
  // stringFromDate: "2026-12-16T03:24:41Z", or with nine fraction digits
  // ("2026-12-16T03:24:41.000000000Z").
  std::string stringFromDate(const base::Time& date) const;
  // dateFromString: the nano formatter reads one to nine fraction digits,
  // the plain one none.
  std::optional<base::Time> dateFromString(std::string_view text) const;

 private:
  bool nano_;
};

// +rfc3339nano, +rfc3339: the two shared formatters.
const DateFormatter& rfc3339nano();
const DateFormatter& rfc3339();

// +dateFromRFC3339: with fraction, else without; none for any other text
// (a date alone included).
std::optional<base::Time> dateFromRFC3339(std::string_view text);

// statusCode: the HTTP status of a response; -1 without one.
int64_t statusCode(const network::http::Response* response);
int64_t statusCode(const network::http::Response& response);
// requiresAuthentication: the status is 401 or 403.
bool requiresAuthentication(const network::http::Response* response);

}  // namespace local
