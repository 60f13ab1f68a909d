/*
 * Writes property list trees in the two text forms, and parses those forms and strings files back
 * into trees. On the way out, writePlistValue consults guard_ about a node, writeValue switches on
 * its kind, and output goes through put, which keeps written_ equal to the bytes handed over. On
 * the way in, the whole input is converted to UTF-8 in raw_ and parsed by recursive descent over
 * input, a view of raw_. The scanning methods share three offsets: start is where the current
 * token begins, pos the next byte to read, width the size of the last character read. Parse
 * failures travel as a thrown textFail and become a returned error in parseDocument.
 */
#include "common/plist/text.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "base/base64.h"
#include "base/format.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "common/plist/dates_internal.h"
#include "common/plist/fetch_internal.h"
#include "common/plist/numbers.h"

namespace common::plist {
namespace {

// A set from the listed characters and the range [lo, hi].
constexpr characterSet MakeSet(std::string_view members, int lo = -1, int hi = -2, bool del_and_high = false) {
  // One bit per character: c lives in word c / 64 at bit c % 64, so 'A' (65) is bit 1 of word 1.
  std::array<uint64_t, 4> w{};
  auto add = [&w](int c) { w[static_cast<size_t>(c / 64)] |= uint64_t{1} << (c % 64); };
  // The cast matters where char is signed: a byte above 0x7F would otherwise give a negative
  // index.
  for (char c : members) add(static_cast<unsigned char>(c));
  // The default range, -1 to -2, is empty, so a set without a range gets only its listed members.
  for (int c = lo; c <= hi; ++c) add(c);
  if (del_and_high) {
    for (int c = 0x7F; c <= 0xFF; ++c) add(c);
  }
  return characterSet(w);
}

}  // namespace

// Used in two places: by the writer to decide on quotes in the GNUstep form, and by the parser to
// end an unquoted string in either form.
const characterSet gnustepQuotedCharacters = MakeSet("\"'(),;<=>[\\]`{}", 0x00, 0x20, true);
// Contains everything in the GNUstep set and more, such as '.', '-' and ':'. Text the writer
// leaves bare under this set is therefore also accepted bare by the parser, which stops at the
// smaller set.
const characterSet openstepQuotedCharacters =
    MakeSet("!\"#%&'()*+,-.:;<=>?@[\\]^_`{|}~", 0x00, 0x20, true);
const characterSet textWhitespace = MakeSet("\b\t\n\v\f\r ");
const characterSet textLineEnds = MakeSet("\n\r");
const characterSet base64Characters =
    MakeSet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");

// ---- Writer -------------------------------------------------------------------

textPlistGenerator::textPlistGenerator(base::io::Writer& dest, Format f)
    : writer(dest),
      format(f),
      quotableTable(f == Format::kGNUStep ? &gnustepQuotedCharacters : &openstepQuotedCharacters) {}

std::unique_ptr<textPlistGenerator> newTextPlistGenerator(base::io::Writer& dest, Format format) {
  return std::make_unique<textPlistGenerator>(dest, format);
}

// An indent changes two things together: entries go on lines of their own, and the key delimiter
// gets spaces, giving "a = 1;" in place of "a=1;".
void textPlistGenerator::Indent(std::string i) {
  indent = std::move(i);
  dictKvDelimiter = indent.empty() ? "=" : " = ";
}

// The use count tells the guard whether something besides this reference holds the node, so that
// it could be reached again.
base::Error textPlistGenerator::generateDocument(const Node& root) {
  return detail::writeGuarded([&] { writePlistValue(root.get(), root.use_count() > 1); });
}

// Without an indent this writes nothing, not even the line feed, which is what keeps the output on
// one line.
void textPlistGenerator::writeIndent() {
  if (indent.empty()) return;
  put("\n");
  for (int i = 0; i < depth; ++i) put(indent);
}

// Builds the escaped text character by character and notes along the way whether quotes are
// needed; they are added only at the end, since the last character may be the one that requires
// them.
std::string textPlistGenerator::plistQuotedString(std::string_view text) const {
  // Bare empty text would leave no token at all, and parseUnquotedString rejects an empty one.
  if (text.empty()) return "\"\"";
  std::string out;
  out.reserve(text.size() + 2);
  // A leading "//" or "/*" would read back as a comment.
  bool quote = text.starts_with("//") || text.starts_with("/*");
  static const char* kHex = "0123456789abcdef";
  for (size_t i = 0; i < text.size();) {
    auto [r, width] = base::DecodeRune(text.substr(i));
    i += width;
    if (r > 0xFFFF) {
      // No four-digit escape holds it; written as it is, inside quotes.
      base::AppendRune(out, r);
      quote = true;
    } else if (r >= 0x100) {
      // Four hex digits, highest first: U+20AC becomes \U20ac.
      out += "\\U";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
      quote = true;
    } else if (r >= 0x80) {
      // Three octal digits of the code point, not of its UTF-8 bytes: U+00E9 becomes \351, which
      // parseEscape turns back into U+00E9.
      out.push_back('\\');
      out.push_back(static_cast<char>('0' + ((r >> 6) & 7)));
      out.push_back(static_cast<char>('0' + ((r >> 3) & 7)));
      out.push_back(static_cast<char>('0' + (r & 7)));
      quote = true;
    } else {
      // The characters escaped below are members of both quoting sets, so an escape never ends up
      // in bare text. A new escape case needs its character in both sets too. Tabs and line feeds
      // are quoted but written as they are.
      if (quotableTable->ContainsByte(static_cast<uint8_t>(r))) quote = true;
      switch (r) {
        case 0x07: out += "\\a"; break;
        case 0x08: out += "\\b"; break;
        case 0x0B: out += "\\v"; break;
        case 0x0C: out += "\\f"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        // A zero byte as the document's second byte would read as UTF-16.
        case 0x00: out += "\\000"; break;
        default: out.push_back(static_cast<char>(r)); break;
      }
    }
  }
  if (quote) return "\"" + out + "\"";
  return out;
}

namespace {

// NaN fails both comparisons and so reaches the isnan test; the infinities are caught before it.
std::string TextFloat(double v) {
  if (v > std::numeric_limits<double>::max()) return "+Inf";
  if (-v > std::numeric_limits<double>::max()) return "-Inf";
  if (std::isnan(v)) return "NaN";
  return FormatShortestFloat(v);
}

// Groups four bytes between spaces, so five bytes 1 to 5 give <01020304 05>. Empty data gives <>,
// which parseHexData reads back as empty.
std::string HexData(std::string_view bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string out = "<";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 4 == 0) out.push_back(' ');
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  out.push_back('>');
  return out;
}

}  // namespace

