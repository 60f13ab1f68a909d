/*
 * Turns signatures into positions in two trees of nodes and reads the texts filed there. A lookup
 * applies at most one redirection, parses the signature as a URL, picks a starting node and walks
 * down by component; a hit is wrapped in a bookmark, which can repeat the lookup from its own
 * node. Form localisation builds a path from reflected annotation tags and sends it through the
 * same lookup. Bookmarks point straight into the trees and keep the codex alive through shared
 * ownership.
 */
#include "common/specification/runtime/annotation/codex.h"

#include "base/format.h"
#include "base/url/url.h"
#include "base/reflect/reflect.h"
#include "base/strings.h"
#include "common/specification/runtime/annotation/identifier.h"

namespace common::specification::runtime::annotation {
namespace {

// The components of a path: one leading "/" dropped, the rest cleaned
// lexically and split at "/". Cleaning happens as below a root, so a ".."
// can never climb out of the tree: no component of the result is "..", ""
// or (unless the path is empty) ".". An empty path gives the one component
// ".".
std::vector<std::string> SplitPath(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  // With the added root, "form/x/../id" and "../../form/id" both become "/form/id".
  std::string cleaned = base::url::CleanPath("/" + std::string(path));
  std::string_view rest = cleaned;
  rest.remove_prefix(1);  // the root's "/"
  // An empty signature therefore seeks a child named ".", not the starting node itself.
  if (rest.empty()) return {"."};
  std::vector<std::string> parts;
  for (;;) {
    size_t slash = rest.find('/');
    // Without a further slash, substr takes the whole remainder, so the last component is stored
    // before the loop ends.
    parts.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

// The tag that a language element's text is filed under.
std::string TagFor(common::localise::LanguageElement part) {
  using common::localise::LanguageElement;
  switch (part) {
    case LanguageElement::kLabel:
    case LanguageElement::kButtonLabel:
      return "label";
    case LanguageElement::kDescription:
      return "abstract";
    default:
      // The element's own name in lower case, such as "optionlabel" or "placeholder".
      return base::ToLowerASCII(common::localise::String(part));
  }
}

// The callback holds a share of the codex, so it stays usable after the caller lets go of its own.
common::localise::LocaliseEncodingFunc LocaliseOver(std::shared_ptr<const Codex> codex) {
  return [codex = std::move(codex)](const base::Context& ctx, common::localise::LanguageElement part,
                                    const common::localise::EncodingSource& source,
                                    std::string_view key) -> base::Result<std::string> {
    auto owner = source.Owner();
    if (!owner) return std::unexpected(owner.error());

    std::string fieldName, fieldQualifier, routeName, recordQualifier;
    if (owner->field) std::tie(fieldName, fieldQualifier) = ParseTag(owner->field->GetTag().Get("annotation"));
    if (owner->type && owner->type->kind == base::reflect::Kind::kRecord) {
      // The route and role: a field's annotation tag, else the record's
      // constant.
      bool found = false;
      for (const base::reflect::Field& f : owner->type->Fields()) {
        if (f.Name() == "AnnotationIdentifier") {
          std::tie(routeName, recordQualifier) = ParseTag(f.GetTag().Get("annotation"));
          found = true;
          break;
        }
      }
      if (!found) std::tie(routeName, recordQualifier) = ParseTag(IdentifierOf(owner->type));
    }

    std::vector<std::string> parts;
    auto add = [&](const std::string& s) {
      if (!s.empty()) parts.push_back(s);
    };
    add(routeName);
    // The role stands only before a field: a record's own label is filed at the route itself, a
    // button's at route/value.
    if (!fieldName.empty()) add(recordQualifier);
    add(fieldName);
    // The field's second tag part matters only when a value follows it.
    if (!key.empty()) add(fieldQualifier);
    add(std::string(key));
    std::string path = base::url::JoinPath(parts);
    // With no type, field or key there are no parts, and the log line reads ".#label".
    if (path.empty()) path = ".";
    std::string tag = TagFor(part);

    auto [at, err] = codex->WithContext(ctx)->Get(path);
    if (err) return std::unexpected(err);
    // A miss is logged and answers an empty text; only real errors reach the caller as errors.
    if (!at) {
      if (codex->logger()) codex->logger()(base::Sprintf("no annotations for %s#%s", path, tag));
      return std::string();
    }
    auto [text, terr] = at->Tag(tag);
    if (text.empty() && !terr && codex->logger()) codex->logger()(base::Sprintf("no tag for %s#%s", path, tag));
    if (terr) return std::unexpected(terr);
    return text;
  };
}

}  // namespace

// " classic.editor , parameter , extra " gives "classic.editor" and "parameter"; ",response" gives
// an empty first part.
std::pair<std::string, std::string> ParseTag(std::string_view text) {
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return {std::string(base::TrimSpace(text)), std::string()};
  std::string_view second = text.substr(comma + 1);
  second = second.substr(0, second.find(','));
  return {std::string(base::TrimSpace(text.substr(0, comma))), std::string(base::TrimSpace(second))};
}

// An empty path answers this node.
const node* node::traversePath(const std::vector<std::string>& path) const {
  const node* at = this;
  for (const std::string& component : path) {
    auto it = at->children.find(component);
    if (it == at->children.end()) return nullptr;
    at = &it->second;
  }
  return at;
}

base::Error Codex::Annotate(std::string_view tree, const std::vector<std::string>& path, std::string_view tag,
                            std::string text, HTML html) {
  node* at = tree == "about" ? &about_ : &root_;
  // Components are taken as given: {"a/b"} makes one child, which lookups cannot reach because
  // they split at "/".
  for (const std::string& component : path) at = &at->children[component];
  at->tag.insert_or_assign(std::string(tag), value{std::move(text), std::move(html)});
  return {};
}

void Codex::Redirect(std::string from, std::string to) { redirect_.insert_or_assign(std::move(from), std::move(to)); }

// Needs a codex owned by a shared_ptr, as NewCodex makes it; otherwise shared_from_this throws.
AnnotatorPtr Codex::WithContext(const base::Context& ctx) const {
  return std::make_shared<const codexWithContext>(ctx, shared_from_this());
}

common::localise::LocaliseEncodingFunc Codex::LocaliseFunc() const { return LocaliseOver(shared_from_this()); }

CodexPtr NewCodex(Codex::Logger logger) { return std::make_shared<Codex>(std::move(logger)); }

Annotator::GetResult codexWithContext::Get(std::string_view signature) const {
  return nodeForSignature(signature, nullptr);
}

Annotator::TagResult codexWithContext::Tag(std::string_view) const { return {}; }

common::localise::LocaliseEncodingFunc codexWithContext::LocaliseFunc() const { return LocaliseOver(codex_); }

Annotator::GetResult codexWithContext::nodeForSignature(std::string_view signature, const node* asking) const {
  const Codex& c = *codex_;
  // Compares the signature as written, before any cleaning, so "old/" does not match an entry for
  // "old". The view now points into the map's string, which must stay unchanged during the lookup.
  if (auto it = c.redirect_.find(signature); it != c.redirect_.end()) signature = it->second;

  auto ref = base::url::Parse(signature);
  if (!ref) return {nullptr, ref.error()};
  std::string scheme = base::ToLowerASCII(ref->scheme);

  const node* start;
  if (scheme == "about") {
    start = &c.about_;
  } else if (ref->path.starts_with('/') || asking == nullptr) {
    // Schemes other than "about" are ignored, so "x:/form/id" is sought in the main tree.
    start = &c.root_;
  } else {
    // A relative path (or an opaque reference) asked of a bookmark: below
    // the bookmark.
    start = asking;
  }

  const node* found = start->traversePath(SplitPath(ref->path));
  // An unknown path is no error: both annotator and error stay empty.
  if (!found) return {};
  // The bookmark's raw node pointer stays valid because it also shares this object, which in turn
  // shares the codex.
  return {std::make_shared<const bookmark>(shared_from_this(), found), {}};
}

Annotator::GetResult bookmark::Get(std::string_view signature) const {
  return codex_->nodeForSignature(signature, node_);
}

Annotator::TagResult bookmark::Tag(std::string_view name) const {
  auto it = node_->tag.find(name);
  if (it == node_->tag.end()) return {};
  return {it->second.HTML(), {}};
}

}  // namespace common::specification::runtime::annotation
