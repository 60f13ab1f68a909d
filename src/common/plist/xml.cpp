#include "common/plist/xml.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "base/base64.h"
#include "base/format.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "base/xml/xml.h"
#include "common/plist/dates_internal.h"
#include "common/plist/fetch_internal.h"
#include "common/plist/numbers.h"

namespace common::plist {

std::string formatXMLFloat(double v) {
  if (v > std::numeric_limits<double>::max()) return "inf";
  if (-v > std::numeric_limits<double>::max()) return "-inf";
  if (std::isnan(v)) return "nan";
  return FormatShortestFloat(v);
}

// ---- Writer -------------------------------------------------------------------

namespace {

// The document is assembled in pieces of about this size before they go to
// the buffered writer.
constexpr size_t kPieceSize = 32 * 1024;

}  // namespace

xmlPlistGenerator::xmlPlistGenerator(base::io::Writer& dest) {
  auto* buffered = dynamic_cast<BufferedWriter*>(&dest);
  if (buffered != nullptr && buffered->Size() >= 4096) {
    Writer_ = buffered;
  } else {
    owned_ = std::make_unique<BufferedWriter>(dest, 4096);
    Writer_ = owned_.get();
  }
}

std::unique_ptr<xmlPlistGenerator> newXMLPlistGenerator(base::io::Writer& dest) {
  return std::make_unique<xmlPlistGenerator>(dest);
}

void xmlPlistGenerator::flushPiece() {
  written_ += piece_.size();
  if (base::Error err = Writer_->WriteString(piece_)) throw encodeAbort{err};
  piece_.clear();
}

void xmlPlistGenerator::put(std::string_view s) {
  piece_.append(s);
  if (piece_.size() >= kPieceSize) flushPiece();
}

base::Error xmlPlistGenerator::generateDocument(const Node& root) {
  return detail::writeGuarded([&] {
    piece_.reserve(kPieceSize + 256);
    put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    put("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n");
    openTag("plist version=\"1.0\"");
    if (root) writePlistValue(root.get(), root.use_count() > 1);
    closeTag("plist");
    flushPiece();
    if (base::Error err = Writer_->Flush()) throw encodeAbort{err};
  });
}

void xmlPlistGenerator::writeIndent(int delta) {
  if (indent_.empty()) return;
  if (delta < 0) --depth;
  if (putNewline) {
    piece_.push_back('\n');
  } else {
    putNewline = true;
  }
  for (int i = 0; i < depth; ++i) piece_.append(indent_);
  if (delta > 0) ++depth;
}

void xmlPlistGenerator::openTag(std::string_view name) {
  writeIndent(1);
  piece_.push_back('<');
  piece_.append(name);
  put(">");
}

void xmlPlistGenerator::closeTag(std::string_view name) {
  writeIndent(-1);
  piece_.append("</");
  piece_.append(name);
  put(">");
}

// Text is escaped as XML records are: " ' & < > tab, newline and carriage
// return as references; characters XML cannot hold as U+FFFD. Texts that
// hold none of these (numbers, dates, base64) are written as they are.
void xmlPlistGenerator::element(std::string_view name, std::string_view text, bool plain) {
  writeIndent(0);
  piece_.push_back('<');
  piece_.append(name);
  if (text.empty()) {
    put("/>");
    return;
  }
  piece_.push_back('>');
  if (plain) {
    piece_.append(text);
  } else {
    base::xml::AppendEscaped(piece_, text);
  }
  piece_.append("</");
  piece_.append(name);
  put(">");
}

void xmlPlistGenerator::writePlistValue(const cfValue* node, bool held_elsewhere) {
  if (node == nullptr) return;
  if (guard_.enter(node, held_elsewhere, written())) {
    writeValue(node);
    guard_.leave(written());
    return;
  }
  guard_.check(written());
  writeValue(node);
}

void xmlPlistGenerator::writeValue(const cfValue* node) {
  char digits[24];
  switch (node->kind()) {
    case cfValue::Kind::kString:
      element("string", static_cast<const cfString*>(node)->text());
      break;
    case cfValue::Kind::kNumber: {
      auto* n = static_cast<const cfNumber*>(node);
      auto r = n->signed_ ? std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(n->value))
                          : std::to_chars(digits, digits + sizeof digits, n->value);
      element("integer", std::string_view(digits, static_cast<size_t>(r.ptr - digits)), true);
      break;
    }
    case cfValue::Kind::kReal:
      element("real", formatXMLFloat(static_cast<const cfReal*>(node)->value), true);
      break;
    case cfValue::Kind::kBoolean:
      element(static_cast<const cfBoolean*>(node)->value ? "true" : "false", "");
      break;
    case cfValue::Kind::kData:
      text_.clear();
      base::AppendBase64(text_, static_cast<const cfData*>(node)->bytes());
      element("data", text_, true);
      break;
    case cfValue::Kind::kDate: {
      if (const auto* d = static_cast<const cfDate*>(node); d->unreadable) throw encodeAbort{d->unreadable};
      const base::Time& at = static_cast<const cfDate*>(node)->value;
      base::Result<std::string> text = exactDates_ ? detail::FormatExact(at) : detail::FormatUTC(at, true);
      if (!text) throw encodeAbort{text.error()};
      element("date", *text, true);
      break;
    }
    case cfValue::Kind::kDictionary:
      // Writers sort dictionaries in place; the tree is the writer's for the write.
      writeDictionary(const_cast<cfDictionary&>(static_cast<const cfDictionary&>(*node)));
      break;
    case cfValue::Kind::kArray:
      writeArray(static_cast<const cfArray&>(*node));
      break;
    case cfValue::Kind::kUID:
      writeDictionary(*static_cast<const cfUID*>(node)->toDict());
      break;
  }
}

