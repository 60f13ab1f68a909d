// The data a shown block's template runs with: the match's variables, the
// document, the block's flags and the caller's extension value, and four
// questions a template may ask about the document:
//
//   {{if $.Matches "event.triggers[n]:exists"}} ... {{end}}
//   {{with $.Value "event.name"}}<input name="event.name" value="{{.}}">{{end}}
//   {{range $.Errors "event.triggers[n]"}}<p class="error">{{.}}</p>{{end}}
//   {{with $.CanMoveDown "event.actions[n]"}} ... value="{{.}}" ... {{end}}
//
// Their texts may use the block's variables (n, m, ...).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/specification/editor/matched_block.h"
#include "common/specification/editor/query/query.h"
#include "common/specification/runtime/flatten/flatten.h"

namespace common::specification::editor {

// Validation messages by expanded path (event.triggers[2]).
using errorMessages = std::map<std::string, std::vector<std::string>>;

class executeState {
 public:
  // Seen by the templates.
  query::VariableIndexes Match;                // a copy; empty without a match
  std::shared_ptr<flatten::Flattens> Root;     // the document (not owned)
  bool Foreground = false;
  bool Background = false;
  base::reflect::Any Ext;

  // Whether the query matches anywhere, with the block's variables bound.
  base::Result<bool> Matches(std::string_view text);
  // The value at the pattern's place in the document, fields named by their
  // JSON keys. A read makes the places it passes through: read only below
  // places that exist.
  base::Result<base::reflect::Any> Value(std::string_view text);
  // The messages recorded for the expanded path; none is no error.
  base::Result<std::vector<std::string>> Errors(std::string_view text);
  // For a list item's pattern: the index of the list's last item while the
  // item is before it, else 0 ("Move to Last" targets the nonzero result).
  base::Result<int64_t> CanMoveDown(std::string_view text);

  // Not seen by the templates.
  base::Context ctx;
  const errorMessages* messages = nullptr;  // may be null
  bool hasMatch = false;                    // Match holds a match's variables
  // The flattened document and the record it names; the texts parsed in
  // this call.
  std::shared_ptr<const flatten::Flatten> tree;
  std::shared_ptr<parsedTexts> parsed;

 private:
  const query::VariableIndexes* variables() const { return hasMatch ? &Match : nullptr; }
  base::Result<query::Pattern> pattern(std::string_view text);
};
QK_RECORD(executeState, QK_FIELD(Match), QK_FIELD(Root), QK_FIELD(Foreground), QK_FIELD(Background), QK_FIELD(Ext))

// Runs the block's template over its execution state and gives the HTML.
// The document is flattened once for the state's questions. A failure of
// the template is returned unchanged.
base::Result<std::string> BlockContentWithVariableIndexes(const base::Context& ctx, const MatchedBlock& mb,
                                                          const flatten::Flattens& doc,
                                                          const errorMessages* messages, base::reflect::Any ext);
// The same with the tree a matching flattened doc into, and its parses.
base::Result<std::string> blockContent(const base::Context& ctx, const MatchedBlock& mb, const flatten::Flattens& doc,
                                       std::shared_ptr<const flatten::Flatten> tree,
                                       std::shared_ptr<parsedTexts> parsed, const errorMessages* messages,
                                       base::reflect::Any ext);

}  // namespace common::specification::editor
