// The editor: turns one document (an event record) into the ordered form
// elements of an editor window, from an ordered set of blocks.
//
//   Editor editor;
//   QK_RETURN_IF_ERROR(editor.AppendBlocksFromFS(base, tree));
//   Exclusions x = Exclusions::New();    // kept with the window
//   auto elements = QK_TRY(editor.ElementsFor(ctx, event, x, &messages, nullptr));
//
// For a document it matches every block, ranks the matches and lets them
// claim paths with the window's exclusions (matched_block.h), runs each
// shown block's template (execute.h), converts the HTML into elements
// (html.h) and places anchored blocks inside the blocks that offer their
// anchors (anchor.h).
//
// Filled once, then only read. Calls keep nothing between them but what
// they write to the exclusions record the caller keeps; one record must
// not serve two calls at once, and the blocks must not change during one.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/htmltemplate/htmltemplate.h"
#include "base/reflect/reflect.h"
#include "common/specification/editor/block/block.h"
#include "common/specification/editor/element/element.h"
#include "common/specification/editor/exclusions.h"
#include "common/specification/editor/execute.h"
#include "common/specification/editor/matched_block.h"
#include "common/specification/runtime/flatten/flatten.h"
#include "common/webform/fs.h"

namespace common::specification::editor {

// Makes the value a shown block's template sees as $.Ext.
using Extension = std::function<base::Result<base::reflect::Any>(const MatchedBlock&)>;

class Editor {
 public:
  using BlockPtr = std::shared_ptr<const block::Block>;

  void AppendBlocks(std::vector<BlockPtr> blocks);
  // Reads every block document of fsys with templates cloned from base and
  // appends them in the reader's order; a failure appends none and is the
  // reader's, unchanged. templates: whether the bodies are parsed now or on
  // their first use (block::Templates).
  base::Error AppendBlocksFromFS(const base::htmltemplate::Template& base, common::webform::FS& fsys,
                                 block::Templates templates = block::Templates::kParse);
  void RemoveBlocks() { blocks_.clear(); }
  const std::vector<BlockPtr>& Blocks() const { return blocks_; }

  // The template blocks (tasks), in order, read as the walk goes: calls
  // yield with each until it answers false.
  class TemplateSeq {
   public:
    explicit TemplateSeq(const Editor& e) : e_(e) {}
    void operator()(const std::function<bool(const BlockPtr&)>& yield) const;

   private:
    const Editor& e_;
  };
  TemplateSeq TemplateBlocks() const { return TemplateSeq(*this); }

  // The shown blocks in display order; replaces the exclusions' continuity
  // and last-match records.
  base::Result<std::vector<MatchedBlock>> BlocksFor(const base::Context& ctx, const flatten::Flattens& doc,
                                                    Exclusions& exclusions) const;
  // The form elements of doc. messages (validation messages by path) and
  // extension may be null. A block's failure is "<block id>: <error>"; no
  // elements come back with it.
  base::Result<std::vector<element::Element>> ElementsFor(const base::Context& ctx, const flatten::Flattens& doc,
                                                          Exclusions& exclusions, const errorMessages* messages,
                                                          const Extension& extension) const;

 private:
  std::vector<BlockPtr> blocks_;
};

}  // namespace common::specification::editor
