/*
 * Renders one matched block to HTML by running its template over an executeState.
 * BlockContentWithVariableIndexes flattens the document once and passes the tree to blockContent,
 * which fills the state with the match's variables, flags and shared parses and then executes the
 * block. While the template runs it calls back into Matches, Value, Errors and CanMoveDown, which
 * resolve their texts through parsed with the block's variables.
 */
#include "common/specification/editor/execute.h"

#include "base/format.h"
#include "base/htmltemplate/htmltemplate.h"
#include "base/io/io.h"
#include "base/reflect/method.h"
#include "common/edit/edit.h"
#include "common/specification/editor/patterns_internal.h"

namespace common::specification::editor {

QK_DEFINE_RECORD(executeState)
QK_METHODS(executeState, QK_METHOD(executeState, Matches), QK_METHOD(executeState, Value),
           QK_METHOD(executeState, Errors), QK_METHOD(executeState, CanMoveDown))

base::Result<query::Pattern> executeState::pattern(std::string_view text) { return parsed->pattern(text); }

base::Result<bool> executeState::Matches(std::string_view text) {
  const base::Result<query::Query>& q = parsed->query(text);
  if (!q) return std::unexpected(q.error());
  // variables() is null without a match, so the query is then evaluated with no bindings at all.
  auto matches = QK_TRY(query::EvaluateWithVariables(ctx, *tree, *q, variables()));
  return !matches.empty();
}

// Expands a copy of its own, since ExpandWithVariables changes the pattern in place: with n = 1,
// event.triggers[n] reads event.triggers[1].
base::Result<base::reflect::Any> executeState::Value(std::string_view text) {
  query::Pattern p = QK_TRY(pattern(text));
  QK_RETURN_IF_ERROR(p.ExpandWithVariables(Match));
  return p.GetValue(common::edit::WithTag(ctx, "json"), tree->OriginRecord());
}

base::Result<std::vector<std::string>> executeState::Errors(std::string_view text) {
  const base::Result<query::Pattern>& p = parsed->pattern(text);
  if (!p) return std::unexpected(p.error());
  // Expansion comes before the look at messages, so a text that cannot be expanded fails even when
  // there are no messages. The lookup is by the exact path: messages under event.triggers[2].time
  // are not given for event.triggers[2].
  std::string path = QK_TRY(p->Expand(Match));
  if (messages) {
    auto it = messages->find(path);
    if (it != messages->end()) return it->second;
  }
  return std::vector<std::string>();
}

// PopIndex takes the last index off, which leaves list naming the list itself for the length
// lookup. With n = 1 in a list of four, last is 3 and so is the result; with n = 3, or in a list
// of one, it is 0.
base::Result<int64_t> executeState::CanMoveDown(std::string_view text) {
  query::Pattern list = QK_TRY(pattern(text));
  int64_t i = QK_TRY(list.PopIndex(variables()));
  auto length = QK_TRY(query::ValueForAttribute(ctx, list, *tree, variables(), "length"));
  if (!length || length->IsMissing()) {
    return std::unexpected(base::Errorf("expect flattened length attribute: %q", list.String()));
  }
  if (length->kind() != query::AttributeValue::Kind::kInt64) {
    return std::unexpected(base::New("require Int64 for flattened length attribute"));
  }
  int64_t last = length->int_value() - 1;
  return i < last ? last : 0;
}

base::Result<std::string> blockContent(const base::Context& ctx, const MatchedBlock& mb, const flatten::Flattens& doc,
                                       std::shared_ptr<const flatten::Flatten> tree,
                                       std::shared_ptr<parsedTexts> parsed, const errorMessages* messages,
                                       base::reflect::Any ext) {
  executeState state;
  state.ctx = ctx;
  state.messages = messages;
  if (auto vi = mb.MatchedVariables()) {
    state.Match = std::move(*vi);
    state.hasMatch = true;
  }
  // Root refers to the caller's document for as long as the execution runs.
  state.Root = std::shared_ptr<flatten::Flattens>(std::shared_ptr<void>(), const_cast<flatten::Flattens*>(&doc));
  state.Foreground = mb.foregroundBlock;
  state.Background = mb.backgroundBlock;
  state.Ext = std::move(ext);
  state.tree = std::move(tree);
  // The state's methods use parsed unchecked, so it must not be null here.
  state.parsed = parsed ? std::move(parsed) : std::make_shared<parsedTexts>();
  if (!mb.Block) return std::unexpected(base::New("matched block without a block"));
  base::io::StringWriter out;
  QK_RETURN_IF_ERROR(mb.Block->ExecuteContents(out, base::htmltemplate::Value::Of(state)));
  return out.Take();
}

base::Result<std::string> BlockContentWithVariableIndexes(const base::Context& ctx, const MatchedBlock& mb,
                                                          const flatten::Flattens& doc,
                                                          const errorMessages* messages, base::reflect::Any ext) {
  auto tree = std::make_shared<flatten::Flatten>();
  QK_RETURN_IF_ERROR(doc.Flatten_(ctx, *tree));
  return blockContent(ctx, mb, doc, std::move(tree), mb.parsed, messages, std::move(ext));
}

}  // namespace common::specification::editor
