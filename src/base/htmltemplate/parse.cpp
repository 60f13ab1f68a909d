// Parsing, and the check of where each action stands in the HTML.
#include <cctype>
#include <optional>

#include "base/format.h"
#include "base/htmltemplate/tree_internal.h"
#include "base/strconv.h"
#include "base/strings.h"

namespace base::htmltemplate {

using detail::Command;
using detail::Node;
using detail::Operand;
using detail::Pipeline;

namespace {

// Bounds two things separately: blocks open at once, and parentheses within one action. The 100th
// level passes and the 101st fails.
constexpr int kMaxDepth = 100;

// ------------------------------------------------------------ HTML context

// Where the text written so far leaves the HTML.
enum class State {
  kText,           // element text
  kLessThan,       // text that ends in "<": what follows decides
  kRCDATA,         // text of textarea or title: text, up to its end tag
  kRawText,        // script, style and the like: no markup, up to the end tag
  kComment,        // <!-- ... -->
  kBogusComment,   // <! ... > or <? ... >
  kTagName,        // <name
  kEndTag,         // </name ... >
  kTag,            // between a tag's attributes
  kAttrName,       // an attribute's name
  kAfterAttrName,  // blanks after a name: "=" may follow
  kBeforeValue,    // after "="
  kValueDQ,        // "value"
  kValueSQ,        // 'value'
  kValueUnquoted,  // value
};

// Two contexts are equal only if tag and partial agree too, so branches that end in different
// elements' tags count as different even when both stand between attributes.
struct Context {
  State state = State::kText;
  // Kept through the attributes, because it is the ">" of the tag that decides, by this name, how
  // the content is read. Lower case, as the comparisons expect.
  std::string tag;  // the tag being read, or the element whose end tag ends RCDATA or raw text
  // RCDATA or raw text that ends in the beginning of its end tag.
  bool partial = false;
  bool operator==(const Context&) const = default;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The state after a tag's ">".
Context afterTag(const Context& c, bool end_tag) {
  // After an end tag the content is plain element text again, whatever the element was.
  if (end_tag) return {};
  // Parsers take the content of these as text without markup and without character references, so
  // escaping would not work there. That includes noscript, which is read so when scripting is on.
  static constexpr std::string_view kRaw[] = {"script", "style", "xmp", "iframe", "noembed", "noframes", "noscript"};
  for (std::string_view raw : kRaw) {
    if (c.tag == raw) return {State::kRawText, c.tag};
  }
  if (c.tag == "textarea" || c.tag == "title") return {State::kRCDATA, c.tag};
  // Nothing ends a plaintext element: advance skips the search for an end tag under this name.
  if (c.tag == "plaintext") return {State::kRawText, "plaintext"};
  return {};
}

// Whether text at i begins the end tag of the element name.
bool endTagAt(std::string_view text, size_t i, std::string_view name) {
  // The name must come in lower case, since only the text is lowered: "</TextArea>" matches
  // "textarea".
  if (text.substr(i, 2) != "</" || text.size() < i + 2 + name.size()) return false;
  if (base::ToLowerASCII(text.substr(i + 2, name.size())) != name) return false;
  size_t after = i + 2 + name.size();
  // The name has to stop here: "</textareas>" does not end a textarea. The end of the text counts
  // as a stop as well.
  return after == text.size() || isBlank(text[after]) || text[after] == '/' || text[after] == '>';
}

// A state machine over one piece of template text. Run feeds it each text in turn, so the context
// returned for one text is where the next one starts. A case that consumes several characters
// leaves i on the last of them, and the loop's increment goes on from there.
Context advance(Context c, std::string_view text) {
  if (text.empty()) return c;
  if (c.state == State::kLessThan) {
    // Read the "<" again with what follows it.
    return advance({}, "<" + std::string(text));
  }
  c.partial = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    switch (c.state) {
      case State::kLessThan:
        break;  // not reached: only the end of a text leaves it
      case State::kText:
        if (ch != '<') break;
        // Too little text to tell a tag from a comment or a mere "<". The state left behind is
        // neither printable nor controllable, so "<{{.Text}}>" fails as standing in a tag name.
        if (i + 1 == text.size() || text.substr(i) == "</" || text.substr(i) == "<!" || text.substr(i) == "<!-" ) {
          c = {State::kLessThan, ""};
          return c;
        }
        if (text.substr(i, 4) == "<!--") {
          c = {State::kComment, ""};
          i += 3;
        } else if (i + 1 < text.size() && isAlpha(text[i + 1])) {
          // i stays on the "<", so the next round adds the first letter to the name; for an end
          // tag the slash is skipped as well.
          c = {State::kTagName, ""};
        } else if (i + 2 < text.size() && text[i + 1] == '/' && isAlpha(text[i + 2])) {
          c = {State::kEndTag, ""};
          ++i;
        } else if (i + 1 < text.size() && (text[i + 1] == '!' || text[i + 1] == '?' || text[i + 1] == '/')) {
          // A doctype lands here too, as does "</" before a character that is no letter; all of
          // them run to the next ">". Any other "<", as in "a < b", is ordinary text.
          c = {State::kBogusComment, ""};
        }
        break;
      case State::kRCDATA:
      case State::kRawText:
        if (c.tag == "plaintext" || ch != '<') break;
        if (endTagAt(text, i, c.tag)) {
          // Moves to the last letter of the name: for "</textarea" at 0 that is 1 + 8 = 9, and the
          // next character read is the one after it.
          i += 1 + c.tag.size();
          c = {State::kEndTag, ""};
        } else if (std::string_view rest = text.substr(i);
                   rest.size() < 2 + c.tag.size() &&
                   ("</" + c.tag).starts_with(base::ToLowerASCII(rest))) {
          // The text stops within a possible end tag: "</text" has 6 characters, fewer than the 10
          // of "</textarea", and begins it. A value printed here could complete or change the tag,
          // so printable refuses it.
          c.partial = true;
          return c;
        }
        break;
      case State::kComment:
        if (text.substr(i, 3) == "-->") {
          c = {};
          i += 2;
        }
        break;
      case State::kBogusComment:
        if (ch == '>') c = {};
        break;
      case State::kTagName:
        if (isBlank(ch) || ch == '/') {
          c.state = State::kTag;
        } else if (ch == '>') {
          c = afterTag(c, false);
        } else {
          // The cast keeps bytes above 127 from reaching tolower as negative numbers, for which it
          // is undefined.
          c.tag += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        break;
      case State::kEndTag:
        if (ch == '>') c = {};
        break;
      case State::kTag:
        if (ch == '>') {
          // A "/" just before ">" changes nothing, so "<textarea/>" opens a text area as
          // "<textarea>" does.
          c = afterTag(c, false);
        } else if (!isBlank(ch) && ch != '/') {
          c.state = State::kAttrName;
        }
        break;
      case State::kAttrName:
      case State::kAfterAttrName:
        if (ch == '=') {
          c.state = State::kBeforeValue;
        } else if (ch == '>') {
          c = afterTag(c, false);
        } else if (ch == '/') {
          c.state = State::kTag;
        } else if (isBlank(ch)) {
          c.state = State::kAfterAttrName;
        } else {
          c.state = State::kAttrName;
        }
        break;
      case State::kBeforeValue:
        if (ch == '"') {
          c.state = State::kValueDQ;
        } else if (ch == '\'') {
          c.state = State::kValueSQ;
        } else if (ch == '>') {
          // An attribute with "=" but no value: the tag ends here all the same.
          c = afterTag(c, false);
        } else if (!isBlank(ch)) {
          c.state = State::kValueUnquoted;
        }
        break;
      case State::kValueDQ:
        if (ch == '"') c.state = State::kTag;
        break;
      case State::kValueSQ:
        if (ch == '\'') c.state = State::kTag;
        break;
      case State::kValueUnquoted:
        if (isBlank(ch)) {
          c.state = State::kTag;
        } else if (ch == '>') {
          c = afterTag(c, false);
        }
        break;
    }
  }
  return c;
}

// Where a value may be printed: it is escaped there.
bool printable(const Context& c) {
  // Set for RCDATA in the middle of an end tag, where the state alone would allow printing.
  if (c.partial) return false;
  return c.state == State::kText || c.state == State::kRCDATA || c.state == State::kValueDQ ||
         c.state == State::kValueSQ;
}

// Where a control action may stand: where a value may be printed, and
// between attributes.
bool controllable(const Context& c) {
  return printable(c) || c.state == State::kTag || c.state == State::kAttrName || c.state == State::kAfterAttrName;
}

// A branch that ends just after an attribute name ends between attributes.
Context settle(Context c) {
  if (c.state == State::kAttrName || c.state == State::kAfterAttrName) c.state = State::kTag;
  return c;
}

// Gives the end of the message "action ... is not allowed ...". Callers ask only after printable
// or controllable has refused the context, which is why RCDATA reads as "in an end tag": it is
// refused only when partial.
const char* describe(const Context& c) {
  switch (c.state) {
    case State::kRawText: return "inside script or style";
    case State::kComment:
    case State::kBogusComment: return "inside a comment";
    case State::kLessThan:
    case State::kTagName:
    case State::kEndTag: return "in a tag name";
    case State::kRCDATA: return "in an end tag";
    case State::kTag: return "between attributes";
    case State::kAttrName:
    case State::kAfterAttrName: return "in an attribute name";
    case State::kBeforeValue:
    case State::kValueUnquoted: return "in an unquoted attribute value";
    default: return "here";
  }
}

// ------------------------------------------------------------ actions

struct Token {
  enum Type { kIdent, kField, kDot, kVar, kString, kNumber, kLParen, kRParen, kPipe, kDeclare, kAssign, kComma, kEnd };
  Type type = kEnd;
  std::string text;
  // Tells a chain from two arguments: ".A.B" is one operand, ".A .B" are two.
  bool space_before = false;
};

bool isIdentChar(char c) { return isAlpha(c) || (c >= '0' && c <= '9') || c == '_'; }

// The names accepted without an entry in the function map. "and" is not among them, so it fails as
// undefined unless the caller registers it.
const std::string_view kBuiltins[] = {"eq", "gt", "index", "len", "ne", "not", "or"};

// Parses one template, once: position, line, HTML context, open blocks and variables all move
// forward together and are not reset. It holds views of the name and the source and a reference to
// the functions, so these must outlive it.
class Parser {
 public:
  Parser(std::string_view name, std::string_view src, const FuncMap& funcs)
      : name_(name), src_(src), funcs_(funcs) {}

