/*
 * Turns a format string and type-erased arguments into text. Format scans the string, parses each
 * verb into a FormatSpec and calls the argument's print function, which ends in one of the Printer
 * methods here. Literal text and printed values go into the same Printer buffer, so output order
 * is simply call order. Mistakes in the format do not fail: they appear in the result as "%!"
 * notes. Most leaf printers build their text first and leave the width to Pad.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/strconv.h"
#include "base/utf8.h"

namespace base {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

// ---- Printer ----

void Printer::Pad(std::string_view text, const FormatSpec& spec) {
  // Width counts runes, not bytes: "é" at width 5 gets four pad characters although it takes two
  // bytes in UTF-8. Text longer than the width is written whole.
  size_t n = spec.width > 0 ? RuneCount(text) : 0;
  size_t pad = spec.width > 0 && size_t(spec.width) > n ? size_t(spec.width) - n : 0;
  if (spec.minus) {
    out_ += text;
    out_.append(pad, ' ');
  } else {
    out_.append(pad, spec.zero ? '0' : ' ');
    out_ += text;
  }
}

// Writes straight to the buffer, ignoring width: %d given true yields "%!d(bool=true)".
void Printer::BadVerb(const FormatSpec& spec, std::string_view type, std::string_view value) {
  out_ += "%!";
  AppendRune(out_, spec.verb);
  out_ += '(';
  out_ += type;
  out_ += '=';
  out_ += value;
  out_ += ')';
}

void Printer::Nil(const FormatSpec& spec) {
  if (spec.verb == 'v') {
    Pad("<nil>", spec);
  } else {
    out_ += "%!";
    AppendRune(out_, spec.verb);
    out_ += "(<nil>)";
  }
}

void Printer::Bool(bool v, const FormatSpec& spec) {
  if (spec.verb == 't' || spec.verb == 'v') {
    Pad(v ? "true" : "false", spec);
  } else {
    BadVerb(spec, "bool", v ? "true" : "false");
  }
}

namespace {

// Go's fmtInteger.
void FormatInteger(Printer& p, uint64_t u, bool negative, int base, char32_t verb, const FormatSpec& spec,
                   bool upper) {
  // Digits are collected lowest first, so prefix and sign are appended backwards too and one
  // reverse at the end sets all in order. For -42 with %#x the string grows "a2", "a2x0", "a2x0-"
  // and becomes "-0x2a".
  std::string digits;
  const char* hex = upper ? kUpperHex : kLowerHex;
  int prec = spec.precision;
  FormatSpec pad = spec;
  // Zero padding becomes a digit count so that zeros land after the sign: -42 with %06d gets 5
  // digits and prints "-00042". An explicit precision wins, and the zero flag is then dropped: 42
  // with %06.3d prints "   042".
  if (prec < 0 && spec.zero && spec.width > 0 && !spec.minus) {
    prec = spec.width;
    if (negative || spec.plus || spec.space) --prec;
    pad.zero = false;
  } else {
    pad.zero = false;
  }
  if (!(prec == 0 && u == 0)) {
    do {
      digits += hex[u % base];
      u /= base;
    } while (u);
  }
  while (int(digits.size()) < prec) digits += '0';
  if (spec.sharp) {
    switch (base) {
      case 2: digits += "b0"; break;
      case 8:
        // Adds the octal zero only if the number does not already start with one: 8 gives "010",
        // while 0 stays "0".
        if (digits.empty() || digits.back() != '0') digits += '0';
        break;
      case 16: digits += upper ? "X0" : "x0"; break;
    }
  }
  if (verb == 'O') digits += "o0";
  if (negative) {
    digits += '-';
  } else if (spec.plus) {
    digits += '+';
  } else if (spec.space) {
    digits += ' ';
  }
  std::reverse(digits.begin(), digits.end());
  p.Pad(digits, pad);
}

void FormatRuneVerbs(Printer& p, int64_t v, const FormatSpec& spec) {
  // %c and %q show the replacement rune for a value outside Unicode, while %U below prints the
  // number from v itself.
  char32_t r = (v < 0 || v > 0x10FFFF) ? kRuneError : char32_t(v);
  if (spec.verb == 'c') {
    std::string s;
    AppendRune(s, r);
    p.Pad(s, spec);
  } else if (spec.verb == 'q') {
    p.Pad(spec.plus ? QuoteRuneToASCII(r) : QuoteRune(r), spec);
  } else {  // 'U'
    std::string s = "U+";
    std::string hex;
    uint64_t u = static_cast<uint64_t>(v);
    do {
      hex += kUpperHex[u % 16];
      u /= 16;
    } while (u);
    // At least four digits, more if the precision asks: 65 gives "U+0041", and %#U adds the
    // character, "U+0041 'A'".
    int prec = std::max(spec.precision, 4);
    while (int(hex.size()) < prec) hex += '0';
    std::reverse(hex.begin(), hex.end());
    s += hex;
    if (spec.sharp && v >= 0 && v <= 0x10FFFF && IsPrint(char32_t(v))) {
      s += " '";
      AppendRune(s, char32_t(v));
      s += '\'';
    }
    p.Pad(s, spec);
  }
}

}  // namespace

void Printer::Int(int64_t v, const FormatSpec& spec, std::string_view type) {
  // Negating in unsigned arithmetic keeps the lowest int64_t defined: its magnitude, 2^63, does
  // not fit in int64_t.
  uint64_t mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  switch (spec.verb) {
    case 'v':
    case 'd': FormatInteger(*this, mag, v < 0, 10, spec.verb, spec, false); return;
    case 'b': FormatInteger(*this, mag, v < 0, 2, spec.verb, spec, false); return;
    case 'o':
    case 'O': FormatInteger(*this, mag, v < 0, 8, spec.verb, spec, false); return;
    case 'x': FormatInteger(*this, mag, v < 0, 16, spec.verb, spec, false); return;
    case 'X': FormatInteger(*this, mag, v < 0, 16, spec.verb, spec, true); return;
    case 'c':
    case 'q':
    case 'U': FormatRuneVerbs(*this, v, spec); return;
    default: BadVerb(spec, type, std::to_string(v));
  }
}

void Printer::Uint(uint64_t v, const FormatSpec& spec, std::string_view type) {
  switch (spec.verb) {
    case 'v':
      // %#v prints unsigned numbers in Go syntax, 10 as "0xa". Format has moved the # flag into
      // sharp_v, so sharp is set again here to get the prefix.
      if (spec.sharp_v) {
        FormatSpec s = spec;
        s.sharp = true;
        FormatInteger(*this, v, false, 16, 'x', s, false);
        return;
      }
      [[fallthrough]];
    case 'd': FormatInteger(*this, v, false, 10, spec.verb, spec, false); return;
    case 'b': FormatInteger(*this, v, false, 2, spec.verb, spec, false); return;
    case 'o':
    case 'O': FormatInteger(*this, v, false, 8, spec.verb, spec, false); return;
    case 'x': FormatInteger(*this, v, false, 16, spec.verb, spec, false); return;
    case 'X': FormatInteger(*this, v, false, 16, spec.verb, spec, true); return;
    case 'c':
    case 'q':
    case 'U': FormatRuneVerbs(*this, v > 0x10FFFF ? -1 : int64_t(v), spec); return;
    default: BadVerb(spec, type, std::to_string(v));
  }
}

void Printer::Float(double v, int bits, const FormatSpec& spec, std::string_view type) {
  char fmt;
  int prec = spec.precision;
  switch (spec.verb) {
    case 'v': fmt = 'g'; prec = -1; break;
    case 'g':
    case 'G': fmt = char(spec.verb); break;
    case 'e':
    case 'E':
    case 'f': fmt = char(spec.verb); if (prec < 0) prec = 6; break;
    case 'F': fmt = 'f'; if (prec < 0) prec = 6; break;
    default: BadVerb(spec, type, FormatFloat(v, 'g', -1, bits)); return;
  }
  std::string num = FormatFloat(v, fmt, prec, bits);
  // From here num starts with a sign or, after the next line, a space. The code below relies on
  // this when it looks at num[1] for the first character of the number.
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  if (spec.space && num[0] == '+' && !spec.plus) num[0] = ' ';
  // Infinity and NaN are never padded with zeros. Infinity keeps its plus sign even when none was
  // asked for; NaN loses it.
  if (num[1] == 'I' || num[1] == 'N') {
    FormatSpec s = spec;
    s.zero = false;
    if (num[1] == 'N' && !spec.space && !spec.plus) num.erase(0, 1);
    Pad(num, s);
    return;
  }
  if (spec.plus || num[0] != '+') {
    // Zeros must go between sign and digits: 3.14159 with %+08.2f is "+3.14", five characters, so
    // three zeros follow the sign, giving "+0003.14".
    if (spec.zero && !spec.minus && spec.width > int(num.size())) {
      out_ += num[0];
      out_.append(spec.width - num.size(), '0');
      out_.append(num, 1);
      return;
    }
    Pad(num, spec);
    return;
  }
  // The plus sign was not asked for and is cut off; Pad may then put zeros in front, as no sign is
  // left to get in the way.
  Pad(std::string_view(num).substr(1), spec);
}

void Printer::String(std::string_view v, const FormatSpec& spec, std::string_view type) {
  // Precision for %s and %q counts runes, so a multibyte character is not split: "héllo" with %.2s
  // gives "hé", three bytes. For %q the cut comes before quoting, so quotes and escapes do not
  // count.
  auto truncated = [&](std::string_view s) {
    if (spec.precision < 0) return s;
    std::string_view rest = s;
    for (int i = 0; i < spec.precision && !rest.empty(); ++i) rest.remove_prefix(DecodeRune(rest).size);
    return s.substr(0, s.size() - rest.size());
  };
  switch (spec.verb) {
    case 'v':
      if (spec.sharp_v) {
        Pad(Quote(v), spec);
        return;
      }
      [[fallthrough]];
    case 's': Pad(truncated(v), spec); return;
    case 'q': {
      std::string_view s = truncated(v);
      if (spec.sharp && CanBackquote(s)) {
        Pad("`" + std::string(s) + "`", spec);
      } else {
        Pad(spec.plus ? QuoteToASCII(s) : Quote(s), spec);
      }
      return;
    }
    case 'x':
    case 'X': {
      const char* hex = spec.verb == 'X' ? kUpperHex : kLowerHex;
      // Here precision counts input bytes, unlike the rune count above.
      std::string_view s = spec.precision >= 0 && size_t(spec.precision) < v.size() ? v.substr(0, spec.precision) : v;
      std::string out;
      for (size_t i = 0; i < s.size(); ++i) {
        if (spec.space && i > 0) out += ' ';
        // With the space flag each byte gets its own prefix, otherwise only the first: "ab" prints
        // "0x61 0x62" with "% #x" and "0x6162" with "%#x".
        if (spec.sharp && (spec.space || i == 0)) out += spec.verb == 'X' ? "0X" : "0x";
        unsigned char c = static_cast<unsigned char>(s[i]);
        out += hex[c >> 4];
        out += hex[c & 0xF];
      }
      Pad(out, spec);
      return;
    }
    default: BadVerb(spec, type, v);
  }
}

void Printer::Bytes(std::string_view v, const FormatSpec& spec, std::string_view type) { String(v, spec, type); }

void Printer::Pointer(const void* ptr, const FormatSpec& spec, std::string_view type) {
  if (spec.verb != 'p' && spec.verb != 'v') {
    BadVerb(spec, type, "pointer");
    return;
  }
  // A null pointer is "<nil>" for %v but goes on to print "0x0" for %p.
  if (!ptr && spec.verb == 'v') {
    Pad("<nil>", spec);
    return;
  }
  uint64_t u = reinterpret_cast<uintptr_t>(ptr);
  std::string hex;
  do {
    hex += kLowerHex[u % 16];
    u /= 16;
  } while (u);
  hex += "x0";
  std::reverse(hex.begin(), hex.end());
  Pad(hex, spec);
}

void Printer::ErrorValue(const Error& err, const FormatSpec& spec) {
  if (!err) {
    Nil(spec);
    return;
  }
  switch (spec.verb) {
    case 'v':
    case 's':
    case 'q':
    case 'x':
    case 'X': {
      // Clearing sharp_v makes %#v print the plain message; String would otherwise quote it.
      FormatSpec s = spec;
      s.sharp_v = false;
      String(err.Message(), s, "*errors.errorString");
      return;
    }
    default: BadVerb(spec, "*errors.errorString", err.Message());
  }
}

namespace detail {

// The index argi moves forward through the arguments, and a '*' takes its argument before the verb
// takes its own: "%*d" with 5 and 42 gives "   42". The vector wrapped is non-null for Errorf and
// null for Sprintf, which decides how %w behaves.
std::string Format(std::string_view format, const Arg* args, size_t n, std::vector<Error>* wrapped) {
  Printer p;
  std::string& out = p.Out();
  out.reserve(format.size() + 16 * n);
  size_t argi = 0;
  size_t i = 0;
  const size_t end = format.size();
  while (i < end) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format, i);
      break;
    }
    out.append(format, i, pct - i);
    i = pct + 1;
    FormatSpec spec;
    // Flags.
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '+') spec.plus = true;
      else if (c == '-') spec.minus = true;
      else if (c == '#') spec.sharp = true;
      else if (c == ' ') spec.space = true;
      else if (c == '0') spec.zero = true;
      else break;
    }
    // Width.
    auto read_number = [&](int& value) {
      if (i < end && format[i] == '*') {
        ++i;
        if (argi < n) {
          // Only integer arguments are meaningful here; others give BADWIDTH.
          Printer tmp;
          FormatSpec d;
          d.verb = 'd';
          // The argument's type is erased, so its value is read back from its %d text. A string
          // yields a "%!d(" note, which does not parse as a number and gives BADWIDTH.
          args[argi].print(tmp, args[argi].ptr, d);
          ++argi;
          int parsed = 0;
          auto r = std::from_chars(tmp.Out().data(), tmp.Out().data() + tmp.Out().size(), parsed);
          if (r.ec == std::errc() && r.ptr == tmp.Out().data() + tmp.Out().size() && parsed < 1000000) {
            value = parsed;
          } else {
            out += "%!(BADWIDTH)";
          }
        }
        return;
      }
      if (i < end && format[i] >= '0' && format[i] <= '9') {
        value = 0;
        while (i < end && format[i] >= '0' && format[i] <= '9') {
          // Digits stop counting once the value reaches 1000000 but are still consumed. The value
          // thus stays below 10000000 and cannot overflow, and leftover digits are not taken for
          // the verb.
          if (value < 1000000) value = value * 10 + (format[i] - '0');
          ++i;
        }
      }
    };
    read_number(spec.width);
    // A negative width from '*' means left alignment: -5 becomes width 5 with minus set. -1 is the
    // mark for no width.
    if (spec.width < 0 && spec.width != -1) {
      spec.minus = true;
      spec.width = -spec.width;
    }
    if (i < end && format[i] == '.') {
      ++i;
      // A dot without digits means precision 0, not the default; a negative one from '*' counts as
      // absent.
      spec.precision = 0;
      read_number(spec.precision);
      if (spec.precision < 0) spec.precision = -1;
    }
    if (spec.minus) spec.zero = false;
    if (i >= end) {
      out += "%!(NOVERB)";
      break;
    }
    auto [verb, width] = DecodeRune(format.substr(i));
    i += width;
    spec.verb = verb;
    if (verb == 'v' || verb == 'w') {
      // For %v and %w the two flags change meaning, so they are moved away from the numeric
      // printers: 5 with %+v prints "5", not "+5".
      spec.plus_v = std::exchange(spec.plus, false);
      spec.sharp_v = std::exchange(spec.sharp, false);
    }
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= n) {
      out += "%!";
      AppendRune(out, verb);
      out += "(MISSING)";
      continue;
    }
    const Arg& arg = args[argi++];
    if (verb == 'T') {
      FormatSpec s = spec;
      s.verb = 's';
      p.String(arg.type_name(), s);
      continue;
    }
    if (verb == 'w') {
      // The cast relies on MakeArg setting is_error only when the argument's type is exactly
      // Error. The error is stored for Errorf to wrap and its message is then printed as with %v.
      if (wrapped && arg.is_error) {
        wrapped->push_back(*static_cast<const Error*>(arg.ptr));
        spec.verb = 'v';
      } else if (wrapped) {
        // Errorf given a non-error for %w notes it in the text, such as "%!w(int=5)", and wraps
        // nothing for it.
        out += "%!w(";
        out += arg.type_name();
        out += '=';
        FormatSpec v;
        arg.print(p, arg.ptr, v);
        out += ')';
        continue;
      } else {
        spec.verb = 'v';
      }
    }
    arg.print(p, arg.ptr, spec);
  }
  // Unused arguments are reported at the end: "%d" with 1 and 2 gives "1%!(EXTRA int=2)". A format
  // cut off after '%' also gets here.
  if (argi < n) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < n; ++k) {
      if (k > argi) out += ", ";
      out += args[k].type_name();
      out += '=';
      FormatSpec v;
      args[k].print(p, args[k].ptr, v);
    }
    out += ')';
  }
  // The name out is a reference into p, so without the move the text would be copied.
  return std::move(out);
}

}  // namespace detail
}  // namespace base
