/*
 * Holds an ordered list of shared, read-only blocks and turns a document into form elements in
 * stages: match the blocks, render and convert each shown one, then place them all by anchor. The
 * caller's exclusions record is the state that carries over from one call to the next. A failing
 * stage ends the call at once with its error.
 */
#include "common/specification/editor/editor.h"

#include "base/format.h"
#include "common/specification/editor/anchor.h"
#include "common/specification/editor/html.h"
#include "common/specification/editor/patterns_internal.h"

namespace common::specification::editor {

void Editor::AppendBlocks(std::vector<BlockPtr> blocks) {
  blocks_.insert(blocks_.end(), std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
}

base::Error Editor::AppendBlocksFromFS(const base::htmltemplate::Template& base, common::webform::FS& fsys,
                                      block::Templates templates) {
  auto read = block::ReadFS(base, fsys, templates);
  if (!read) return read.error();
  blocks_.reserve(blocks_.size() + read->size());
  for (block::Block& b : *read) blocks_.push_back(std::make_shared<const block::Block>(std::move(b)));
  return {};
}

void Editor::TemplateSeq::operator()(const std::function<bool(const BlockPtr&)>& yield) const {
  // yield must not append to or clear this editor's blocks: that would invalidate the iterators of
  // this loop.
  for (const BlockPtr& b : e_.blocks_) {
    if (b->header.Catalogue.Template && !yield(b)) return;
  }
}

base::Result<std::vector<MatchedBlock>> Editor::BlocksFor(const base::Context& ctx, const flatten::Flattens& doc,
                                                          Exclusions& exclusions) const {
  return match(ctx, doc, blocks_, exclusions);
}

base::Result<std::vector<element::Element>> Editor::ElementsFor(const base::Context& ctx,
                                                                const flatten::Flattens& doc, Exclusions& exclusions,
                                                                const errorMessages* messages,
                                                                const Extension& extension) const {
  // One flattening and one set of parses serve the matching and every
  // template of the call: the templates only read the document.
  auto tree = std::make_shared<flatten::Flatten>();
  QK_RETURN_IF_ERROR(doc.Flatten_(ctx, *tree));
  auto parsed = std::make_shared<parsedTexts>();
  std::vector<MatchedBlock> shown = QK_TRY(matchTree(ctx, tree, blocks_, exclusions, parsed));

  std::vector<matchElements> rendered;
  rendered.reserve(shown.size());
  for (MatchedBlock& mb : shown) {
    const std::string& id = mb.ID();
    base::reflect::Any ext;
    // With a null extension ext stays empty and the template runs all the same.
    if (extension) {
      auto made = extension(mb);
      if (!made) return std::unexpected(base::Errorf("%s: %w", id, made.error()));
      ext = std::move(*made);
    }
    auto html = blockContent(ctx, mb, doc, tree, parsed, messages, std::move(ext));
    if (!html) return std::unexpected(base::Errorf("%s: %w", id, html.error()));
    // Element identifiers are namespaced by the unique identifier, while Origin below takes the
    // plain block ID: matches n=0 and n=1 of one block stay distinct but share an origin.
    auto elements = convertToElements(*html, mb.UniqueID());
    if (!elements) return std::unexpected(base::Errorf("%s: %w", id, elements.error()));
    // A block without elements never reaches the placement, so it offers no anchors to other
    // blocks there.
    if (elements->empty()) continue;
    for (element::Element& e : *elements) e.Origin = id;
    // Must stay last for the block: mb is moved from here, and id may refer into it.
    rendered.push_back(matchElements{std::move(mb), std::move(*elements)});
  }
  return anchorElements(rendered);
}

}  // namespace common::specification::editor