void xmlPlistGenerator::writeDictionary(cfDictionary& dict) {
  dict.sort();
  detail::fetchAhead(dict.values);
  openTag("dict");
  for (size_t i = 0; i < dict.keys.size(); ++i) {
    const auto& key = dict.keys[i].node();
    if (key && guard_.enter(key.get(), key.use_count() > 1, written())) {
      element("key", key->text());
      guard_.leave(written());
    } else {
      element("key", dict.keys[i].text());
    }
    const Node& v = dict.values[i];
    writePlistValue(v.get(), v.use_count() > 1);
  }
  closeTag("dict");
}

void xmlPlistGenerator::writeArray(const cfArray& arr) {
  detail::fetchAhead(arr.values);
  openTag("array");
  for (const Node& v : arr.values) writePlistValue(v.get(), v.use_count() > 1);
  closeTag("array");
}

// ---- Tokenizer ----------------------------------------------------------------

namespace {

// Ends a parse; parseDocument turns it into the caller's error.
struct xmlFail {
  base::Error err;
  bool invalid;  // not an XML property list at all
};

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool InCharacterRange(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

}  // namespace

// A streaming XML 1.0 tokenizer: UTF-8 only, well-formedness of tags, the
// five predefined entities and character references, CDATA, comments,
// processing instructions; the document type declaration is passed over.
class xmlPlistParser::Tokenizer {
 public:
  explicit Tokenizer(base::io::Reader& r) : r_(r), buf_(8192, '\0') {}

  // The number of elements open after the last token: a start tag counts
  // until its end tag has been handed out.
  size_t Depth() const { return starts_.size(); }
  // Whether a declaration, processing instruction, comment or document type
  // ("<?" or "<!") has begun.
  bool SawMarkup() const { return markup_; }
  // The line the reading has reached (1 for the first).
  int Line() const { return line_; }

  // The next token, or base::io::ErrEOF at the end of input outside every element.
  base::Error Next(Token& t) {
    try {
      NextToken(t);
      return {};
    } catch (xmlFail& f) {
      return f.err;
    }
  }

 private:
  [[noreturn]] void Syntax(std::string_view msg) {
    throw xmlFail{base::New(base::Sprintf("XML syntax error on line %d: %s", line_, msg)), false};
  }

