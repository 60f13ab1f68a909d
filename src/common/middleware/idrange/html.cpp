#include "common/middleware/idrange/html.h"

#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace common::middleware::idrange {
namespace {

const GumboVector* childrenOf(const GumboNode* n) {
  switch (n->type) {
    case GUMBO_NODE_DOCUMENT:
      return &n->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:  // its children are the template's contents
      return &n->v.element.children;
    default:
      return nullptr;
  }
}

const GumboNode* childAt(const GumboVector* v, unsigned i) { return static_cast<const GumboNode*>(v->data[i]); }

bool isElement(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }

bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

void lowerASCII(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

// The name of an element the parser does not know, as its tokenizer read it
// from the start tag's text: from the first "<" before a letter up to white
// space, "/" or ">", ASCII letters lower-cased, NUL and invalid UTF-8 as
// U+FFFD. (The parser keeps only the original text for such elements, and
// that text may begin with markup it dropped, such as "</>".)
std::string unknownTagName(const GumboStringPiece& original) {
  std::string_view text(original.data ? original.data : "", original.data ? original.length : 0);
  size_t at = 0;
  for (; at + 1 < text.size(); ++at) {
    char next = text[at + 1];
    if (text[at] == '<' && ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z'))) break;
  }
  if (at + 1 >= text.size()) return "";
  text = text.substr(at + 1);
  text = text.substr(0, text.find_first_of("\t\n\f\r />"));
  std::string name;
  for (char c : text) {
    if (c == '\0') {
      name += "\uFFFD";
    } else {
      name += c;
    }
  }
  lowerASCII(name);
  return base::ReplaceInvalidUTF8(name);
}

// The element's local name as the document holds it: lower case, with the
// mixed-case names of SVG elements ("foreignObject", "clipPath") restored.
std::string tagName(const GumboElement& e) {
  std::string name = e.tag != GUMBO_TAG_UNKNOWN ? gumbo_normalized_tagname(e.tag) : unknownTagName(e.original_tag);
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
    GumboStringPiece piece{name.data(), name.size()};
    if (const char* fixed = gumbo_normalize_svg_tagname(&piece)) name = fixed;
  }
  return name;
}

bool isHTML(const GumboNode* n, std::initializer_list<GumboTag> tags) {
  if (!isElement(n) || n->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  for (GumboTag t : tags)
    if (n->v.element.tag == t) return true;
  return false;
}

// Elements written without contents or end tag.
bool serialisesAsVoid(const GumboNode* n) {
  return isHTML(n, {GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR,
                    GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_FRAME, GUMBO_TAG_HR, GUMBO_TAG_IMG, GUMBO_TAG_INPUT,
                    GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE,
                    GUMBO_TAG_TRACK, GUMBO_TAG_WBR});
}

// Elements whose text is written as it is. Scripting is off for the parse,
// so noscript is not among them.
bool holdsRawText(const GumboNode* n) {
  return isHTML(n, {GUMBO_TAG_STYLE, GUMBO_TAG_SCRIPT, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED,
                    GUMBO_TAG_NOFRAMES, GUMBO_TAG_PLAINTEXT});
}

void escape(std::string& out, std::string_view s, bool attribute) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        if (attribute) {
          out += "&quot;";
          continue;
        }
        break;
      case '\xC2':  // U+00A0 is C2 A0
        if (i + 1 < s.size() && s[i + 1] == '\xA0') {
          out += "&nbsp;";
          ++i;
          continue;
        }
        break;
      default:
        break;
    }
    out += c;
  }
}

void writeAttribute(std::string& out, const GumboAttribute& a) {
  out += ' ';
  switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XML:
      out += "xml:";
      break;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      if (std::string_view(a.name) != "xmlns") out += "xmlns:";
      break;
    case GUMBO_ATTR_NAMESPACE_XLINK:
      out += "xlink:";
      break;
    case GUMBO_ATTR_NAMESPACE_NONE:
      break;
  }
  out += a.name;
  out += "=\"";
  escape(out, a.value, true);
  out += '"';
}

void writeStartTag(std::string& out, const GumboElement& e, const std::string& name) {
  out += '<';
  out += name;
  for (unsigned i = 0; i < e.attributes.length; ++i) writeAttribute(out, *static_cast<const GumboAttribute*>(e.attributes.data[i]));
  out += '>';
}

// A node that is not an element, inside parent.
void writeLeaf(std::string& out, const GumboNode* n, const GumboNode* parent) {
  switch (n->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:  // character data in foreign content is text
      if (parent && holdsRawText(parent))
        out += n->v.text.text;
      else
        escape(out, n->v.text.text, false);
      break;
    case GUMBO_NODE_COMMENT:
      out += "<!--";
      out += n->v.text.text;
      out += "-->";
      break;
    default:
      break;
  }
}

}  // namespace

const GumboNode* findMatching(const GumboNode* root, const std::function<bool(const GumboNode*)>& pred) {
  if (!root) return nullptr;
  if (pred(root)) return root;
  struct Frame {
    const GumboVector* children;
    unsigned next;
  };
  std::vector<Frame> stack;
  if (const GumboVector* c = childrenOf(root)) stack.push_back({c, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children->length) {
      stack.pop_back();
      continue;
    }
    const GumboNode* n = childAt(top.children, top.next++);
    if (pred(n)) return n;
    if (const GumboVector* c = childrenOf(n)) stack.push_back({c, 0});
  }
  return nullptr;
}

const char* firstID(const GumboNode* node) {
  if (!isElement(node)) return nullptr;
  const GumboVector& attrs = node->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (asciiEqualFold(a->name, "id")) return a->value;
  }
  return nullptr;
}

std::string outerHTML(const GumboNode* node) {
  std::string out;
  if (!node) return out;
  if (!isElement(node)) {
    writeLeaf(out, node, node->parent);
    return out;
  }
  // Elements still open: their name (for the end tag) and the next child.
  struct Frame {
    const GumboNode* element;
    std::string name;
    unsigned next;
  };
  std::vector<Frame> stack;
  auto open = [&](const GumboNode* e) {
    std::string name = tagName(e->v.element);
    writeStartTag(out, e->v.element, name);
    if (!serialisesAsVoid(e)) stack.push_back({e, std::move(name), 0});
  };
  open(node);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector& children = top.element->v.element.children;
    if (top.next == children.length) {
      out += "</";
      out += top.name;
      out += '>';
      stack.pop_back();
      continue;
    }
    const GumboNode* child = childAt(&children, top.next++);
    if (isElement(child))
      open(child);  // may grow the stack: top is not used after this
    else
      writeLeaf(out, child, top.element);
  }
  return out;
}

}  // namespace common::middleware::idrange
