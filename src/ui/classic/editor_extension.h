// What the browser interface's editor gives the block templates as $.Ext:
// the editor window's variables and the catalogue of task templates.
//
//   {{$filter := $.Ext.Var.filter}}
//   {{range $.Ext.TemplatesFor $filter}}<h2>{{.Label}}</h2>{{range .Items}}...{{end}}{{end}}
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/reflect/reflect.h"
#include "common/specification/editor/block/block.h"
#include "common/specification/editor/editor.h"
#include "common/specification/editor/element/element.h"

namespace ui::classic {

// One group of the catalogue: an element carrying only the group's name as
// its label, and the group's task templates.
struct templateGroup {
  ::common::specification::editor::element::Element Element;
  std::vector<::common::specification::editor::element::Element> Items;
};
QK_RECORD(templateGroup, QK_EMBED(Element), QK_FIELD(Items))

class editorExtension {
 public:
  editorExtension() = default;
  editorExtension(const ::common::specification::editor::Editor* editor, std::map<std::string, std::string> vars)
      : editor_(editor), vars_(std::move(vars)) {}

  // The window's variables as they were when its items were built; a
  // missing key reads as empty.
  std::map<std::string, std::string> Var() const { return vars_; }
  // The task templates whose texts hold every word of the query (any case),
  // by catalogue group in byte order; every template for a blank query.
  std::vector<templateGroup> TemplatesFor(const std::string& query) const;

 private:
  const ::common::specification::editor::Editor* editor_ = nullptr;
  std::map<std::string, std::string> vars_;
};
QK_RECORD(editorExtension)

// An extension over the editor's blocks (which must outlive it) and a copy
// of the variables.
editorExtension newExtension(const ::common::specification::editor::Editor& editor,
                             std::map<std::string, std::string> vars);
// The factory the editor calls for every shown block: a new extension each
// time, never a failure.
::common::specification::editor::Extension extensionFunc(const ::common::specification::editor::Editor& editor,
                                                         std::map<std::string, std::string> vars);

// The catalogue entry of a task-template block: a heading whose button
// ("event:template" = the block's id) applies the template to the event.
::common::specification::editor::element::Element elementFromBlock(
    const ::common::specification::editor::block::Block& b);

}  // namespace ui::classic