  bool Fill() {
    if (eof_) return false;
    base::io::IOResult res = r_.Read(std::span<char>(buf_.data(), buf_.size()));
    pos_ = 0;
    len_ = res.n;
    if (res.err) {
      eof_ = true;
      if (res.err != base::io::ErrEOF) read_err_ = res.err;
    }
    return len_ > 0;
  }

  // The next byte, or -1 at the end of the input.
  int Get() {
    if (pos_ == len_ && !Fill()) {
      if (read_err_) throw xmlFail{read_err_, false};
      return -1;
    }
    int c = static_cast<unsigned char>(buf_[pos_++]);
    if (c == '\n') ++line_;
    return c;
  }
  // Puts back the byte just read.
  void Unget(int c) {
    --pos_;
    if (c == '\n') --line_;
  }
  int MustGet() {
    int c = Get();
    if (c < 0) Syntax("unexpected EOF");
    return c;
  }
  void SkipSpace() {
    for (;;) {
      while (pos_ < len_ && IsSpace(static_cast<unsigned char>(buf_[pos_]))) {
        if (buf_[pos_] == '\n') ++line_;
        ++pos_;
      }
      if (pos_ < len_) return;
      int c = Get();
      if (c < 0) return;
      if (!IsSpace(c)) {
        Unget(c);
        return;
      }
    }
  }

  // What a byte of character data asks of the text span scan: nothing, a
  // line count, a check of the finished text (control characters and
  // everything beyond ASCII), or the end of the span (markup, references,
  // carriage returns read as newlines, the ">" of a stray "]]>").
  enum TextByte : unsigned char { kPlain, kNewline, kCheck, kStop };
  static constexpr std::array<TextByte, 256> kTextByte = [] {
    std::array<TextByte, 256> k{};
    for (int c = 0; c < 256; ++c) k[c] = c < 0x20 || c >= 0x80 ? kCheck : kPlain;
    k['\t'] = kPlain;
    k['\n'] = kNewline;
    for (unsigned char c : {'<', '&', '\r', '>'}) k[c] = kStop;
    return k;
  }();

  static constexpr std::array<bool, 256> kNameByte = [] {
    std::array<bool, 256> ok{};
    for (int c = 0; c < 256; ++c) {
      ok[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
              c == '.' || c == '-' || c >= 0x80;
    }
    return ok;
  }();
  static bool NameByte(int c) { return c >= 0 && kNameByte[c]; }

  // Appends a name to name.
  void ReadName(std::string& name) {
    int c = MustGet();
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80)) {
      Syntax("invalid XML name");
    }
    name.push_back(static_cast<char>(c));
    for (;;) {
      // The rest of the name as far as the buffer holds it, in one piece.
      size_t end = pos_;
      while (end < len_ && NameByte(static_cast<unsigned char>(buf_[end]))) ++end;
      name.append(buf_.data() + pos_, end - pos_);
      pos_ = end;
      if (pos_ < len_) return;
      c = MustGet();
      if (!NameByte(c)) {
        Unget(c);
        return;
      }
      name.push_back(static_cast<char>(c));
    }
  }

  // Decodes an entity or character reference after "&" into out.
  void Entity(std::string& out) {
    std::string ent;
    int c;
    while ((c = MustGet()) != ';') {
      if (ent.size() > 16 || IsSpace(c) || c == '<' || c == '&') Syntax("invalid character entity &" + ent + " (no semicolon)");
      ent.push_back(static_cast<char>(c));
    }
    if (ent == "lt") {
      out.push_back('<');
    } else if (ent == "gt") {
      out.push_back('>');
    } else if (ent == "amp") {
      out.push_back('&');
    } else if (ent == "apos") {
      out.push_back('\'');
    } else if (ent == "quot") {
      out.push_back('"');
    } else if (ent.size() > 1 && ent[0] == '#') {
      bool hex = ent[1] == 'x';
      auto v = base::ParseUint(std::string_view(ent).substr(hex ? 2 : 1), hex ? 16 : 10, 64);
      if (!v || *v > 0x10FFFF || !InCharacterRange(static_cast<char32_t>(*v))) {
        Syntax("invalid character entity &" + ent + ";");
      }
      base::AppendRune(out, static_cast<char32_t>(*v));
    } else {
      Syntax("invalid character entity &" + ent + ";");
    }
  }

