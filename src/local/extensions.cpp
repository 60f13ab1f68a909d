#include "local/extensions.h"

#include "base/format.h"
#include "network/http/client.h"

namespace local {

namespace {

bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// The shape of "2006-01-02T15:04:05[.fraction](Z|±07:00)", the fraction of
// one to nine digits when it must be there, absent when it must not.
bool shaped(std::string_view t, bool fraction) {
  if (t.size() < 20) return false;
  if (!digits(t.substr(0, 4)) || t[4] != '-' || !digits(t.substr(5, 2)) || t[7] != '-' || !digits(t.substr(8, 2)) ||
      t[10] != 'T' || !digits(t.substr(11, 2)) || t[13] != ':' || !digits(t.substr(14, 2)) || t[16] != ':' ||
      !digits(t.substr(17, 2)))
    return false;
  t.remove_prefix(19);
  if (fraction) {
    if (t.empty() || t[0] != '.') return false;
    size_t n = 1;
    while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
    if (n == 1 || n > 10) return false;
    t.remove_prefix(n);
  }
  if (t == "Z") return true;
  return t.size() == 6 && (t[0] == '+' || t[0] == '-') && digits(t.substr(1, 2)) && t[3] == ':' &&
         digits(t.substr(4, 2));
}

}  // namespace

std::string DateFormatter::stringFromDate(const base::Time& date) const {
  return date.UTC().Format(nano_ ? "2006-01-02T15:04:05.000000000Z07:00" : base::kRFC3339);
}

std::optional<base::Time> DateFormatter::dateFromString(std::string_view text) const {
  if (!shaped(text, nano_)) return std::nullopt;
  auto t = base::Parse(base::kRFC3339, text);
  if (!t) return std::nullopt;
  return *t;
}

const DateFormatter& rfc3339nano() {
  static const DateFormatter formatter(true);
  return formatter;
}

const DateFormatter& rfc3339() {
  static const DateFormatter formatter(false);
  return formatter;
}

std::optional<base::Time> dateFromRFC3339(std::string_view text) {
  if (auto date = rfc3339nano().dateFromString(text)) return date;
  return rfc3339().dateFromString(text);
}

int64_t statusCode(const network::http::Response* response) { return response ? response->status_code : -1; }
int64_t statusCode(const network::http::Response& response) { return response.status_code; }

bool requiresAuthentication(const network::http::Response* response) {
  return (statusCode(response) & ~int64_t{2}) == 401;
}

}  // namespace local
