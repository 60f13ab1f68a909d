/*
 * Converts between text and numbers and quotes and unquotes text, by the rules of Go's strconv.
 * The number parsers fail with a NumError that names the function and the whole input; ParseInt
 * builds on ParseUint and Atoi on ParseInt, each taking the cause out of the inner error and
 * wrapping it anew. Float parsing checks and normalises the text, then leaves the rounding to
 * from_chars; float formatting takes digits from to_chars and lays them out itself, except for 'f'
 * with a given precision. Unquote reports a bare ErrSyntax.
 */
#include "base/strconv.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <utf8proc.h>

#include "base/check.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace base {

const Error ErrSyntax = New("invalid syntax");
const Error ErrRange = New("value out of range");

// For Atoi on 12a this gives: strconv.Atoi: parsing "12a": invalid syntax.
std::string NumError::Message() const {
  return "strconv." + Func + ": parsing " + Quote(Num) + ": " + Err.Message();
}

namespace {

// Copies the text, so the error can outlive the view that was parsed. ParseInt and Atoi rely on
// each inner failure being made here when they look for a NumError in it.
std::unexpected<Error> Fail(std::string_view fn, std::string_view s, const Error& why) {
  return std::unexpected(MakeError<NumError>(std::string(fn), std::string(s), why));
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDec(char c) { return c >= '0' && c <= '9'; }

// Whether the underscores in s sit where Go's number literals allow them:
// each one between two digits, or between a base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    // The prefix counts as a digit, so 0x_1f passes while _1 fails.
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (IsDec(s[i]) || (hex && IsHexDigit(s[i]))) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore just before a point or an exponent letter is refused, as in 1_.5.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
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
      // A prefix needs at least one character after it: a bare 0x is taken as octal and then fails
      // on the x. A leading 0 without a letter means octal, so 017 gives 15, and a lone 0 leaves
      // no digits to read and gives 0.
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
  // For radix 10 this is 1844674407370955162. One less, times ten, is 18446744073709551610, which
  // still fits, but adding a digit above 5 then wraps; the n1 < n test below catches that.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / b + 1;  // n * b overflows from here
  // Shifting by 64 would be undefined, hence the separate case; 8 bits give 255.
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
    // Letters count up from 10 whatever the radix, so this also refuses 9 in octal and g in
    // hexadecimal.
    if (d >= b) return Fail(fn, s0, ErrSyntax);
    // Like Go, an overflow is reported where it happens, before any later
    // character is looked at.
    if (n >= cutoff) return Fail(fn, s0, ErrRange);
    n *= b;
    uint64_t n1 = n + d;
    // The first test catches wrapping at 64 bits, the second a narrower size: with 8 bits, 256
    // arrives here as 250 + 6 and exceeds 255.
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
  // The negative side reaches one further: with 8 bits the cutoff is 128, so -128 passes and 128
  // is out of range. ParseUint has already held the magnitude to 255.
  const uint64_t cutoff = uint64_t{1} << (bit_size - 1);
  if (!neg && *un >= cutoff) return Fail(fn, s0, ErrRange);
  if (neg && *un > cutoff) return Fail(fn, s0, ErrRange);
  // Negating while still unsigned lets a magnitude of 2^63 become the lowest int64_t without
  // signed overflow.
  return neg ? static_cast<int64_t>(0 - *un) : static_cast<int64_t>(*un);
}

std::string FormatInt(int64_t v, int base) {
  QK_DCHECK(base >= 2 && base <= 36);
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // The magnitude as unsigned, so that the most negative value has one.
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char buf[65];  // 64 binary digits and a sign
  char* end = buf + sizeof buf;
  char* p = end;
  // Digits come out lowest first, so the buffer is filled from its end. The body runs once even
  // for 0, which therefore prints as one digit.
  do {
    *--p = kDigits[u % static_cast<uint64_t>(base)];
    u /= static_cast<uint64_t>(base);
  } while (u != 0);
  if (v < 0) *--p = '-';
  return std::string(p, end);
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

// One pass that checks the grammar and copies the digits; ok stays false on each early return,
// which the caller reports as a syntax error. The sign and the 0x stay out of digits because
// from_chars takes no plus sign and, in hex format, no prefix.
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
    if (!(f.hex ? IsHexDigit(c) : IsDec(c))) break;
    saw_digits = true;
    if (c != '0') saw_nonzero = true;
    // Leading zeros are not counted: 007.5 has one integer digit, while 0.005 has none and two
    // zeros after the point.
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
      // Stops growing once it reaches 100000, so a long exponent cannot overflow it; from_chars
      // still gets every digit.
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
  // 12.5e-3 has two integer digits: -3 + 1 = -2, as in 1.25e-2. 0.001e5 has none and two zeros
  // after the point: 5 - 3 = 2, as in 1e2.
  f.magnitude = exp + (int_digits > 0 ? int_digits - 1 : -lead_zeros - 1) * per_digit;
  f.ok = true;
  return f;
}

// Parses straight into T, so a 32-bit result is rounded once from the text, not first to double
// and then to float. Widening it to double afterwards is exact.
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
  if (EqualFoldASCII(body, "inf") || EqualFoldASCII(body, "infinity")) return neg ? -inf : inf;
  // Equal sizes mean that no sign was stripped: +nan does not match here, goes on to ReadFloat and
  // fails there for want of digits.
  if (body.size() == s.size() && EqualFoldASCII(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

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
    // Too small, as 1e-400 is: the result is zero, and the sign is put back below, so -1e-400
    // gives -0.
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


// ---- formatting and quoting ----

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and
// the ASCII space.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > 0x10FFFF) return false;
  // What is not listed, such as controls, format characters, separators and unassigned code
  // points, counts as unprintable; a no-break space (U+00A0) is therefore escaped when quoted.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO: case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS: case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF: case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

namespace {

constexpr char kEscapeHex[] = "0123456789abcdef";

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  if (r == char32_t(quote) || r == '\\') {
    out += '\\';
    out += char(r);
    return;
  }
  if (ascii_only ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out += kEscapeHex[(r >> 4) & 0xF];
    out += kEscapeHex[r & 0xF];
  } else if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out += kEscapeHex[(r >> s) & 0xF];
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out += kEscapeHex[(r >> s) & 0xF];
  }
}

std::string QuoteWith(std::string_view s, char quote, bool ascii_only) {
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  while (!s.empty()) {
    auto [r, width] = DecodeRune(s);
    // A real U+FFFD takes three bytes in UTF-8, so width 1 marks a byte that does not decode. It
    // is written as \xff, say, which keeps its value.
    if (width == 1 && r == kRuneError) {
      out += "\\x";
      out += kEscapeHex[(static_cast<unsigned char>(s[0]) >> 4) & 0xF];
      out += kEscapeHex[static_cast<unsigned char>(s[0]) & 0xF];
    } else {
      AppendEscapedRune(out, r, quote, ascii_only);
    }
    s.remove_prefix(width);
  }
  out += quote;
  return out;
}

std::string QuoteRuneWith(char32_t r, bool ascii_only) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'', ascii_only);
  out += '\'';
  return out;
}

