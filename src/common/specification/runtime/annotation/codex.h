// The annotation codex of one model: labels, abstracts and discussions filed
// under model paths, and the lookups over them.
//
// A model's generated schema fills its codex once, before any request:
//
//   auto codex = NewCodex();
//   codex->Annotate("", {"form"}, "label", "Form", "");
//   codex->Annotate("", {"classic.editor", "parameter", "promptid"}, "label", "Prompt", "");
//   codex->Annotate("about", {"ui"}, "label", "Interface", "");
//
// and afterwards only reads it. Per request, WithContext gives an annotator
// whose Get positions a bookmark on a node ("form", "/form/id", "about:/ui")
// and whose bookmarks read tags:
//
//   auto [at, err] = codex->WithContext(ctx)->Get("classic.editor/parameter/promptid");
//   if (at) auto [label, err2] = at->Tag("label");          // "Prompt"
//
// A signature is read as a URL reference: the scheme "about" leads to the
// about tree, a path is cleaned (repeated "/", ".", "..", a trailing "/")
// and walked component by component; query and fragment play no part.
//
// The codex also localises the texts of action forms (LocaliseFunc): the
// form encoder asks for one text of one field at a time, and the codex reads
// it at the route name, "parameter", the field's annotation name and, for
// options and buttons, the value.
//
// Filing (Annotate, Redirect) must be done before the codex is shared;
// afterwards any number of threads may look up at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/localise/localise.h"

namespace common::specification::runtime::annotation {

// An annotator that also localises form texts. The route framework gives the
// callback of a response's annotator to the form encoder when the annotator
// offers it.
class WebFormAnnotator {
 public:
  virtual ~WebFormAnnotator() = default;
  virtual common::localise::LocaliseEncodingFunc LocaliseFunc() const = 0;
};

// One annotation text.
struct value {
  std::string content;  // the plain text
  std::string html;     // its marked-up form (trusted HTML); empty when it has none

  const std::string& String() const { return content; }
  // html when set, else the plain text as it stands (filed texts are
  // trusted).
  const std::string& HTML() const { return html.empty() ? content : html; }
};

// One path component of a tree.
struct node {
  std::map<std::string, node, std::less<>> children;
  std::map<std::string, value, std::less<>> tag;

  // The node at the end of path below this one; null when a component is
  // missing.
  const node* traversePath(const std::vector<std::string>& path) const;
};

class Codex;
using CodexPtr = std::shared_ptr<Codex>;

class Codex : public WebFormAnnotator, public std::enable_shared_from_this<Codex> {
 public:
  // Where the localise callback reports its misses; null: silently.
  using Logger = std::function<void(std::string_view line)>;

  // Use NewCodex.
  explicit Codex(Logger logger) : logger_(std::move(logger)) {}

  // Files text (and its HTML form, may be empty) under tag at path in the
  // tree "about" (exactly that name) or the main tree (any other name),
  // making the nodes on the way; a tag filed again keeps the later text. An
  // empty path files on the tree's root. Never fails.
  base::Error Annotate(std::string_view tree, const std::vector<std::string>& path, std::string_view tag,
                       std::string text, HTML html);
  // A lookup whose whole signature is from continues with to (one step).
  void Redirect(std::string from, std::string to);

  // The annotator of one request.
  AnnotatorPtr WithContext(const base::Context& ctx) const;

  common::localise::LocaliseEncodingFunc LocaliseFunc() const override;

  const Logger& logger() const { return logger_; }
  const node& Root() const { return root_; }
  const node& About() const { return about_; }

 private:
  friend class codexWithContext;
  Logger logger_;
  node about_;
  node root_;
  std::map<std::string, std::string, std::less<>> redirect_;
};

// A new, empty codex; logger may be null.
CodexPtr NewCodex(Codex::Logger logger = nullptr);

// The annotator of one request over a codex. Its Get looks up from the main
// tree's root; its own Tag is always empty.
class codexWithContext final : public Annotator,
                               public WebFormAnnotator,
                               public std::enable_shared_from_this<codexWithContext> {
 public:
  codexWithContext(base::Context ctx, std::shared_ptr<const Codex> codex)
      : ctx_(std::move(ctx)), codex_(std::move(codex)) {}

  GetResult Get(std::string_view signature) const override;
  TagResult Tag(std::string_view name) const override;
  common::localise::LocaliseEncodingFunc LocaliseFunc() const override;

  // The lookup from `asking` (the main root for this annotator, a bookmark's
  // node for a bookmark).
  GetResult nodeForSignature(std::string_view signature, const node* asking) const;

  const std::shared_ptr<const Codex>& codex() const { return codex_; }

 private:
  base::Context ctx_;
  std::shared_ptr<const Codex> codex_;
};

// An annotator positioned on one node of a codex.
class bookmark final : public Annotator {
 public:
  bookmark(std::shared_ptr<const codexWithContext> codex, const node* at) : codex_(std::move(codex)), node_(at) {}

  // Looks up below this node; an absolute path ("/x") and a signature with
  // the scheme "about" start at their tree's root.
  GetResult Get(std::string_view signature) const override;
  // The HTML form of the text filed under the tag here; empty when none.
  TagResult Tag(std::string_view name) const override;

 private:
  std::shared_ptr<const codexWithContext> codex_;
  const node* node_;
};

}  // namespace common::specification::runtime::annotation