  // Checks that text is UTF-8 of characters XML allows.
  void CheckText(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c < 0x80) {
        ++i;
        continue;
      }
      auto [r, w] = base::DecodeRune(s.substr(i));
      if (r == base::kRuneError && w == 1) Syntax("invalid UTF-8");
      if (!InCharacterRange(r)) Syntax(base::Sprintf("illegal character code %U", static_cast<int32_t>(r)));
      i += w;
    }
  }

  // Character data up to the next "<" (not consumed).
  void Text(std::string& out) {
    out.clear();
    // Whether out may hold bytes that XML does not allow; entities and
    // newlines made of carriage returns are always allowed.
    bool check = false;
    int c;
    for (;;) {
      // Plain bytes go over a span of the buffer at a time; the bytes that
      // need a look of their own end the span.
      size_t end = pos_;
      int lines = 0;
      TextByte k;
      while (end < len_ && (k = kTextByte[static_cast<unsigned char>(buf_[end])]) != kStop) {
        lines += k == kNewline;
        check |= k == kCheck;
        ++end;
      }
      out.append(buf_.data() + pos_, end - pos_);
      line_ += lines;
      pos_ = end;
      if ((c = Get()) < 0 || c == '<') break;
      if (c == '&') {
        Entity(out);
        continue;
      }
      if (c == '\r') {
        out.push_back('\n');
        int d = Get();
        if (d >= 0 && d != '\n') Unget(d);
        continue;
      }
      if (c == '>' && out.size() >= 2 && out[out.size() - 1] == ']' && out[out.size() - 2] == ']') {
        Syntax("unescaped ]]> not in CDATA section");
      }
      check |= kTextByte[c] == kCheck;
      out.push_back(static_cast<char>(c));
    }
    if (c >= 0) Unget(c);
    if (check) CheckText(out);
  }

  // Reads up to and including the terminator.
  void Until(std::string_view term, std::string* out) {
    char tail[4] = {0, 0, 0, 0};  // the last bytes read, newest last
    const size_t n = term.size();
    for (;;) {
      int c = MustGet();
      if (out) {
        if (c == '\r') {
          int d = Get();
          if (d >= 0 && d != '\n') Unget(d);
          c = '\n';
        }
        out->push_back(static_cast<char>(c));
      }
      std::memmove(tail, tail + 1, 3);
      tail[3] = static_cast<char>(c);
      if (std::string_view(tail + 4 - n, n) == term) break;
    }
    if (out) out->resize(out->size() - n);
  }

  void Expect(std::string_view lit) {
    for (char ch : lit) {
      if (MustGet() != static_cast<unsigned char>(ch)) Syntax("invalid sequence after <!");
    }
  }

  // An attribute value or a pseudo-attribute of the XML declaration.
  void Quoted(std::string& out) {
    int q = MustGet();
    if (q != '"' && q != '\'') Syntax("unquoted or missing attribute value in element");
    out.clear();
    int c;
    while ((c = MustGet()) != q) {
      if (c == '<') Syntax("unescaped < inside quoted string");
      if (c == '&') {
        Entity(out);
        continue;
      }
      out.push_back(static_cast<char>(c == '\r' || c == '\n' || c == '\t' ? ' ' : c));
    }
    CheckText(out);
  }

  static std::string_view Local(std::string_view name) {
    // Names are short: a plain loop beats a library search here.
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] == ':') return name.substr(i + 1);
    }
    return name;
  }

  // The full name of the innermost open element.
  std::string_view Open() const { return std::string_view(open_).substr(starts_.back()); }
  void Close() {
    open_.resize(starts_.back());
    starts_.pop_back();
  }

  void XMLDeclaration(std::string_view content) {
    auto pseudo = [&](std::string_view key) -> std::string {
      size_t at = content.find(key);
      if (at == std::string_view::npos) return {};
      size_t i = at + key.size();
      while (i < content.size() && IsSpace(content[i])) ++i;
      if (i >= content.size() || content[i] != '=') return {};
      ++i;
      while (i < content.size() && IsSpace(content[i])) ++i;
      if (i >= content.size() || (content[i] != '"' && content[i] != '\'')) return {};
      size_t end = content.find(content[i], i + 1);
      if (end == std::string_view::npos) return {};
      return std::string(content.substr(i + 1, end - i - 1));
    };
    std::string ver = pseudo("version");
    if (!ver.empty() && ver != "1.0") Syntax("unsupported version \"" + ver + "\"; only version 1.0 is supported");
    std::string enc = pseudo("encoding");
    if (!enc.empty() && !base::EqualFoldASCII(enc, "utf-8")) Syntax("unsupported encoding \"" + enc + "\"");
  }

  // Passes over a declaration such as the document type, internal subset
  // included; nothing it names is fetched.
  void Directive() {
    int depth = 0;   // nested "<...>" of an internal subset
    int bracket = 0; // "[ ... ]"
    int quote = 0;
    for (;;) {
      int c = MustGet();
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      switch (c) {
        case '"':
        case '\'':
          quote = c;
          break;
        case '[':
          ++bracket;
          break;
        case ']':
          if (bracket > 0) --bracket;
          break;
        case '<': {
          int d = MustGet();
          if (d == '!') {
            int e = MustGet();
            if (e == '-') {
              Expect("-");
              Until("-->", nullptr);
              break;
            }
            Unget(e);
          } else {
            Unget(d);
          }
          ++depth;
          break;
        }
        case '>':
          if (depth > 0) {
            --depth;
          } else if (bracket == 0) {
            return;
          }
          break;
        default:
          break;
      }
    }
  }

  void NextToken(Token& t) {
    t.name = {};
    if (pending_end_) {
      pending_end_ = false;
      t.kind = Token::kEnd;
      Close();
      return;
    }
    int c = Get();
    if (c < 0) {
      if (!starts_.empty()) Syntax("unexpected EOF");
      throw xmlFail{base::io::ErrEOF, false};
    }
    if (c != '<') {
      Unget(c);
      t.kind = Token::kText;
      Text(t.text);
      return;
    }
    c = MustGet();
    if (c == '/') {
      // Most end tags close the innermost element with no blank before
      // their ">": such a tag is matched where it lies in the buffer.
      if (!starts_.empty()) {
        std::string_view open = Open();
        if (len_ - pos_ > open.size() && buf_[pos_ + open.size()] == '>' &&
            std::memcmp(buf_.data() + pos_, open.data(), open.size()) == 0) {
          pos_ += open.size() + 1;
          t.kind = Token::kEnd;
          Close();
          return;
        }
      }
      scratch_.clear();
      ReadName(scratch_);
      SkipSpace();
      if (MustGet() != '>') Syntax("invalid characters between </" + scratch_ + " and >");
      if (starts_.empty()) Syntax("unexpected end element </" + scratch_ + ">");
      if (Open() != scratch_) Syntax("element <" + std::string(Open()) + "> closed by </" + scratch_ + ">");
      t.kind = Token::kEnd;
      Close();
      return;
    }
    if (c == '?' || c == '!') markup_ = true;
    if (c == '?') {
      scratch_.clear();
      ReadName(scratch_);
      std::string content;
      Until("?>", &content);
      if (scratch_ == "xml") XMLDeclaration(content);
      t.kind = Token::kOther;
      return;
    }
    if (c == '!') {
      int d = MustGet();
      if (d == '-') {
        Expect("-");
        Until("-->", nullptr);
        t.kind = Token::kOther;
        return;
      }
      if (d == '[') {
        Expect("CDATA[");
        t.kind = Token::kText;
        t.text.clear();
        Until("]]>", &t.text);
        CheckText(t.text);
        return;
      }
      Unget(d);
      Directive();
      t.kind = Token::kOther;
      return;
    }
    // A start tag; attributes are read and checked, not kept.
    Unget(c);
    const size_t start = open_.size();
    ReadName(open_);
    for (;;) {
      SkipSpace();
      c = MustGet();
      if (c == '/') {
        if (MustGet() != '>') Syntax("expected /> in element");
        pending_end_ = true;
        break;
      }
      if (c == '>') break;
      Unget(c);
      scratch_.clear();
      ReadName(scratch_);
      SkipSpace();
      if (MustGet() != '=') Syntax("attribute name without = in element");
      SkipSpace();
      Quoted(attr_);
    }
    t.kind = Token::kStart;
    starts_.push_back(start);
    t.name = Local(Open());
  }

  base::io::Reader& r_;
  std::string buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  base::Error read_err_;
  int line_ = 1;
  bool pending_end_ = false;
  bool markup_ = false;
  // The names of the open elements, one after another, and where each starts.
  std::string open_;
  std::vector<size_t> starts_;
  std::string scratch_, attr_;
};