// Decimal digits of a float: value = 0.d[0]d[1]... * 10^dp.
struct Digits {
  std::string d;
  int dp = 0;
};

// Digits from to_chars' scientific output "d.ddde+XX" (sign removed).
Digits DigitsFromScientific(std::string_view sci) {
  Digits out;
  size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  for (char c : mant) {
    if (c != '.') out.d += c;
  }
  int exp = 0;
  // from_chars refuses a leading plus, so that is stepped over; a minus is left for it to read.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  // For 1.250e+02 the digits are 125 and the exponent 2, so dp is 3: 0.125 * 10^3. Zero loses all
  // its digits and gets dp 0.
  out.dp = out.d.empty() ? 0 : exp + 1;
  return out;
}

// The narrowing to float matters: 0.1f formatted as a double would come out as
// 0.10000000149011612.
Digits ShortestDigits(double v, int bits) {
  char buf[64];
  auto res = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                        : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return DigitsFromScientific(std::string_view(buf, res.ptr - buf));
}

Digits RoundedDigits(double v, int bits, int ndigits) {
  char buf[400];
  auto res = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific,
                                        ndigits - 1)
                        : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, ndigits - 1);
  return DigitsFromScientific(std::string_view(buf, res.ptr - buf));
}

// prec counts the digits after the point, and missing ones are filled with zeros: digits 125 with
// dp 3 and prec 4 give 1.2500e+02. The exponent has at least two digits.
void FmtE(std::string& out, const Digits& digs, int prec, char fmt) {
  out += digs.d.empty() ? '0' : digs.d[0];
  if (prec > 0) {
    out += '.';
    int i = 1;
    int m = std::min(int(digs.d.size()), prec + 1);
    if (i < m) {
      out.append(digs.d, i, m - i);
      i = m;
    }
    for (; i <= prec; ++i) out += '0';
  }
  out += fmt;
  int exp = digs.d.empty() ? 0 : digs.dp - 1;
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

// Cuts without rounding, so the digits must already be rounded to fit prec. With digits 5, dp -1
// and prec 3, j runs through -1, 0 and 1, which gives 0.050.
void FmtF(std::string& out, const Digits& digs, int prec) {
  int nd = int(digs.d.size());
  if (digs.dp > 0) {
    int m = std::min(nd, digs.dp);
    out.append(digs.d, 0, m);
    for (; m < digs.dp; ++m) out += '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      int j = digs.dp + i - 1;
      out += (j >= 0 && j < nd) ? digs.d[j] : '0';
    }
  }
}

}  // namespace