void textPlistGenerator::writePlistValue(const cfValue* node, bool held_elsewhere) {
  if (node == nullptr) return;
  // A true result from enter has to be paired with leave once the value is out. Both are given
  // written_, so the guard can tell how much output the node produced.
  if (guard_.enter(node, held_elsewhere, written_)) {
    writeValue(node);
    guard_.leave(written_);
    return;
  }
  guard_.check(written_);
  writeValue(node);
}

void textPlistGenerator::writeValue(const cfValue* node) {
  bool gnustep = format == Format::kGNUStep;
  switch (node->kind()) {
    case cfValue::Kind::kString:
      put(plistQuotedString(static_cast<const cfString*>(node)->text()));
      break;
    case cfValue::Kind::kNumber: {
      auto* n = static_cast<const cfNumber*>(node);
      // With signed_ set the stored value is printed as int64_t, so a value with all 64 bits set
      // comes out as -1.
      std::string digits = n->signed_ ? std::to_string(static_cast<int64_t>(n->value)) : std::to_string(n->value);
      // Only the GNUstep form keeps the type. A plain number, real, boolean or date is read back
      // by the parser as a string.
      put(gnustep ? "<*I" + digits + ">" : digits);
      break;
    }
    case cfValue::Kind::kReal: {
      std::string t = TextFloat(static_cast<const cfReal*>(node)->value);
      put(gnustep ? "<*R" + t + ">" : t);
      break;
    }
    case cfValue::Kind::kBoolean: {
      bool b = static_cast<const cfBoolean*>(node)->value;
      put(gnustep ? (b ? "<*BY>" : "<*BN>") : (b ? "1" : "0"));
      break;
    }
    case cfValue::Kind::kDate: {
      // Throwing leaves all open levels of the recursion at once; what was already put stays
      // written.
      if (const auto* d = static_cast<const cfDate*>(node); d->unreadable) throw encodeAbort{d->unreadable};
      base::Result<std::string> text = detail::FormatUTC(static_cast<const cfDate*>(node)->value, false);
      if (!text) throw encodeAbort{text.error()};
      const std::string& t = *text;
      // The plain form treats the date as ordinary text, so its characters go through the same
      // quoting decision as a string's.
      put(gnustep ? "<*D" + t + ">" : plistQuotedString(t));
      break;
    }
    case cfValue::Kind::kData:
      put(HexData(static_cast<const cfData*>(node)->bytes()));
      break;
    case cfValue::Kind::kUID:
      // The text forms have no UID syntax, so a dictionary stands in for it. The result of
      // toDict() lives until the end of this statement, which keeps the raw pointer valid during
      // the nested write.
      writePlistValue(static_cast<const cfUID*>(node)->toDict().get(), false);
      break;
    case cfValue::Kind::kDictionary: {
      // Writers sort dictionaries in place; the tree is the writer's for the write.
      auto& dict = const_cast<cfDictionary&>(static_cast<const cfDictionary&>(*node));
      dict.sort();
      put("{");
      deltaIndent(1);
      for (size_t i = 0; i < dict.keys.size(); ++i) {
        writeIndent();
        const auto& key = dict.keys[i].node();
        // A key that has a node goes through the guard as values do, since it can be shared as
        // well; otherwise its text is written directly.
        if (key && guard_.enter(key.get(), key.use_count() > 1, written_)) {
          put(plistQuotedString(key->text()));
          guard_.leave(written_);
        } else {
          put(plistQuotedString(dict.keys[i].text()));
        }
        put(dictKvDelimiter);
        writePlistValue(dict.values[i].get(), dict.values[i].use_count() > 1);
        // The delimiter follows the last entry too, as the parser demands a ';' after each "key =
        // value".
        put(dictEntryDelimiter);
      }
      // Stepping back before writeIndent lines the closing brace up with the entries of the
      // enclosing level.
      deltaIndent(-1);
      writeIndent();
      put("}");
      break;
    }
    case cfValue::Kind::kArray: {
      put("(");
      deltaIndent(1);
      for (const Node& v : static_cast<const cfArray*>(node)->values) {
        writeIndent();
        writePlistValue(v.get(), v.use_count() > 1);
        // This leaves a comma after the last item, as in (a,b,); parseArray skips commas, so no
        // extra item is read back.
        put(arrayDelimiter);
      }
      deltaIndent(-1);
      writeIndent();
      put(")");
      break;
    }
  }
}