// ---- Reader -------------------------------------------------------------------

// Memory for the nodes of one document: handed out from growing blocks and
// given back all at once, when the reader and every node made from it are
// gone. A document is mostly small nodes, and taking each from the heap and
// giving each back costs more than reading it. A node kept after the rest of
// its tree is dropped keeps the blocks of its whole document.
class detail::nodeArena {
 public:
  // The arena is held once by its maker, and once by every node in it.
  void* allocate(size_t n) {
    n = (n + kAlign - 1) & ~(kAlign - 1);
    if (n > left_) grow(n);
    void* p = next_;
    next_ += n;
    left_ -= n;
    holders_.fetch_add(1, std::memory_order_relaxed);
    return p;
  }
  // Nodes may go on any thread.
  void release() {
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  static constexpr size_t kAlign = alignof(std::max_align_t);
  static constexpr size_t kMaxBlock = 64 * 1024;

  void grow(size_t n) {
    const size_t size = std::max(n, block_);
    blocks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[size]));
    next_ = blocks_.back().get();
    left_ = size;
    block_ = std::min(block_ * 2, kMaxBlock);
  }

  std::atomic<size_t> holders_{1};
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  size_t left_ = 0;
  size_t block_ = 1024;  // the size of the next block
};

namespace {

template <typename T>
struct arenaAllocator {
  using value_type = T;
  using Arena = detail::nodeArena;
  explicit arenaAllocator(Arena* a) : arena(a) {}
  template <typename U>
  arenaAllocator(const arenaAllocator<U>& o) : arena(o.arena) {}  // NOLINT: implicit
  T* allocate(size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T))); }
  void deallocate(T*, size_t) { arena->release(); }
  template <typename U>
  bool operator==(const arenaAllocator<U>& o) const { return arena == o.arena; }

  Arena* arena;
};

}  // namespace