std::string Quote(std::string_view s) { return QuoteWith(s, '"', false); }
std::string QuoteToASCII(std::string_view s) { return QuoteWith(s, '"', true); }
std::string QuoteRune(char32_t r) { return QuoteRuneWith(r, false); }
std::string QuoteRuneToASCII(char32_t r) { return QuoteRuneWith(r, true); }

// Backquoted text has no escapes, so each character must be able to stand as it is: a tab can, but
// a newline, a backquote, a byte order mark or invalid UTF-8 cannot. The empty text passes.
bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    auto [r, width] = DecodeRune(s);
    s.remove_prefix(width);
    if (width > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

std::string FormatFloat(double v, char fmt, int prec, int bits) {
  std::string out;
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Tests the sign bit rather than v < 0, so that negative zero keeps its sign.
  if (std::signbit(v)) out += '-';
  double a = std::fabs(v);
  bool shortest = prec < 0;
  if (fmt == 'f' && !shortest) {
    char buf[400];
    auto res = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(a), std::chars_format::fixed, prec)
                          : std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, prec);
    out.append(buf, res.ptr);
    return out;
  }
  Digits digs;
  if (shortest) {
    digs = ShortestDigits(a, bits);
  } else {
    int n = prec;
    if (fmt == 'e' || fmt == 'E') n = prec + 1;
    if ((fmt == 'g' || fmt == 'G') && n == 0) n = 1;
    if (fmt == 'g' || fmt == 'G') prec = n;
    digs = RoundedDigits(a, bits, n);
  }
  int nd = int(digs.d.size());
  if (shortest) {
    if (fmt == 'e' || fmt == 'E') prec = std::max(nd - 1, 0);
    if (fmt == 'f') prec = std::max(nd - digs.dp, 0);
    if (fmt == 'g' || fmt == 'G') prec = nd;
  }
  switch (fmt) {
    case 'e':
    case 'E':
      FmtE(out, digs, prec, fmt);
      break;
    case 'f':
      FmtF(out, digs, prec);
      break;
    case 'g':
    case 'G': {
      int eprec = prec;
      if (eprec > nd && nd >= digs.dp) eprec = nd;
      // The shortest form switches to an exponent at a fixed 6 digits: 100000 stays as it is,
      // while 1000000 gives 1e+06.
      if (shortest) eprec = 6;
      int exp = digs.dp - 1;
      if (nd == 0) exp = -1;  // zero prints as "0"
      if (exp < -4 || exp >= eprec) {
        if (prec > nd) prec = nd;
        FmtE(out, digs, prec - 1, fmt == 'g' ? 'e' : 'E');
      } else {
        // Keeps trailing zeros out: 2.5 with prec 5 has digits 25 and dp 1, so prec drops to 2 and
        // one decimal is printed.
        if (prec > digs.dp) prec = nd;
        FmtF(out, digs, std::max(prec - digs.dp, 0));
      }
      break;
    }
    default:
      out += '%';
      out += fmt;
  }
  return out;
}