  Result<std::vector<Node>> Run() {
    bool trim_next = false;
    while (true) {
      size_t open = src_.find("{{", pos_);
      std::string_view text = src_.substr(pos_, open == std::string_view::npos ? std::string_view::npos : open - pos_);
      // The "-" is a trim marker only with a blank after it: "{{- 3}}" trims the text before it,
      // while "{{-3}}" prints the number -3.
      bool trim_left =
          open != std::string_view::npos && open + 3 < src_.size() && src_[open + 2] == '-' && isBlank(src_[open + 3]);
      int text_line = line_;
      // Counts before trimming, since the line breaks that trimming removes still belong to the
      // source.
      countLines(text);
      if (trim_next) text = base::TrimLeft(text, " \t\r\n");
      if (trim_left) text = base::TrimRight(text, " \t\r\n");
      if (!text.empty()) {
        Node n;
        n.kind = Node::Kind::kText;
        n.line = text_line;
        n.text = text;
        // The context follows the trimmed text, which is what will be printed. A text trimmed to
        // nothing leaves no node and no change.
        ctx_ = advance(ctx_, text);
        current().push_back(std::move(n));
      }
      if (open == std::string_view::npos) break;
      pos_ = open + 2 + (trim_left ? 1 : 0);
      auto trim = QK_TRY(action());
      trim_next = trim;
    }
    // Reports the innermost open block at the line where it began, not at the end of the source.
    if (!open_.empty()) return fail(open_.back().node.line, "unexpected EOF");
    return std::move(top_);
  }

