#include "base/strconv.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/format.h"

namespace base {

const Error ErrSyntax = New("invalid syntax");
const Error ErrRange = New("value out of range");

std::string NumError::Message() const {
  return "strconv." + Func + ": parsing " + Quote(Num) + ": " + Err.Message();
}

namespace {

std::unexpected<Error> Fail(std::string_view fn, std::string_view s, const Error& why) {
  return std::unexpected(MakeError<NumError>(std::string(fn), std::string(s), why));
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDec(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDec(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }

// Whether the underscores in s sit where Go's number literals allow them:
// each one between two digits, or between a base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (IsDec(s[i]) || (hex && IsHex(s[i]))) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Case-insensitive equality of ASCII texts.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Fail("ParseBool", s, ErrSyntax);
}

Result<uint64_t> ParseUint(std::string_view s, int radix, int bit_size) {
  constexpr std::string_view fn = "ParseUint";
  if (s.empty()) return Fail(fn, s, ErrSyntax);
  const std::string_view s0 = s;
  const bool base0 = radix == 0;
  if (base0) {
    radix = 10;
    if (s[0] == '0') {
      char p = s.size() >= 3 ? Lower(s[1]) : 0;
      radix = p == 'b' ? 2 : p == 'o' ? 8 : p == 'x' ? 16 : 8;
      s.remove_prefix(p == 'b' || p == 'o' || p == 'x' ? 2 : 1);
    }
  } else if (radix < 2 || radix > 36) {
    return Fail(fn, s0, New("invalid base " + std::to_string(radix)));
  }
  if (bit_size == 0) bit_size = 64;
  if (bit_size < 0 || bit_size > 64) return Fail(fn, s0, New("invalid bit size " + std::to_string(bit_size)));

  const auto b = static_cast<uint64_t>(radix);
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / b + 1;  // n * b overflows from here
  const uint64_t max = bit_size == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bit_size) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    uint64_t d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (IsDec(c)) {
      d = static_cast<uint64_t>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<uint64_t>(Lower(c) - 'a' + 10);
    } else {
      return Fail(fn, s0, ErrSyntax);
    }
    if (d >= b) return Fail(fn, s0, ErrSyntax);
    // Like Go, an overflow is reported where it happens, before any later
    // character is looked at.
    if (n >= cutoff) return Fail(fn, s0, ErrRange);
    n *= b;
    uint64_t n1 = n + d;
    if (n1 < n || n1 > max) return Fail(fn, s0, ErrRange);
    n = n1;
  }
  if (underscores && !UnderscoreOK(s0)) return Fail(fn, s0, ErrSyntax);
  return n;
}

Result<int64_t> ParseInt(std::string_view s, int radix, int bit_size) {
  constexpr std::string_view fn = "ParseInt";
  if (s.empty()) return Fail(fn, s, ErrSyntax);
  const std::string_view s0 = s;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto un = ParseUint(s, radix, bit_size);
  // A failure of ParseUint, range included, is reported for the whole text.
  if (!un) return Fail(fn, s0, As<NumError>(un.error())->Err);
  if (bit_size == 0) bit_size = 64;
  const uint64_t cutoff = uint64_t{1} << (bit_size - 1);
  if (!neg && *un >= cutoff) return Fail(fn, s0, ErrRange);
  if (neg && *un > cutoff) return Fail(fn, s0, ErrRange);
  return neg ? static_cast<int64_t>(0 - *un) : static_cast<int64_t>(*un);
}

Result<int64_t> Atoi(std::string_view s) {
  auto n = ParseInt(s, 10, 64);
  if (!n) return Fail("Atoi", s, As<NumError>(n.error())->Err);
  return n;
}

namespace {

// The parts of a well-formed float text, without sign, prefix and
// underscores, ready for from_chars; empty when the text is malformed.
struct FloatText {
  bool ok = false;
  bool neg = false;
  bool hex = false;
  std::string digits;  // mantissa and exponent, e.g. "1.8p3" or "12.5e-3"
  // Roughly the power of the radix (2 for hex, 10 else) of the leading
  // digit: tells overflow from underflow when from_chars finds neither fits.
  int64_t magnitude = 0;
};

FloatText ReadFloat(std::string_view s) {
  FloatText f;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    f.neg = s[i] == '-';
    ++i;
  }
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    f.hex = true;
    i += 2;
  }
  const char exp_char = f.hex ? 'p' : 'e';
  bool underscores = false, saw_dot = false, saw_digits = false, saw_nonzero = false;
  int64_t int_digits = 0;   // digits before the point
  int64_t lead_zeros = 0;   // zeros after the point before the first non-zero digit
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
      f.digits.push_back(c);
      continue;
    }
    if (!(f.hex ? IsHex(c) : IsDec(c))) break;
    saw_digits = true;
    if (c != '0') saw_nonzero = true;
    if (!saw_dot && saw_nonzero) ++int_digits;
    if (saw_dot && !saw_nonzero) ++lead_zeros;
    f.digits.push_back(c);
  }
  if (!saw_digits) return f;
  int64_t exp = 0;
  if (i < s.size() && Lower(s[i]) == exp_char) {
    f.digits.push_back(exp_char);
    if (++i >= s.size()) return f;
    bool eneg = false;
    if (s[i] == '+' || s[i] == '-') {
      eneg = s[i] == '-';
      f.digits.push_back(s[i]);
      ++i;
    }
    if (i >= s.size() || !IsDec(s[i])) return f;
    for (; i < s.size() && (IsDec(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
        continue;
      }
      if (exp < 100000) exp = exp * 10 + (s[i] - '0');
      f.digits.push_back(s[i]);
    }
    if (eneg) exp = -exp;
  } else if (f.hex) {
    return f;  // a hexadecimal float needs its exponent
  }
  if (i != s.size()) return f;
  if (underscores && !UnderscoreOK(s)) return f;
  // A hex digit holds four bits; the exponent counts powers of two.
  const int64_t per_digit = f.hex ? 4 : 1;
  f.magnitude = exp + (int_digits > 0 ? int_digits - 1 : -lead_zeros - 1) * per_digit;
  f.ok = true;
  return f;
}

template <class T>
Result<double> ConvertFloat(std::string_view s) {
  constexpr std::string_view fn = "ParseFloat";
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) return neg ? -inf : inf;
  if (body.size() == s.size() && EqualFold(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  FloatText f = ReadFloat(s);
  if (!f.ok) return Fail(fn, s, ErrSyntax);
  T v = 0;
  const char* end = f.digits.data() + f.digits.size();
  auto [ptr, ec] =
      std::from_chars(f.digits.data(), end, v, f.hex ? std::chars_format::hex : std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars refuses a value that rounds to zero or to infinity; only
    // the second is an error.
    if (f.magnitude > 0) return Fail(fn, s, ErrRange);
    v = 0;
  } else if (ec != std::errc() || ptr != end) {
    return Fail(fn, s, ErrSyntax);
  }
  double d = static_cast<double>(v);
  return f.neg ? -d : d;
}

}  // namespace

Result<double> ParseFloat(std::string_view s, int bit_size) {
  return bit_size == 32 ? ConvertFloat<float>(s) : ConvertFloat<double>(s);
}

}  // namespace base