namespace {

// One character of a quoted literal at the front of s, as Go's
// strconv.UnquoteChar: its value, whether it is to be written as UTF-8
// (else as one byte), and the rest of s.
struct UnquotedChar {
  char32_t value;
  bool multibyte;
  std::string_view tail;
};

std::optional<UnquotedChar> UnquoteChar(std::string_view s, char quote) {
  if (s.empty()) return std::nullopt;
  char c = s[0];
  // The caller has already removed the enclosing quotes, so a bare one found here is an error, not
  // an end.
  if (c == quote && (quote == '\'' || quote == '"')) return std::nullopt;
  if (static_cast<unsigned char>(c) >= 0x80) {
    DecodedRune d = DecodeRune(s);
    return UnquotedChar{d.rune, true, s.substr(d.size)};
  }
  if (c != '\\') return UnquotedChar{static_cast<char32_t>(c), false, s.substr(1)};
  if (s.size() <= 1) return std::nullopt;
  c = s[1];
  s.remove_prefix(2);
  char32_t value = 0;
  bool multibyte = false;
  switch (c) {
    case 'a': value = '\a'; break;
    case 'b': value = '\b'; break;
    case 'f': value = '\f'; break;
    case 'n': value = '\n'; break;
    case 'r': value = '\r'; break;
    case 't': value = '\t'; break;
    case 'v': value = '\v'; break;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      if (s.size() < n) return std::nullopt;
      for (size_t j = 0; j < n; ++j) {
        int x = HexDigitValue(static_cast<unsigned char>(s[j]));
        if (x < 0) return std::nullopt;
        value = value << 4 | static_cast<char32_t>(x);
      }
      s.remove_prefix(n);
      if (c != 'x') {
        if (!ValidRune(value)) return std::nullopt;
        multibyte = true;
      }
      break;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      value = static_cast<char32_t>(c - '0');
      if (s.size() < 2) return std::nullopt;
      for (size_t j = 0; j < 2; ++j) {
        if (s[j] < '0' || s[j] > '7') return std::nullopt;
        value = value << 3 | static_cast<char32_t>(s[j] - '0');
      }
      s.remove_prefix(2);
      // Three octal digits reach 511, but the value must fit in a byte: \377 passes and \400
      // fails.
      if (value > 255) return std::nullopt;
      break;
    }
    case '\\': value = '\\'; break;
    case '\'':
    case '"':
      // Just the enclosing kind of quote may be escaped, so \' within double quotes is refused.
      if (c != quote) return std::nullopt;
      value = static_cast<char32_t>(c);
      break;
    default: return std::nullopt;
  }
  return UnquotedChar{value, multibyte, s};
}

}  // namespace

Result<std::string> Unquote(std::string_view s) {
  // The size test comes first because a lone quote is equal to itself at front and back, and an
  // empty view has neither.
  if (s.size() < 2 || s.front() != s.back()) return std::unexpected(ErrSyntax);
  const char quote = s.front();
  std::string_view body = s.substr(1, s.size() - 2);
  if (quote == '`') {
    if (body.find('`') != std::string_view::npos) return std::unexpected(ErrSyntax);
    std::string out;
    for (char c : body)
      if (c != '\r') out += c;
    return out;
  }
  if (quote != '"' && quote != '\'') return std::unexpected(ErrSyntax);
  std::string out;
  out.reserve(body.size());
  size_t chars = 0;
  while (!body.empty()) {
    if (body[0] == '\n') return std::unexpected(ErrSyntax);
    std::optional<UnquotedChar> ch = UnquoteChar(body, quote);
    if (!ch) return std::unexpected(ErrSyntax);
    // The byte from \xff or \377 goes out as it is, though it is above 0x7f; as a rune it would
    // become two bytes.
    if (ch->value < 0x80 || !ch->multibyte) {
      out += static_cast<char>(ch->value);
    } else {
      AppendRune(out, ch->value);
    }
    body = ch->tail;
    ++chars;
  }
  // Go takes an empty character literal as the empty text.
  if (quote == '\'' && chars > 1) return std::unexpected(ErrSyntax);
  return out;
}

}  // namespace base
