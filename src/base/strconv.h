// Numbers, truth values and quoted texts to and from text, the way Go's
// strconv does, with its error texts:
//
//   base::ParseInt("x", 10, 64)      // strconv.ParseInt: parsing "x": invalid syntax
//   base::ParseUint("300", 10, 8)    // strconv.ParseUint: parsing "300": value out of range
//   base::ParseFloat("0x1.8p1", 64)  // 3
//   base::ParseBool("yes")           // strconv.ParseBool: parsing "yes": invalid syntax
//   base::FormatInt(300, 36)         // 8c
//
//   base::Quote("a\tb")            // "a\tb" (with the quotes)
//   base::Unquote(R"("\u00e9")")    // é
//   base::FormatFloat(0.1, 'g', -1, 64)  // 0.1
//
// A parse failure is a NumError naming the function and the text; it wraps
// ErrSyntax or ErrRange (or an error about the base or bit size asked for),
// so Is(err, base::ErrRange) tells the two apart. Where Go returns the
// clamped value along with a range error, these give only the error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// "invalid syntax" and "value out of range": the causes a NumError wraps.
extern const Error ErrSyntax;
extern const Error ErrRange;

// A failed conversion: "strconv." + Func + ": parsing " + Quote(Num) + ": "
// + the cause's text.
struct NumError : ErrorImpl {
  NumError(std::string func, std::string num, Error err)
      : Func(std::move(func)), Num(std::move(num)), Err(std::move(err)) {}

  std::string Func;  // the function that failed: "ParseInt", "Atoi", ...
  std::string Num;   // the text given to it
  Error Err;         // ErrSyntax, ErrRange, or the invalid base or bit size

  std::string Message() const override;
  Error Unwrap() const override { return Err; }
};

// "1", "t", "T", "TRUE", "true", "True" give true; "0", "f", "F", "FALSE",
// "false", "False" give false; anything else is a syntax error.
Result<bool> ParseBool(std::string_view s);

// An unsigned integer in the given base (2 to 36; digits above 9 are letters
// in either case). Base 0 takes it from a prefix: "0b" two, "0o" or a lone
// leading "0" eight, "0x" sixteen, else ten; only with base 0 may single
// underscores stand between digits (or after the prefix). No sign. bit_size
// (0 meaning 64, else 1 to 64) sets the range.
Result<uint64_t> ParseUint(std::string_view s, int base, int bit_size);
// An optional "+" or "-", then what ParseUint accepts; the range is that of
// a signed integer of bit_size bits.
Result<int64_t> ParseInt(std::string_view s, int base, int bit_size);
// ParseInt(s, 10, 64), failing as "strconv.Atoi".
Result<int64_t> Atoi(std::string_view s);

// v in the given base (2 to 36) with the lower-case digits 0-9 and a-z, a
// "-" first when negative: what ParseInt(text, base, 64) reads back.
std::string FormatInt(int64_t v, int base);

// A decimal number (optional sign, digits with at most one ".", optional
// "e" exponent) or a hexadecimal one ("0x1.8p3": "0x", hex digits with at
// most one ".", then a "p" exponent, which it needs), single underscores
// between digits, correctly rounded to bit_size 32 or 64 (any other value
// counts as 64). "inf" and "infinity" (with an optional sign) and "nan" are
// accepted in any letter case. A finite text beyond the range is ErrRange;
// one too small to show rounds to zero.
Result<double> ParseFloat(std::string_view s, int bit_size);

// v as text in the format fmt ('e', 'E', 'f', 'g' or 'G') with prec digits
// (after the point for e and f, significant for g); prec -1 gives the
// fewest digits that read back as the same value of bit_size 32 or 64.
// NaN and infinities print as "NaN", "+Inf" and "-Inf".
std::string FormatFloat(double v, char fmt, int prec, int bits);

// Whether Go counts r as printable: letters, marks, numbers, punctuation,
// symbols and the ASCII space.
bool IsPrint(char32_t r);

// s as a double-quoted Go string literal: printable characters as they are,
// the others (and every byte of invalid UTF-8) as escapes. The ToASCII form
// also escapes every character beyond ASCII.
std::string Quote(std::string_view s);
std::string QuoteToASCII(std::string_view s);
// r as a single-quoted Go character literal; a surrogate or a value beyond
// U+10FFFF quotes as U+FFFD.
std::string QuoteRune(char32_t r);
std::string QuoteRuneToASCII(char32_t r);
// Whether s can be written as a back-quoted Go raw string.
bool CanBackquote(std::string_view s);

// The text of a Go string or character literal: "double-quoted" with
// escapes, 'c' holding exactly one character, or `raw` (carriage returns
// dropped, no escapes). An escape is one of \a \b \f \n \r \t \v \\, the
// quote itself, \x with two hex digits (one byte), \u with four and \U with
// eight (a Unicode scalar value), or \ with three octal digits up to \377.
// Invalid UTF-8 in a quoted literal reads as U+FFFD. Anything else, a
// newline inside quotes, or text after the closing quote, fails with
// ErrSyntax.
Result<std::string> Unquote(std::string_view s);

}  // namespace base