 private:
  // A block whose end has not been read yet. Its node is built here and moves into the enclosing
  // list when close runs.
  struct Frame {
    Node node;
    // The context before the block, settled. The else branch starts from it, and a block without
    // else is compared with it, as if it had an empty else.
    Context start;
    // Where the body ended, kept from the moment else is read until close can compare both
    // branches.
    std::optional<Context> body_end;
    bool in_else = false;
    size_t mark = 0;  // variables declared before the block
  };

  template <class... A>
  std::unexpected<Error> fail(int line, std::string_view format, const A&... args) {
    return std::unexpected(Errorf("template: %s:%d: %s", name_, line, Sprintf(format, args...)));
  }

  void countLines(std::string_view s) {
    for (char c : s) line_ += c == '\n';
  }

  // The list that new nodes go to: the innermost block's current branch, or the top level. Opening
  // or closing a block can invalidate the reference, so use it at once.
  std::vector<Node>& current() {
    if (open_.empty()) return top_;
    Frame& f = open_.back();
    return f.in_else ? f.node.otherwise : f.node.body;
  }

  // Reads one action (or comment) from pos_, past its "}}". Gives whether
  // it ends with a trim marker.
  Result<bool> action() {
    // Errors name the line where the action starts, even if it spans several.
    int line = line_;
    if (src_.substr(pos_).starts_with(" /*") || src_.substr(pos_).starts_with("/*")) {
      size_t start = src_.substr(pos_).starts_with(" ") ? pos_ + 1 : pos_;
      if (start != pos_ && src_[pos_ - 1] != '-') return fail(line, "unexpected \" \" in command");
      size_t end = src_.find("*/", start + 2);
      if (end == std::string_view::npos) return fail(line, "unclosed comment");
      countLines(src_.substr(pos_, end - pos_));
      pos_ = end + 2;
      if (src_.substr(pos_).starts_with(" -}}")) {
        pos_ += 4;
        return true;
      }
      if (src_.substr(pos_).starts_with("}}")) {
        pos_ += 2;
        return false;
      }
      return fail(line, "comment ends before closing delimiter");
    }
    bool trim = false;
    std::vector<Token> tokens = QK_TRY(lex(line, trim));
    QK_RETURN_IF_ERROR(statement(line, tokens));
    return trim;
  }