// ---- Encoding -----------------------------------------------------------------

base::Result<std::string> convertU16(std::string_view bytes, bool little_endian) {
  if (bytes.size() % 2 != 0) return std::unexpected(base::New("truncated utf16"));
  // The length is passed in 16-bit units, not bytes.
  return base::UTF16ToUTF8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() / 2, little_endian);
}

// Marks are removed before conversion. Without a mark, a zero in exactly one of the first two
// bytes gives the byte order: '{' followed by 0 is little-endian, 0 followed by '{' big-endian.
// Input shorter than two bytes, or starting with two zeros, passes through unchanged.
base::Result<std::string> guessEncodingAndConvert(std::string bytes) {
  auto b = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return bytes.substr(3);
  if (bytes.size() >= 2) {
    std::string_view v = bytes;
    if (b(0) == 0xFE && b(1) == 0xFF) return convertU16(v.substr(2), false);
    if (b(0) == 0 && b(1) != 0) return convertU16(v, false);
    if (b(0) == 0xFF && b(1) == 0xFE) return convertU16(v.substr(2), true);
    if (b(0) != 0 && b(1) == 0) return convertU16(v, true);
  }
  return bytes;
}

// ---- Reader -------------------------------------------------------------------

namespace {

// Carries an error out of the nested parse calls, so they can return plain values instead of
// results.
struct textFail {
  base::Error err;
};

// The sign test keeps kEOF from turning into a huge character code in the cast.
bool IsHexDigit(int32_t c) { return c >= 0 && base::IsHexDigit(static_cast<char32_t>(c)); }
// Call only for characters that IsHexDigit accepted.
int HexValue(int32_t c) { return base::HexDigitValue(static_cast<char32_t>(c)); }

std::string RuneText(int32_t c) {
  std::string s;
  base::AppendRune(s, static_cast<char32_t>(c));
  return s;
}

}  // namespace