template <typename T, typename... Args>
std::shared_ptr<T> xmlPlistParser::make(Args&&... args) {
  return std::allocate_shared<T>(arenaAllocator<T>(arena_), std::forward<Args>(args)...);
}

xmlPlistParser::xmlPlistParser(base::io::Reader& src) : xmlDecoder(std::make_unique<Tokenizer>(src)) {}
xmlPlistParser::~xmlPlistParser() = default;

std::unique_ptr<xmlPlistParser> newXMLPlistParser(base::io::Reader& src) { return std::make_unique<xmlPlistParser>(src); }

bool xmlPlistParser::startsAsXML() const { return xmlDecoder->SawMarkup(); }

namespace {

[[noreturn]] void ParseFail(base::Error err) { throw xmlFail{std::move(err), false}; }

enum class Element { kPlist, kString, kInteger, kReal, kTrue, kFalse, kDate, kData, kDict, kArray, kUnknown };

Element Classify(std::string_view name) {
  switch (name.size()) {
    case 4:
      if (name == "dict") return Element::kDict;
      if (name == "real") return Element::kReal;
      if (name == "true") return Element::kTrue;
      if (name == "date") return Element::kDate;
      if (name == "data") return Element::kData;
      break;
    case 5:
      if (name == "array") return Element::kArray;
      if (name == "false") return Element::kFalse;
      if (name == "plist") return Element::kPlist;
      break;
    case 6:
      if (name == "string") return Element::kString;
      break;
    case 7:
      if (name == "integer") return Element::kInteger;
      break;
  }
  return Element::kUnknown;
}

struct Integer {
  bool is_signed;
  uint64_t value;
};

Integer ParseInteger(std::string_view s) {
  if (s.empty()) ParseFail(base::New("invalid empty <integer/>"));
  const bool negative = s[0] == '-';
  // Up to 18 decimal digits, as writers write integers, fit either sign.
  std::string_view digits = s.substr(negative ? 1 : 0);
  if (!digits.empty() && digits.size() <= 18 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint64_t v = 0;
    for (char c : digits) v = v * 10 + static_cast<uint64_t>(c - '0');
    if (negative) return {true, static_cast<uint64_t>(-static_cast<int64_t>(v))};
    return {false, v};
  }
  if (negative) {
    std::string_view r = digits;
    bool hex = r.size() > 1 && r[0] == '0' && (r[1] == 'x' || r[1] == 'X');
    auto v = base::ParseInt("-" + std::string(hex ? r.substr(2) : r), hex ? 16 : 10, 64);
    if (!v) ParseFail(v.error());
    return {true, static_cast<uint64_t>(*v)};
  }
  std::string_view r = s;
  bool hex = r.size() > 1 && r[0] == '0' && (r[1] == 'x' || r[1] == 'X');
  auto v = base::ParseUint(hex ? r.substr(2) : r, hex ? 16 : 10, 64);
  if (!v) ParseFail(v.error());
  return {false, *v};
}

// Moves the entries from first on out of a collection's stack.
template <typename T>
std::vector<T> TakeFrom(std::vector<T>& stack, size_t first) {
  std::vector<T> out(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(first)),
                     std::make_move_iterator(stack.end()));
  stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  return out;
}

}  // namespace