  // Turns the action at pos_ into tokens and moves pos_ past its "}}", setting trim if a trim
  // marker precedes it. Since strings are read as units, a "}}" inside quotes does not end the
  // action.
  Result<std::vector<Token>> lex(int line, bool& trim) {
    std::vector<Token> out;
    bool space = false;
    while (true) {
      if (pos_ >= src_.size()) return fail(line, "unclosed action");
      char c = src_[pos_];
      if (isBlank(c)) {
        if (src_.substr(pos_ + 1).starts_with("-}}")) {
          // Four characters: the blank, the "-" and the two braces. This test comes before blanks
          // are skipped, because the marker needs its blank.
          pos_ += 4;
          trim = true;
          break;
        }
        line_ += c == '\n';
        ++pos_;
        space = true;
        continue;
      }
      if (src_.substr(pos_).starts_with("}}")) {
        pos_ += 2;
        break;
      }
      Token t;
      t.space_before = space;
      space = false;
      size_t start = pos_;
      if (c == '"') {
        size_t i = pos_ + 1;
        while (i < src_.size() && src_[i] != '"' && src_[i] != '\n') i += src_[i] == '\\' ? 2 : 1;
        if (i >= src_.size() || src_[i] != '"') return fail(line, "unterminated quoted string");
        auto s = Unquote(src_.substr(pos_, i + 1 - pos_));
        if (!s) return fail(line, "%s", s.error().Message());
        t.type = Token::kString;
        t.text = std::move(*s);
        pos_ = i + 1;
      } else if (c == '`') {
        // A raw string takes everything up to the next backquote, line breaks included, so its
        // lines are counted as well.
        size_t end = src_.find('`', pos_ + 1);
        if (end == std::string_view::npos) return fail(line, "unterminated raw quoted string");
        t.type = Token::kString;
        t.text = src_.substr(pos_ + 1, end - pos_ - 1);
        countLines(t.text);
        pos_ = end + 1;
      } else if (c == '(' || c == ')' || c == '|' || c == ',') {
        t.type = c == '(' ? Token::kLParen : c == ')' ? Token::kRParen : c == '|' ? Token::kPipe : Token::kComma;
        ++pos_;
      } else if (c == ':' && src_.substr(pos_).starts_with(":=")) {
        t.type = Token::kDeclare;
        pos_ += 2;
      } else if (c == '=') {
        t.type = Token::kAssign;
        ++pos_;
      } else if (c == '$') {
        ++pos_;
        while (pos_ < src_.size() && isIdentChar(src_[pos_])) ++pos_;
        t.type = Token::kVar;
        t.text = src_.substr(start, pos_ - start);
      } else if (c == '.' && pos_ + 1 < src_.size() && (isAlpha(src_[pos_ + 1]) || src_[pos_ + 1] == '_')) {
        ++pos_;
        while (pos_ < src_.size() && isIdentChar(src_[pos_])) ++pos_;
        t.type = Token::kField;
        t.text = src_.substr(start + 1, pos_ - start - 1);
      } else if ((c >= '0' && c <= '9') ||
                 ((c == '-' || c == '+' || c == '.') && pos_ + 1 < src_.size() && src_[pos_ + 1] >= '0' &&
                  src_[pos_ + 1] <= '9')) {
        // Takes everything that could belong to a number and leaves the judgement to operand:
        // "1.5e-3" is one token, and so is "3abc", which is then rejected as a whole.
        ++pos_;
        while (pos_ < src_.size() &&
               (isIdentChar(src_[pos_]) || src_[pos_] == '.' ||
                ((src_[pos_] == '+' || src_[pos_] == '-') &&
                 (src_[pos_ - 1] == 'e' || src_[pos_ - 1] == 'E' || src_[pos_ - 1] == 'p' || src_[pos_ - 1] == 'P')))) {
          ++pos_;
        }
        t.type = Token::kNumber;
        t.text = src_.substr(start, pos_ - start);
      } else if (c == '.') {
        t.type = Token::kDot;
        ++pos_;
      } else if (isAlpha(c) || c == '_') {
        while (pos_ < src_.size() && isIdentChar(src_[pos_])) ++pos_;
        t.type = Token::kIdent;
        t.text = src_.substr(start, pos_ - start);
      } else {
        return fail(line, "unexpected %q in command", std::string(1, c));
      }
      out.push_back(std::move(t));
    }
    // Later code indexes tokens without checking bounds; it relies on this last token to stop it.
    out.push_back(Token{});  // kEnd
    return out;
  }

