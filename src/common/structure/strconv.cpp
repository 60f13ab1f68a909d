/*
 * Turns text into booleans, 64-bit integers and doubles, and accepts a text only if the whole of
 * it fits the form. The integer parsers settle the sign and the largest magnitude first, then
 * leave the digit loop to one shared helper. A failure starts as one of two fixed causes, syntax
 * or range, and is then wrapped with the function's name and the full input, sign included.
 * Nothing is kept between calls apart from those two constants.
 */
#include "common/structure/strconv.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/format.h"

namespace common::structure {

const base::Error ErrSyntax = base::New("invalid syntax");
const base::Error ErrRange = base::New("value out of range");

namespace {

base::Error parseError(std::string_view fn, std::string_view s, const base::Error& why) {
  return base::Errorf("strconv.%s: parsing %q: %w", fn, s, why);
}

// Digits only; fails with ErrSyntax or ErrRange (above limit).
base::Result<uint64_t> digits(std::string_view d, int base, uint64_t limit) {
  if (d.empty()) return std::unexpected(ErrSyntax);
  uint64_t n = 0;
  const auto b = static_cast<uint64_t>(base);
  for (char c : d) {
    uint64_t v;
    if (c >= '0' && c <= '9') v = static_cast<uint64_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') v = static_cast<uint64_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') v = static_cast<uint64_t>(c - 'A' + 10);
    else return std::unexpected(ErrSyntax);
    // Tests before multiplying, so that n * b + v cannot wrap. With limit 255 and base 10, n = 25
    // accepts the digit 5, as 250 / 10 = 25, and refuses 6, as 249 / 10 = 24. The limit must be at
    // least the largest digit value, or limit - v would wrap.
    if (n > (limit - v) / b) return std::unexpected(ErrRange);
    n = n * b + v;
  }
  return n;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, hence the casts for bytes
    // above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

base::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::unexpected(parseError("ParseBool", s, ErrSyntax));
}

base::Result<int64_t> ParseInt(std::string_view s, int base) {
  std::string_view d = s;
  bool neg = false;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
    neg = d[0] == '-';
    d.remove_prefix(1);
  }
  // The negative side reaches one further: -9223372036854775808 parses, while the same digits
  // without the minus give ErrRange.
  const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  auto n = digits(d, base, limit);
  if (!n) return std::unexpected(parseError("ParseInt", s, n.error()));
  // Negates while still unsigned, because a magnitude of 2^63 has no positive int64_t. 0 - 2^63
  // wraps to 2^63, which converts to the minimum.
  return neg ? static_cast<int64_t>(0 - *n) : static_cast<int64_t>(*n);
}

base::Result<uint64_t> ParseUint(std::string_view s, int base) {
  // No sign is stripped here, so both "+5" and "-1" end as ErrSyntax.
  auto n = digits(s, base, std::numeric_limits<uint64_t>::max());
  if (!n) return std::unexpected(parseError("ParseUint", s, n.error()));
  return *n;
}

base::Result<double> ParseFloat(std::string_view s) {
  auto fail = [&](const base::Error& why) { return std::unexpected(parseError("ParseFloat", s, why)); };
  std::string_view d = s;
  bool neg = false;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
    neg = d[0] == '-';
    d.remove_prefix(1);
  }
  if (equalFold(d, "inf") || equalFold(d, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // Equal sizes mean that no sign was removed. "+nan" goes on and fails below for want of mantissa
  // digits.
  if (equalFold(d, "nan") && d.size() == s.size()) return std::numeric_limits<double>::quiet_NaN();
  // Mantissa digits with at most one point, then an optional exponent.
  size_t i = 0, mantissa = 0;
  bool point = false;
  for (; i < d.size(); ++i) {
    if (d[i] >= '0' && d[i] <= '9') ++mantissa;
    else if (d[i] == '.' && !point) point = true;
    else break;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and an empty text do
  // not.
  if (mantissa == 0) return fail(ErrSyntax);
  if (i < d.size() && (d[i] == 'e' || d[i] == 'E')) {
    size_t j = i + 1;
    if (j < d.size() && (d[j] == '+' || d[j] == '-')) ++j;
    size_t start = j;
    while (j < d.size() && d[j] >= '0' && d[j] <= '9') ++j;
    if (j == start) return fail(ErrSyntax);
    i = j;
  }
  if (i != d.size()) return fail(ErrSyntax);
  double v = 0;
  // std::from_chars takes no leading plus, so it sees the text without its sign, which is applied
  // on return.
  auto r = std::from_chars(d.data(), d.data() + d.size(), v, std::chars_format::general);
  // std::from_chars leaves v unchanged here, so std::strtod tells the two cases apart: "1e400"
  // becomes infinity, "1e-400" becomes zero. The std::string copy supplies the terminator a
  // string_view lacks.
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow gives zero or a tiny value; only overflow is out of range.
    v = std::strtod(std::string(d).c_str(), nullptr);
    if (std::isinf(v)) return fail(ErrRange);
  } else if (r.ec != std::errc() || r.ptr != d.data() + d.size()) {
    return fail(ErrSyntax);
  }
  return neg ? -v : v;
}

}  // namespace common::structure