base::Result<Node> xmlPlistParser::parseDocument() {
  // The reader's hold on the arena ends with the call; the nodes hold it on.
  struct Hold {
    detail::nodeArena*& arena;
    ~Hold() {
      if (arena != nullptr) arena->release();
      arena = nullptr;
    }
  } hold{arena_};
  try {
    arena_ = new detail::nodeArena;
    for (;;) {
      if (base::Error err = xmlDecoder->Next(tok_)) {
        return std::unexpected(base::MakeError<invalidPlistError>("XML", err));
      }
      if (tok_.kind == Token::kStart) break;
    }
    return parseXMLElement(0);
  } catch (xmlFail& f) {
    if (f.invalid) return std::unexpected(base::MakeError<invalidPlistError>("XML", f.err));
    return std::unexpected(base::MakeError<plistParseError>("XML", f.err, xmlDecoder->Line()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(detail::outOfMemory("XML"));
  } catch (const std::length_error&) {
    return std::unexpected(detail::outOfMemory("XML"));
  }
}

void xmlPlistParser::record() {
  if (++records_ > maxRecords_ && maxRecords_ > 0) {
    ParseFail(base::Errorf("more than %d records", maxRecords_));
  }
}

void xmlPlistParser::next() {
  if (base::Error err = xmlDecoder->Next(tok_)) ParseFail(err);
}

// The text directly inside the element just started, up to its end tag;
// child elements are passed over.
void xmlPlistParser::readText(std::string& out) {
  out.clear();
  int skip = 0;
  for (;;) {
    next();
    if (tok_.kind == Token::kText) {
      if (skip == 0) {
        // The first piece changes buffers with the token instead of copying.
        if (out.empty()) {
          out.swap(tok_.text);
        } else {
          out += tok_.text;
        }
      }
    } else if (tok_.kind == Token::kStart) {
      ++skip;
    } else if (tok_.kind == Token::kEnd) {
      if (skip == 0) return;
      --skip;
    }
  }
}

Node xmlPlistParser::parseXMLElement(int depth) {
  const Element element = Classify(tok_.name);
  if (element == Element::kUnknown) {
    throw xmlFail{base::New("encountered unknown element " + std::string(tok_.name)), ntags == 0};
  }
  ++ntags;
  auto nested = [&] {
    if (depth >= kMaxDepth) ParseFail(base::New(base::Sprintf("elements nested too deeply (more than %d levels)", kMaxDepth)));
  };

  switch (element) {
    case Element::kPlist:
      // The document element is no nesting level of the value, so that the
      // readers of every form take the same depth; "plist" elements inside
      // one another are bounded on their own.
      if (++wrappers_ > kMaxDepth) ParseFail(base::New(base::Sprintf("elements nested too deeply (more than %d levels)", kMaxDepth)));
      for (;;) {
        next();
        if (tok_.kind == Token::kEnd) {
          --wrappers_;
          return nullptr;
        }
        if (tok_.kind == Token::kStart) {
          Node value = parseXMLElement(depth);
          --wrappers_;
          return value;
        }
      }
    case Element::kString: {
      std::string s;
      readText(s);
      return make<cfString>(std::move(s));
    }
    case Element::kInteger: {
      readText(text_);
      const Integer n = ParseInteger(text_);
      return make<cfNumber>(n.is_signed, n.value);
    }
    case Element::kReal: {
      readText(text_);
      auto v = ParseFloat(text_);
      if (!v) ParseFail(v.error());
      return make<cfReal>(true, *v);
    }
    case Element::kTrue:
    case Element::kFalse:
      readText(text_);
      return make<cfBoolean>(element == Element::kTrue);
    case Element::kDate: {
      readText(text_);
      auto t = detail::ParseRFC3339(text_);
      if (!t) ParseFail(t.error());
      return make<cfDate>(*t);
    }
    case Element::kData: {
      readText(text_);
      std::erase_if(text_, [](char c) { return c == '\t' || c == '\n' || c == ' ' || c == '\r'; });
      auto bytes = base::Base64Decode(text_);
      if (!bytes) ParseFail(bytes.error());
      return make<cfData>(std::move(*bytes));
    }
    case Element::kDict: {
      nested();
      // A collection ends at its own end tag. Children are the elements
      // directly inside it; what lies deeper is the rest of a nested "plist"
      // element, whose value is its first child alone.
      const size_t own = xmlDecoder->Depth();
      const size_t first_key = keys_.size(), first_value = values_.size();
      std::string key;
      bool have_key = false;
      for (;;) {
        next();
        if (tok_.kind == Token::kEnd && xmlDecoder->Depth() < own) break;
        if (tok_.kind != Token::kStart || xmlDecoder->Depth() != own + 1) continue;
        if (tok_.name == "key") {
          readText(key);
          have_key = true;
          continue;
        }
        if (!have_key) ParseFail(base::New("missing key in dictionary"));
        // An empty "plist" element stands for no value: the entry is left out,
        // as every writer needs a value for every key.
        if (Node value = parseXMLElement(depth + 1)) {
          keys_.emplace_back(std::move(key));
          values_.push_back(std::move(value));
        }
        have_key = false;
      }
      if (have_key) ParseFail(base::New("missing value in dictionary"));
      auto dict = make<cfDictionary>(TakeFrom(keys_, first_key), TakeFrom(values_, first_value));
      Node value = cfDictionary::maybeUID(std::move(dict), false);
      if (value->kind() == cfValue::Kind::kDictionary) record();
      return value;
    }
    case Element::kArray: {
      nested();
      const size_t own = xmlDecoder->Depth();
      const size_t first = values_.size();
      for (;;) {
        next();
        if (tok_.kind == Token::kEnd && xmlDecoder->Depth() < own) break;
        if (tok_.kind != Token::kStart || xmlDecoder->Depth() != own + 1) continue;
        if (Node value = parseXMLElement(depth + 1)) {
          if (value->kind() != cfValue::Kind::kDictionary) record();
          values_.push_back(std::move(value));
        }
      }
      return make<cfArray>(TakeFrom(values_, first));
    }
    case Element::kUnknown:
      break;
  }
  return nullptr;  // not reached
}

}  // namespace common::plist
