#include "common/plist/numbers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/format.h"

namespace common::plist {
namespace {

base::Error NumError(std::string_view fn, std::string_view s, bool range) {
  return base::New(base::Sprintf("strconv.%s: parsing %s: %s", fn, base::Quote(s),
                                 range ? "value out of range" : "invalid syntax"));
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// 0 ok, 1 syntax, 2 range.
int Digits(std::string_view s, int base, uint64_t* out) {
  if (s.empty()) return 1;
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    int d = DigitValue(c);
    if (d >= base) return 1;
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) overflow = true;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (overflow) return 2;
  *out = v;
  return 0;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsDigit(char c, bool hex) { return (c >= '0' && c <= '9') || (hex && DigitValue(c) < 16); }

// Whether s (without sign) is a well-formed decimal or hexadecimal float.
bool WellFormed(std::string_view s, bool* hex) {
  size_t i = 0;
  *hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (*hex) i = 2;
  size_t mant = 0;
  while (i < s.size() && IsDigit(s[i], *hex)) ++i, ++mant;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i], *hex)) ++i, ++mant;
  }
  if (mant == 0) return false;
  char e = *hex ? 'p' : 'e';
  if (i < s.size() && (s[i] == e || s[i] == e - 32)) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  } else if (*hex) {
    return false;  // a hexadecimal float needs its binary exponent
  }
  return i == s.size();
}

}  // namespace

base::Result<uint64_t> ParseUint(std::string_view s, int base) {
  uint64_t v = 0;
  int rc = Digits(s, base, &v);
  if (rc != 0) return std::unexpected(NumError("ParseUint", s, rc == 2));
  return v;
}

base::Result<int64_t> ParseInt(std::string_view s, int base) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t v = 0;
  int rc = Digits(digits, base, &v);
  if (rc == 0 && v > (neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1)) rc = 2;
  if (rc != 0) return std::unexpected(NumError("ParseInt", s, rc == 2));
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

base::Result<double> ParseFloat(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  bool sign = !body.empty() && (body[0] == '+' || body[0] == '-');
  if (sign) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) return neg ? -HUGE_VAL : HUGE_VAL;
  if (!sign && EqualFold(body, "nan")) return std::nan("");
  bool hex = false;
  if (!WellFormed(body, &hex)) return std::unexpected(NumError("ParseFloat", s, false));
  std::string_view digits = hex ? body.substr(2) : body;
  double v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v,
                                   hex ? std::chars_format::hex : std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to zero or a subnormal; too large is an error.
    std::string copy(hex ? "0x" + std::string(digits) : std::string(digits));
    errno = 0;
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return std::unexpected(NumError("ParseFloat", s, true));
  } else if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    return std::unexpected(NumError("ParseFloat", s, false));
  }
  return neg ? -v : v;
}

std::string FormatShortestFloat(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<size_t>(end - buf));  // [-]d[.ddd]e±XX
  std::string out;
  if (sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  size_t int_digits = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_digits) {
    out += digits;
    out.append(int_digits - digits.size(), '0');
  } else {
    out.append(digits, 0, int_digits);
    out.push_back('.');
    out.append(digits, int_digits);
  }
  return out;
}

}  // namespace common::plist