  Error statement(int line, const std::vector<Token>& tokens) {
    const Token& first = tokens[0];
    if (first.type == Token::kEnd) return fail(line, "missing value for command").error();
    if (first.type == Token::kIdent) {
      const std::string& word = first.text;
      if (word == "if" || word == "with" || word == "range") return open(line, word, tokens);
      if (word == "else") {
        if (tokens[1].type != Token::kEnd) return fail(line, "else %s is not supported", tokens[1].text).error();
        if (open_.empty() || open_.back().in_else) return fail(line, "unexpected {{else}}").error();
        Frame& f = open_.back();
        // The body ends here and the else branch starts over from the context before the block, as
        // only one of the two is printed.
        f.body_end = ctx_;
        f.in_else = true;
        ctx_ = f.start;
        // Drops what the body declared but keeps what the block's own pipeline declared, which
        // stays visible in the else branch. An assignment declared nothing, so it adds no names.
        vars_.resize(f.mark + (f.node.pipe.assign ? 0 : f.node.pipe.decl.size()));
        return {};
      }
      if (word == "end") {
        if (tokens[1].type != Token::kEnd) return fail(line, "unexpected %q in end", tokens[1].text).error();
        if (open_.empty()) return fail(line, "unexpected {{end}}").error();
        return close(line);
      }
      for (std::string_view unsupported : {"define", "template", "block", "break", "continue"}) {
        if (word == unsupported) return fail(line, "{{%s}} is not supported", word).error();
      }
    }
    size_t i = 0;
    Node n;
    n.kind = Node::Kind::kAction;
    n.line = line;
    auto pipe = pipeline(line, tokens, i, false, 0);
    if (!pipe) return pipe.error();
    n.pipe = std::move(*pipe);
    if (tokens[i].type != Token::kEnd) return fail(line, "unexpected %q in operand", tokens[i].text).error();
    if (!n.pipe.assign) {
      // Declared only after the pipeline was parsed, so "{{$x := $x}}" needs an earlier $x.
      for (const std::string& v : n.pipe.decl) vars_.push_back(v);
    }
    // A declaration or an assignment prints nothing and so may also stand between attributes.
    bool prints = n.pipe.decl.empty();
    if (prints ? !printable(ctx_) : !controllable(ctx_)) {
      return fail(line, "action %s is not allowed %s", actionText(tokens), describe(ctx_)).error();
    }
    current().push_back(std::move(n));
    return {};
  }

  static std::string actionText(const std::vector<Token>& tokens) {
    std::string s = "{{";
    for (const Token& t : tokens) {
      if (t.type == Token::kEnd) break;
      // The size test drops a blank right after the braces: "{{ .Text }}" is shown as "{{.Text}}".
      if (s.size() > 2 && t.space_before) s += ' ';
      switch (t.type) {
        case Token::kString: s += Quote(t.text); break;
        case Token::kField: s += "." + t.text; break;
        case Token::kDot: s += "."; break;
        case Token::kLParen: s += "("; break;
        case Token::kRParen: s += ")"; break;
        case Token::kPipe: s += "|"; break;
        case Token::kDeclare: s += ":="; break;
        case Token::kAssign: s += "="; break;
        case Token::kComma: s += ","; break;
        default: s += t.text;
      }
    }
    return s + "}}";
  }