textPlistParser::textPlistParser(base::io::Reader& src) : reader(&src) {}

std::unique_ptr<textPlistParser> newTextPlistParser(base::io::Reader& src) { return std::make_unique<textPlistParser>(src); }

template <class... Args>
void textPlistParser::error(std::string_view fmt, const Args&... args) {
  errorText(base::Sprintf(fmt, args...));
}

void textPlistParser::errorText(const std::string& msg) {
  size_t line = 0, line_start = 0;
  for (size_t i = 0; i < pos && i < input.size(); ++i) {
    if (input[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  throw textFail{base::New(base::Sprintf("%s at line %d character %d", msg, line, pos - line_start))};
}

int32_t textPlistParser::next() {
  if (pos >= input.size()) {
    // A zero width makes backup() harmless at the end of input, and further calls keep giving
    // kEOF.
    width = 0;
    return kEOF;
  }
  unsigned char c = static_cast<unsigned char>(input[pos]);
  if (c < 0x80) {
    width = 1;
    ++pos;
    return c;
  }
  base::DecodedRune d = base::DecodeRune(input.substr(pos));
  width = d.size;
  pos += width;
  return static_cast<int32_t>(d.rune);
}

// width still describes the peeked character afterwards, so a backup() must not follow without a
// next() in between.
int32_t textPlistParser::peek() {
  int32_t c = next();
  backup();
  return c;
}

// Stops on c without consuming it, or at the end of input when c is absent; callers tell the two
// apart by comparing pos with the input size. width is not updated, so backup() is valid only
// after another next().
void textPlistParser::scanUntil(char c) {
  size_t at = input.find(c, pos);
  pos = at == std::string_view::npos ? input.size() : at;
}

void textPlistParser::scanUntilAny(std::string_view chars) {
  size_t at = input.find_first_of(chars, pos);
  pos = at == std::string_view::npos ? input.size() : at;
}

void textPlistParser::scanCharactersInSet(const characterSet& set) {
  for (;;) {
    int32_t c = next();
    if (c == kEOF) return;
    if (!set.Contains(c)) {
      backup();
      return;
    }
  }
}

void textPlistParser::scanCharactersNotInSet(const characterSet& set) {
  for (;;) {
    int32_t c = next();
    // Contains is false for kEOF as well, so without this return the loop would spin forever at
    // the end of input.
    if (c == kEOF) return;
    if (set.Contains(c)) {
      backup();
      return;
    }
  }
}

// Loops because blanks and comments can alternate. A line comment is left at its line end, which
// the next round skips as whitespace.
void textPlistParser::skipWhitespaceAndComments() {
  for (;;) {
    scanCharactersInSet(textWhitespace);
    std::string_view rest = input.substr(pos);
    if (rest.starts_with("//")) {
      scanUntilAny("\n\r");
    } else if (rest.starts_with("/*")) {
      size_t end = input.find("*/", pos + 1);
      if (end == std::string_view::npos) errorText("unexpected eof in block comment");
      pos = end + 2;
    } else {
      break;
    }
  }
  ignore();
}

base::Result<Node> textPlistParser::parseDocument() {
  try {
    base::Result<std::string> all = base::io::ReadAll(*reader);
    if (!all) throw textFail{all.error()};
    auto converted = guessEncodingAndConvert(std::move(*all));
    if (!converted) throw textFail{converted.error()};
    raw_ = std::move(*converted);
    // input points into raw_, so raw_ must not change while parsing goes on.
    input = raw_;
    pos = start = width = 0;

    Node value = parsePlistValue();
    skipWhitespaceAndComments();
    if (next() == kEOF) return value;
    backup();
    // Text after a complete value is allowed only when that value is a string, since it may be the
    // first key of a strings file: "a = b;" first reads as the string a, then stops at '='.
    // Strings count no records and leave depth_ at zero, so starting over needs only the offsets
    // reset.
    if (value->kind() != cfValue::Kind::kString) errorText("garbage after end of document");
    // A strings file: the whole input is a dictionary body without braces.
    pos = start = width = 0;
    return parseDictionary(true);
  } catch (textFail& f) {
    // Gives failures one error type, whichever helper raised them.
    return std::unexpected(base::MakeError<plistParseError>("text", f.err));
  } catch (const std::bad_alloc&) {
    return std::unexpected(detail::outOfMemory("text"));
  } catch (const std::length_error&) {
    return std::unexpected(detail::outOfMemory("text"));
  }
}

Node textPlistParser::parsePlistValue() {
  skipWhitespaceAndComments();
  int32_t c = next();
  switch (c) {
    case kEOF:
      // Input that is empty or holds only blanks and comments is thus an empty dictionary, not an
      // error.
      return std::make_shared<cfDictionary>();
    case '"':
      return std::make_shared<cfString>(parseQuotedString());
    case '{':
      return parseDictionary(false);
    case '(':
      return parseArray();
    case '<': {
      // Peeking leaves the character in place, because for hex data it is already the first digit
      // or the closing '>'.
      int32_t d = peek();
      if (d == '*') {
        next();
        format = Format::kGNUStep;
        return parseGNUStepValue();
      }
      if (d == '[') {
        next();
        format = Format::kGNUStep;
        return parseGNUStepBase64();
      }
      return parseHexData();
    }
    default:
      // Unlike the cases above, no opening mark was consumed: this character belongs to the string
      // and has to be read again.
      backup();
      return std::make_shared<cfString>(parseUnquotedString());
  }
}

std::string textPlistParser::parseUnquotedString() {
  ignore();
  scanCharactersNotInSet(gnustepQuotedCharacters);
  // Besides reporting stray characters, this guarantees progress: parseArray skips empty strings,
  // so for "(;" it would otherwise meet the same ';' again and again.
  if (empty()) errorText("invalid unquoted string (found an unquoted character that should be quoted?)");
  return std::string(emit());
}

// Expects the opening quote to be consumed. Copies runs of plain text between escapes: ab\tc"
// gives "ab", then a tab, then "c".
std::string textPlistParser::parseQuotedString() {
  ignore();
  std::string out;
  for (;;) {
    scanUntilAny("\"\\");
    // Taken before next(), so the piece excludes the quote or backslash that ended it.
    std::string_view piece = input.substr(start, pos - start);
    int32_t c = next();
    if (c == kEOF) errorText("unexpected eof in quoted string");
    out += piece;
    if (c == '"') {
      ignore();
      return out;
    }
    parseEscape(out);
    // Moves start past the escape, so the next piece does not repeat its characters.
    ignore();
  }
}

void textPlistParser::parseEscape(std::string& out) {
  int32_t c = next();
  char32_t r;
  switch (c) {
    case 'a': out.push_back('\a'); return;
    case 'b': out.push_back('\b'); return;
    case 'v': out.push_back('\v'); return;
    case 'f': out.push_back('\f'); return;
    case 't': out.push_back('\t'); return;
    case 'r': out.push_back('\r'); return;
    case 'n': out.push_back('\n'); return;
    case '\\': out.push_back('\\'); return;
    case '"': out.push_back('"'); return;
    case 'x':
      r = parseHexDigits(2);
      break;
    case 'u':
    case 'U':
      r = parseHexDigits(4);
      break;
    default:
      if (c >= '0' && c <= '7') {
        // The first digit was already consumed and has to be counted among the three.
        backup();
        r = parseOctalDigits(3);
        break;
      }
      // The backslash is dropped; the character is read again as text.
      if (c != kEOF) backup();
      return;
  }
  base::AppendRune(out, r);  // surrogates become U+FFFD
}

// Takes at most max digits and stops early at another character, which stays unread: \18 is U+0001
// followed by the text 8.
char32_t textPlistParser::parseOctalDigits(int max) {
  char32_t v = 0;
  for (int i = 0; i < max; ++i) {
    int32_t c = next();
    if (c < '0' || c > '7') {
      if (c != kEOF) backup();
      break;
    }
    v = v * 8 + static_cast<char32_t>(c - '0');
  }
  return v;
}

char32_t textPlistParser::parseHexDigits(int max) {
  char32_t v = 0;
  for (int i = 0; i < max; ++i) {
    int32_t c = next();
    if (!IsHexDigit(c)) {
      if (c != kEOF) backup();
      break;
    }
    v = v * 16 + static_cast<char32_t>(HexValue(c));
  }
  return v;
}

// Counts before comparing, so with a limit of 2 the third record fails.
void textPlistParser::record() {
  if (++records_ > maxRecords_ && maxRecords_ > 0) error("more than %d records", maxRecords_);
}

Node textPlistParser::parseDictionary(bool allow_eof) {
  // The limit bounds recursion, and so stack use. depth_ is shared with parseArray, so mixed
  // nesting adds up; it is not restored on failure because a failure ends the parse.
  if (++depth_ > kMaxDepth) error("nesting deeper than %d levels", kMaxDepth);
  auto dict = std::make_shared<cfDictionary>();
  for (;;) {
    skipWhitespaceAndComments();
    int32_t c = next();
    if (c == kEOF) {
      if (allow_eof) break;
      errorText("unexpected eof in dictionary");
    }
    if (c == '}') break;
    std::string key;
    if (c == '"') {
      key = parseQuotedString();
    } else {
      backup();
      key = parseUnquotedString();
    }
    skipWhitespaceAndComments();
    c = next();
    Node value;
    if (c == ';') {
      // A key without a value stands for itself: "a;" means a = "a". The key is copied because it
      // is moved into the dictionary below.
      value = std::make_shared<cfString>(key);
    } else if (c == '=') {
      value = parsePlistValue();
      skipWhitespaceAndComments();
      if (next() != ';') errorText("missing ; in dictionary");
    } else {
      errorText("missing = in dictionary");
    }
    dict->Add(std::move(key), std::move(value));
  }
  --depth_;
  // format is what has been seen so far: a GNUstep value inside this dictionary has already
  // switched it, one later in the document has not.
  Node value = cfDictionary::maybeUID(std::move(dict), format == Format::kOpenStep);
  // The result may no longer be a dictionary; then it is not counted here, but parseArray counts
  // it if it is an item.
  if (value->kind() == cfValue::Kind::kDictionary) record();
  return value;
}

Node textPlistParser::parseArray() {
  if (++depth_ > kMaxDepth) error("nesting deeper than %d levels", kMaxDepth);
  auto arr = std::make_shared<cfArray>();
  for (;;) {
    skipWhitespaceAndComments();
    int32_t c = next();
    if (c == kEOF) errorText("unexpected eof in array");
    if (c == ')') break;
    // Commas are skipped wherever they stand between items, so (a,,b,) holds two.
    if (c == ',') continue;
    backup();
    Node v = parsePlistValue();
    if (v->kind() == cfValue::Kind::kString && static_cast<const cfString&>(*v).text().empty()) continue;
    // A dictionary item was already counted by parseDictionary; counting it here would count it
    // twice.
    if (v->kind() != cfValue::Kind::kDictionary) record();
    arr->values.push_back(std::move(v));
  }
  --depth_;
  return arr;
}

Node textPlistParser::parseHexData() {
  std::string bytes;
  bytes.reserve(256);
  // Holds the first digit of a byte until its partner arrives, -1 when none is waiting. Blanks may
  // even split a pair: <0 1> is the single byte 01.
  int half = -1;
  for (;;) {
    int32_t c = next();
    if (c == kEOF) errorText("unexpected eof in data");
    if (c == '>') {
      if (half >= 0) errorText("uneven number of hex digits in data");
      break;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) continue;
    if (!IsHexDigit(c)) errorText("unexpected hex digit `" + RuneText(c) + "'");
    if (half < 0) {
      half = HexValue(c);
    } else {
      bytes.push_back(static_cast<char>(half * 16 + HexValue(c)));
      half = -1;
    }
  }
  return std::make_shared<cfData>(std::move(bytes));
}

// Starts after "<*". For <*I"-5"> the type is I, the quotes around the value are optional and
// dropped, and "-5" is parsed as signed.
Node textPlistParser::parseGNUStepValue() {
  int32_t type = next();
  if (type == '>' || type == kEOF) errorText("invalid GNUStep extended value");
  if (type != 'I' && type != 'R' && type != 'B' && type != 'D') {
    errorText("unknown GNUStep extended value type `" + RuneText(type) + "'");
  }
  if (peek() == '"') next();
  ignore();
  scanUntil('>');
  if (pos >= input.size()) errorText("unterminated GNUStep extended value");
  if (empty()) errorText("empty GNUStep extended value");
  std::string_view content = emit();
  next();  // the ">"
  if (content.ends_with('"')) content.remove_suffix(1);

  switch (type) {
    case 'I': {
      // Still possible after the earlier check: in <*I""> the content was a lone quote, now
      // removed. Without this, content[0] would read past the view.
      if (content.empty()) errorText("truncated GNUStep extended value");
      if (content[0] == '-') {
        auto v = base::ParseInt(content, 10, 64);
        if (!v) throw textFail{v.error()};
        return cfNumber::Signed(*v);
      }
      // Values without a minus sign use the full unsigned range, so 18446744073709551615 is
      // accepted.
      auto v = base::ParseUint(content, 10, 64);
      if (!v) throw textFail{v.error()};
      return cfNumber::Unsigned(*v);
    }
    case 'R': {
      auto v = ParseFloat(content);
      if (!v) throw textFail{v.error()};
      return std::make_shared<cfReal>(true, *v);
    }
    case 'B':
      if (content.empty()) errorText("truncated GNUStep extended value");
      // Only the first character decides: Y is true, anything else false.
      return std::make_shared<cfBoolean>(content[0] == 'Y');
    // Only D gets here, as other letters were refused above.
    default: {
      auto t = detail::ParseSpacedDate(content);
      if (!t) errorText(t.error().Message());
      return std::make_shared<cfDate>(*t);
    }
  }
}

// Starts after "<["; the '>' must follow the ']' directly.
Node textPlistParser::parseGNUStepBase64() {
  ignore();
  scanUntil(']');
  if (pos >= input.size()) errorText("invalid GNUStep base64 data (expected ']')");
  std::string_view content = emit();
  next();  // the "]"
  if (next() != '>') errorText("invalid GNUStep base64 data (expected '>')");
  std::string clean;
  clean.reserve(content.size());
  // Drops characters outside the base64 alphabet, such as line breaks in wrapped data; '=' is kept
  // as padding.
  for (char c : content) {
    if (int32_t kept = base64Characters.Map(static_cast<unsigned char>(c)); kept >= 0) clean.push_back(static_cast<char>(kept));
  }
  auto bytes = base::Base64Decode(clean);
  if (!bytes) errorText("invalid GNUStep base64 data: " + bytes.error().Message());
  return std::make_shared<cfData>(std::move(*bytes));
}

}  // namespace common::plist
