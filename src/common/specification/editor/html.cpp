/*
 * Turns rendered block HTML into a validated list of form elements. convertToElements parses the
 * text with Gumbo, lets Converter walk the tree in document order, and then folds, prefixes and
 * validates what the walk has built. Visit translates element nodes into calls on one shared
 * coalescingElements builder; setters such as setIdentifier name no element, so the order of calls
 * decides what they apply to. The walk also carries two pieces of context, the open labels and the
 * current group, which are undone as it leaves the nodes that set them. The first error ends the
 * work.
 */
#include "common/specification/editor/html.h"

#include <gumbo.h>

#include <array>
#include <deque>
#include <memory>

#include "base/log.h"
#include "base/utf8.h"
#include "common/specification/editor/coalesce.h"

namespace common::specification::editor {

using element::Element;
using element::Type;

namespace {

// The attributes the conversion reads; all others are ignored.
constexpr std::array<std::string_view, 20> kRecognised = {
    "id",    "class",  "name",  "value",       "min",         "max",         "minlength",
    "maxlength", "for", "type", "checked",     "title",       "placeholder", "accept",
    "data-format", "data-group", "data-shortlabel", "data-suggestion", "data-omit", "webkitdirectory",
};

// The parser's text, U+FFFD for what is not UTF-8: a numeric character
// reference past what the parser's int holds ("&#55555555555") comes out of
// it as bytes that are no UTF-8.
std::string validText(std::string_view text) {
  return base::ValidUTF8(text) ? std::string(text) : base::ReplaceInvalidUTF8(text);
}

// Keeps only the recognised attributes. An attribute written without a value, such as checked, is
// kept with an empty one, so its presence can still be tested.
attributesMap mapAttributes(const GumboElement& e) {
  attributesMap attrs;
  for (unsigned i = 0; i < e.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
    std::string_view name = a->name;
    if (std::ranges::find(kRecognised, name) != kRecognised.end()) attrs.emplace(name, validText(a->value));
  }
  return attrs;
}

// A missing attribute and an empty one look the same here; where the difference matters, as for
// checked and data-group, callers use contains or find instead.
std::string get(const attributesMap& attrs, std::string_view name) {
  auto it = attrs.find(name);
  return it == attrs.end() ? std::string() : it->second;
}

// The first non-empty of two attributes.
std::string either(const attributesMap& attrs, std::string_view first, std::string_view second) {
  std::string v = get(attrs, first);
  return v.empty() ? get(attrs, second) : v;
}

const GumboVector* childrenOf(const GumboNode* n) {
  if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) return &n->v.element.children;
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  return nullptr;
}

bool isText(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}

// Writes text as HTML text: the six characters that must not appear raw
// as character references.
void escapeText(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

// Visits the text nodes below n (not n itself) in document order, without
// recursion.
template <class F>
void forEachText(const GumboNode* n, F&& f) {
  struct Frame {
    const GumboVector* children;
    unsigned next;
  };
  std::vector<Frame> stack;
  if (const GumboVector* c = childrenOf(n)) stack.push_back({c, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children->length) {
      stack.pop_back();
      continue;
    }
    // The index moves on before the push below, which may reallocate the stack and leave top
    // dangling.
    const auto* child = static_cast<const GumboNode*>(top.children->data[top.next++]);
    if (isText(child)) {
      f(std::string_view(validText(child->v.text.text)));
    } else if (const GumboVector* c = childrenOf(child)) {
      stack.push_back({c, 0});
    }
  }
}

// The text below n as an HTML serialiser writes it, comments left out.
std::string renderPlainContents(const GumboNode* n) {
  std::string out;
  forEachText(n, [&](std::string_view text) { escapeText(out, text); });
  return out;
}

// The text below n as parsed: character references decoded.
std::string decodedContents(const GumboNode* n) {
  std::string out;
  forEachText(n, [&](std::string_view text) { out += text; });
  return out;
}

// The plain text of the first label the walk is inside, if any.
std::string implicitLabel(const std::deque<const GumboNode*>& open) {
  // The whole label is rendered, so text after the control counts as well: an input followed by
  // Mon inside a label gets the label Mon.
  return open.empty() ? std::string() : renderPlainContents(open.front());
}

struct Input {
  Type kind;
  std::string format;  // forced, else data-format
};

// Chooses the element type from the type attribute. A number input is real only with step="any"
// and otherwise an integer, so step="1" or no step gives kInteger. datetime-local and time force
// their own format over data-format. A missing type ends at the bottom with the unknown ones: a
// warning and a text element.
Input inputKind(const GumboElement& e, const attributesMap& attrs) {
  auto type = attrs.find("type");
  std::string_view t = type == attrs.end() ? std::string_view() : std::string_view(type->second);
  std::string format = get(attrs, "data-format");
  if (t == "number") {
    // step is read from the node itself: it is no attribute the builder sees.
    const GumboAttribute* step = gumbo_get_attribute(&e.attributes, "step");
    bool real = step != nullptr && std::string_view(step->value) == "any";
    return {real ? Type::kReal : Type::kInteger, format};
  }
  if (t == "search") return {Type::kSearch, format};
  if (t == "checkbox") return {Type::kSet, format};
  if (t == "datetime-local") return {Type::kDateTime, "date time local"};
  if (t == "file") return {Type::kPath, format};
  if (t == "text") return {Type::kText, format};
  if (t == "time") return {Type::kTime, "time local"};
  if (t == "radio") return {Type::kChoice, format};
  base::DefaultLogger().Warn("unsupported HTML input type", "type", std::string(t));
  return {Type::kText, format};
}

// What leaving a node undoes.
enum class Leave { kNothing, kOpenLabel, kGroup };

// Walks the parsed tree with an explicit stack and feeds the builder. It keeps pointers into the
// parser's output, which must therefore outlive the walk.
class Converter {
 public:
  base::Error Walk(const GumboNode* root) {
    struct Frame {
      const GumboVector* children;
      unsigned next;
      Leave leave;
      std::string saved_group;
    };
    std::vector<Frame> stack;
    auto enter = [&](const GumboNode* n) -> base::Error {
      Leave leave = Leave::kNothing;
      std::string saved;
      bool visit = true;
      if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
        QK_RETURN_IF_ERROR(Visit(n, visit, leave, saved));
      }
      // Visit sets leave only for nodes whose contents are also visited, so nothing that needs
      // undoing is lost by returning here.
      if (!visit) return {};
      if (const GumboVector* c = childrenOf(n)) stack.push_back({c, 0, leave, std::move(saved)});
      return {};
    };
    QK_RETURN_IF_ERROR(enter(root));
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.children->length) {
        // enter may grow the stack and invalidate top, so next is advanced first and top is not
        // used again in this round.
        QK_RETURN_IF_ERROR(enter(static_cast<const GumboNode*>(top.children->data[top.next++])));
        continue;
      }
      if (top.leave == Leave::kOpenLabel) open_labels_.pop_front();
      // Leaving a division puts back the group around it: after data-group="a.b" inside
      // data-group="a", the elements that follow are in a again.
      if (top.leave == Leave::kGroup) b_.setGroup(std::move(top.saved_group));
      stack.pop_back();
    }
    return {};
  }

  coalescingElements& builder() { return b_; }

 private:
  // Handles one element node: whether its contents are visited, and what
  // leaving it undoes.
  base::Error Visit(const GumboNode* n, bool& visit, Leave& leave, std::string& saved) {
    const GumboElement& e = n->v.element;
    attributesMap attrs = mapAttributes(e);
    std::string id = get(attrs, "id");
    switch (e.tag) {
      case GUMBO_TAG_A: {
        // The contents are skipped, so inputs inside an anchor are not seen. Only the exact value
        // true omits the anchor; yes does not.
        visit = false;
        element::Element anchor;
        anchor.Type = Type::kAnchor;
        anchor.Omit = get(attrs, "data-omit") == "true";
        b_.appendElement(std::move(anchor));
        return b_.setIdentifier(id);
      }
      case GUMBO_TAG_P:
        visit = false;
        return Paragraph(n, attrs, id);
      case GUMBO_TAG_LABEL: {
        std::string text = renderPlainContents(n);
        std::string target = get(attrs, "for");
        // A label with a for attribute is handed to the builder by its target and is not opened,
        // so controls inside it gain no implicit label from it. Its contents are still walked.
        if (!target.empty()) {
          b_.setLabelForID(text, target);
          return {};
        }
        b_.appendLabel(text);
        QK_RETURN_IF_ERROR(b_.setIdentifier(id));
        open_labels_.push_back(n);
        leave = Leave::kOpenLabel;
        return {};
      }
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
        visit = false;
        b_.appendHeading(renderPlainContents(n));
        return b_.setIdentifier(id);
      case GUMBO_TAG_DIV:
        // This uses find and not get, because an empty data-group has a meaning: it clears the
        // group for the division's contents.
        if (auto group = attrs.find("data-group"); group != attrs.end()) {
          saved = b_.group();
          b_.setGroup(group->second);
          leave = Leave::kGroup;
        }
        return {};
      case GUMBO_TAG_BUTTON:
        visit = false;
        b_.appendButton(renderPlainContents(n), attrs);
        return {};
      case GUMBO_TAG_INPUT:
        visit = false;
        return InputElement(e, attrs, id);
      case GUMBO_TAG_TEXTAREA:
        visit = false;
        return TextArea(n, attrs, id);
      case GUMBO_TAG_AREA:
      case GUMBO_TAG_BASE:
      case GUMBO_TAG_BR:
      case GUMBO_TAG_COL:
      case GUMBO_TAG_EMBED:
      case GUMBO_TAG_HR:
      case GUMBO_TAG_IMG:
      case GUMBO_TAG_LINK:
      case GUMBO_TAG_META:
      case GUMBO_TAG_PARAM:
      case GUMBO_TAG_SOURCE:
      case GUMBO_TAG_TRACK:
      case GUMBO_TAG_WBR:
        visit = false;
        return {};
      // Other elements build nothing themselves but are walked through, so an input inside a span
      // is found.
      default:
        return {};
    }
  }

  base::Error Paragraph(const GumboNode* n, const attributesMap& attrs, const std::string& id) {
    std::string text = renderPlainContents(n);
    std::string cls = get(attrs, "class");
    // The class is compared as a whole, so "aside note" matches nothing here or below and is
    // logged. Only this branch uses the id.
    if (cls.empty() || cls == "description" || cls == "hint") {
      b_.appendParagraph(text);
      return b_.setIdentifier(id);
    }
    // An aside, like a default further down, amends an element that is already there; as the first
    // thing in the HTML it fails with "empty elements".
    if (cls == "aside") return b_.setAside(text);
    if (cls == "error") {
      b_.appendError(text);
      return {};
    }
    if (cls == "default") return b_.setDefault(text);
    if (cls == "deprecated") return b_.setDeprecated(text);
    base::DefaultLogger().Warn("unknown HTML p class", "class", cls);
    return {};
  }

  base::Error InputElement(const GumboElement& e, const attributesMap& attrs, const std::string& id) {
    std::string label = implicitLabel(open_labels_);
    Input input = inputKind(e, attrs);
    b_.appendInput(input.kind, get(attrs, "name"), get(attrs, "value"), either(attrs, "min", "minlength"),
                   either(attrs, "max", "maxlength"));
    QK_RETURN_IF_ERROR(b_.setIdentifier(id));
    QK_RETURN_IF_ERROR(b_.setLabel(label));
    QK_RETURN_IF_ERROR(b_.setShortLabel(get(attrs, "data-shortlabel")));
    QK_RETURN_IF_ERROR(b_.addSuggestion(get(attrs, "data-suggestion")));
    // Called only when the attribute is present, whatever its value, because the builder reports a
    // conflict for a checked text input.
    if (attrs.contains("checked")) QK_RETURN_IF_ERROR(b_.setChecked(true));
    QK_RETURN_IF_ERROR(b_.setPlaceholder(get(attrs, "placeholder")));
    QK_RETURN_IF_ERROR(b_.setFormat(input.format));
    QK_RETURN_IF_ERROR(b_.setAccept(get(attrs, "accept")));
    return b_.setWebKitDirectory(get(attrs, "webkitdirectory"));
  }

  base::Error TextArea(const GumboNode* n, const attributesMap& attrs, const std::string& id) {
    std::string label = implicitLabel(open_labels_);
    // Like an input's, the bounds are min and max, else the lengths the
    // documents write.
    b_.appendInput(Type::kTextarea, get(attrs, "name"), decodedContents(n), either(attrs, "min", "minlength"),
                   either(attrs, "max", "maxlength"));
    QK_RETURN_IF_ERROR(b_.setIdentifier(id));
    QK_RETURN_IF_ERROR(b_.setLabel(label));
    return b_.setPlaceholder(get(attrs, "placeholder"));
  }

  coalescingElements b_;
  std::deque<const GumboNode*> open_labels_;
};

// Frees the output with the default options. That fits the parse in convertToElements, whose
// options are a copy of them with the allocator functions left alone.
struct OutputDeleter {
  void operator()(GumboOutput* out) const { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};

}  // namespace

base::Result<std::vector<Element>> convertToElements(std::string_view html, std::string_view ns) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_HTML;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;  // parse errors are repaired and never reported
  std::unique_ptr<GumboOutput, OutputDeleter> out(gumbo_parse_with_options(&options, html.data(), html.size()));
  if (!out) return std::unexpected(base::New("html: parse failed"));

  Converter c;
  // The fragment's top-level nodes are the children of its root.
  QK_RETURN_IF_ERROR(c.Walk(out->root));
  coalescingElements& b = c.builder();
  // Folding comes before the prefix and validation last, so that Validate sees the elements in the
  // form the caller gets.
  b.reduce();
  b.prefixNamespace(std::string(ns));
  for (Element& e : b.elements) QK_RETURN_IF_ERROR(e.Validate());
  // b is a reference into c, so without the move the list would be copied.
  return std::move(b.elements);
}

}  // namespace common::specification::editor