  Error open(int line, const std::string& word, const std::vector<Token>& tokens) {
    if (!controllable(ctx_)) return fail(line, "{{%s}} is not allowed %s", word, describe(ctx_)).error();
    // Bounds the depth of the tree too, since nodes contain their branches.
    if (open_.size() >= kMaxDepth) return fail(line, "nesting deeper than %d", kMaxDepth).error();
    Frame f;
    f.node.kind = word == "if" ? Node::Kind::kIf : word == "with" ? Node::Kind::kWith : Node::Kind::kRange;
    f.node.line = line;
    // Starts after the keyword. "{{if}}" has only the end token there, and pipeline fails with a
    // missing value.
    size_t i = 1;
    auto pipe = pipeline(line, tokens, i, word == "range", 0);
    if (!pipe) return pipe.error();
    if (tokens[i].type != Token::kEnd) return fail(line, "unexpected %q in %s", tokens[i].text, word).error();
    f.node.pipe = std::move(*pipe);
    f.start = settle(ctx_);
    // Taken before the block's own variables are added, so that close removes them together with
    // those of its branches.
    f.mark = vars_.size();
    for (const std::string& v : f.node.pipe.decl) {
      if (!f.node.pipe.assign) vars_.push_back(v);
    }
    open_.push_back(std::move(f));
    return {};
  }

  Error close(int line) {
    Frame f = std::move(open_.back());
    // Popped first, so that current() below gives the enclosing block's list.
    open_.pop_back();
    vars_.resize(f.mark);
    Context end = settle(ctx_);
    Context body = f.in_else ? settle(*f.body_end) : end;
    Context other = f.in_else ? end : f.start;
    const char* word = f.node.kind == Node::Kind::kIf ? "if" : f.node.kind == Node::Kind::kWith ? "with" : "range";
    // Branches must agree because only one is printed and the text after them is checked once. A
    // range's body must also end where it began, since it may run many times or not at all: `<a
    // {{if .B}}title="{{end}}">` ends its body inside a value but started between attributes, so
    // it fails.
    if (!(body == other) || (f.node.kind == Node::Kind::kRange && !(body == f.start))) {
      return fail(line, "{{%s}} branches end in different contexts", word).error();
    }
    ctx_ = body;
    current().push_back(std::move(f.node));
    return {};
  }

  // [decl] command {"|" command}
  Result<Pipeline> pipeline(int line, const std::vector<Token>& t, size_t& i, bool range, int depth) {
    // Reads from t[i] and leaves i on the token that ended it, kEnd or a right parenthesis. The
    // caller checks which of the two it wanted.
    Pipeline p;
    p.line = line;
    // Looks ahead without moving i: only a ":=" or "=" turns the names into a declaration.
    // Otherwise the variable is read again below as an ordinary operand.
    if (t[i].type == Token::kVar) {
      size_t j = i + 1;
      std::vector<std::string> names = {t[i].text};
      if (range && t[j].type == Token::kComma && t[j + 1].type == Token::kVar) {
        names.push_back(t[j + 1].text);
        j += 2;
      }
      if (t[j].type == Token::kDeclare || t[j].type == Token::kAssign) {
        p.assign = t[j].type == Token::kAssign;
        if (p.assign) {
          for (const std::string& n : names) {
            if (!known(n)) return fail(line, "undefined variable %q", n);
          }
        }
        p.decl = std::move(names);
        i = j + 1;
      }
    }
    while (true) {
      Command cmd;
      while (t[i].type != Token::kEnd && t[i].type != Token::kPipe && t[i].type != Token::kRParen) {
        cmd.args.push_back(QK_TRY(operand(line, t, i, depth)));
      }
      // Catches an empty pipeline, "()" and a "|" with nothing before or after it.
      if (cmd.args.empty()) return fail(line, "missing value for command");
      p.cmds.push_back(std::move(cmd));
      if (t[i].type != Token::kPipe) break;
      ++i;
    }
    return p;
  }

  bool known(const std::string& name) const {
    // "$" stands for the data and is known without a declaration.
    if (name == "$") return true;
    for (const std::string& v : vars_) {
      if (v == name) return true;
    }
    return false;
  }

  Result<Operand> operand(int line, const std::vector<Token>& t, size_t& i, int depth) {
    Operand op;
    size_t first = i;
    const Token& tok = t[i++];
    switch (tok.type) {
      case Token::kDot:
        op.kind = Operand::Kind::kDot;
        break;
      case Token::kField:
        op.kind = Operand::Kind::kDot;
        op.chain.push_back(tok.text);
        break;
      case Token::kVar:
        if (!known(tok.text)) return fail(line, "undefined variable %q", tok.text);
        op.kind = Operand::Kind::kVariable;
        op.name = tok.text;
        break;
      case Token::kString:
        op.kind = Operand::Kind::kString;
        op.text = tok.text;
        break;
      case Token::kNumber:
        // Whole numbers come first, so 7 becomes an integer; what ParseInt refuses, such as 1.5,
        // is tried as a float.
        if (auto n = ParseInt(tok.text, 0, 64)) {
          op.kind = Operand::Kind::kInt;
          op.i = *n;
        } else if (auto f = ParseFloat(tok.text, 64)) {
          op.kind = Operand::Kind::kFloat;
          op.f = *f;
        } else {
          return fail(line, "illegal number syntax: %q", tok.text);
        }
        break;
      case Token::kIdent:
        if (tok.text == "true" || tok.text == "false") {
          op.kind = Operand::Kind::kBool;
          op.b = tok.text == "true";
          break;
        }
        // Only the name's existence is checked and kept. Functions therefore have to be registered
        // before Parse.
        if (std::ranges::find(kBuiltins, tok.text) == std::end(kBuiltins) && !funcs_.contains(tok.text)) {
          return fail(line, "function %q not defined", tok.text);
        }
        op.kind = Operand::Kind::kFunc;
        op.name = tok.text;
        break;
      case Token::kLParen: {
        // pipeline and operand call each other for each parenthesis, so this limit also bounds the
        // recursion.
        if (depth + 1 > kMaxDepth) return fail(line, "nesting deeper than %d", kMaxDepth);
        auto p = QK_TRY(pipeline(line, t, i, false, depth + 1));
        if (!p.decl.empty()) return fail(line, "declaration inside parentheses");
        if (t[i].type != Token::kRParen) return fail(line, "unclosed left paren");
        ++i;
        op.kind = Operand::Kind::kPipe;
        // Held through a pointer, as a pipeline's commands contain operands and these may contain
        // a pipeline again.
        op.pipe = std::make_shared<const Pipeline>(std::move(p));
        break;
      }
      default:
        return fail(line, "unexpected %q in operand", tok.type == Token::kRParen ? ")" : tok.text);
    }
    while (t[i].type == Token::kField && !t[i].space_before) {
      // Only the dot, a variable or a parenthesised pipeline can be followed by a chain;
      // "len.Name" or a literal with a field attached fails.
      if (op.kind != Operand::Kind::kDot && op.kind != Operand::Kind::kVariable && op.kind != Operand::Kind::kPipe) {
        return fail(line, "unexpected . after term %q", tok.text);
      }
      op.chain.push_back(t[i++].text);
    }
    std::vector<Token> source(t.begin() + static_cast<ptrdiff_t>(first), t.begin() + static_cast<ptrdiff_t>(i));
    source.push_back(Token{});
    op.source = actionText(source);
    // Keeps the operand as written, less the two braces that actionText adds at each end:
    // "{{.Fail}}" becomes ".Fail".
    op.source = op.source.substr(2, op.source.size() - 4);
    return op;
  }

  std::string_view name_;
  std::string_view src_;
  const FuncMap& funcs_;
  size_t pos_ = 0;
  int line_ = 1;
  Context ctx_;
  std::vector<Frame> open_;
  std::vector<Node> top_;
  std::vector<std::string> vars_;  // declared and in scope, for the check of "$x ="
};

}  // namespace

Error Template::Parse(std::string_view text) {
  Parser p(name_, text, *funcs_);
  auto nodes = p.Run();
  // A failed parse returns before tree_ is touched, so a tree from an earlier Parse stays in use.
  if (!nodes) return nodes.error();
  auto tree = std::make_shared<Tree>();
  tree->nodes = std::move(*nodes);
  // Replaces the pointer, not the tree behind it; a copy of this template that shares the earlier
  // tree keeps it.
  tree_ = std::move(tree);
  return {};
}

}  // namespace base::htmltemplate
