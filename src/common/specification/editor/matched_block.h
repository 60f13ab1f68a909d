// Which blocks an editor shows for a document, with which variables and in
// which order.
//
// Every block is matched against the flattened document, once for each
// binding of its criteria's variables. The matches are ranked and, in rank
// order, claim the paths their headers list: a path is held by one shown
// block at a time, so a lower-ranked match for a held path is dropped
// unless the holder is excluded there or the continuity record names the
// lower-ranked block for it. The survivors are shown in display order
// (their place in the document); each is marked background when another
// candidate waits behind it and foreground when it stands in for a
// higher-ranked one.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "common/specification/editor/block/block.h"
#include "common/specification/editor/block/criteria.h"
#include "common/specification/editor/exclusions.h"
#include "common/specification/editor/query/query.h"
#include "common/specification/runtime/flatten/flatten.h"

namespace common::specification::editor {

namespace flatten = ::common::specification::runtime::flatten;

class parsedTexts;

// The variables a claim or sort pattern may use besides the match's own:
// the place before every item of a list and after every one.
inline constexpr int64_t kLeading = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kTrailing = std::numeric_limits<int64_t>::max();

// One match of one block. Matchings make them; a hand-made one may lack a
// match (or a block).
class MatchedBlock {
 public:
  MatchedBlock() = default;
  MatchedBlock(std::shared_ptr<const block::Block> b, std::optional<block::Matched> m)
      : Block(std::move(b)), matched(std::move(m)) {}

  std::shared_ptr<const block::Block> Block;
  std::optional<block::Matched> matched;
  // The user excluded the block for one of its claimed paths.
  bool excluded = false;
  // Shown although a higher-ranked match held one of its paths.
  bool foregroundBlock = false;
  // A lower-ranked match claimed one of its paths while it held it.
  bool backgroundBlock = false;

  // The block identifier; empty without a block.
  const std::string& ID() const;
  // A template block: one with a catalogue template (a task).
  bool IsTemplate() const;

  // The header's claim patterns with their variables replaced, in header
  // order; "leading" and "trailing" are bound unless the match binds them.
  base::Result<std::vector<std::string>> Claim() const;
  // "event-actions-type-warn(n=2)", "x(m=0,n=1)", "event()": the block
  // identifier and the match's variables in name order; empty without a
  // block, the bare identifier without a match.
  std::string UniqueID() const;
  // A copy of the match's variables; none without a match.
  std::optional<query::VariableIndexes> MatchedVariables() const;
  // "id(matched:event.actions[2] (map[n:2]:weights[10 2]))".
  std::string String() const;
  // The anchor pattern with the match's own variables replaced; empty
  // without one.
  base::Result<std::string> Anchor() const;

  // The flattened document the match was found in, kept alive with the
  // match's places; and the texts the matching parsed, shared with later
  // steps of the same call. Both may be null for a hand-made match.
  std::shared_ptr<const flatten::Flatten> tree;
  std::shared_ptr<parsedTexts> parsed;

 private:
  base::Result<std::string> expand(std::string_view text, const query::VariableIndexes& vi) const;
};

// The variable source of sort weights: "leading" and "trailing", then the
// match's variables.
class blockVariables final : public query::HasVariables {
 public:
  explicit blockVariables(const block::Matched& m) : m_(m) {}
  std::optional<int64_t> Variable(std::string_view name) const override;

 private:
  const block::Matched& m_;
};

// The block's matches in tree, in order, with sort weights when the block
// has a sort pattern ("sort: %w", "sort weights: %w"). parsed may be null.
base::Result<std::vector<MatchedBlock>> matchesWithBlock(const base::Context& ctx,
                                                         std::shared_ptr<const flatten::Flatten> tree,
                                                         std::shared_ptr<const block::Block> b,
                                                         std::shared_ptr<parsedTexts> parsed);

// Display order: by sort weights (else weights), then by criteria.
int CompareMatchedBlocks(const MatchedBlock& a, const MatchedBlock& b);
// Rank order, in place: template blocks first; then fewer claims, then
// display order; between two template blocks the other way round. Stable:
// equal matches keep their order, so an event always shows the same
// blocks.
void RankMatchedBlocks(std::vector<MatchedBlock>& list);

// The whole matching of doc against blocks, in display order. On success
// the exclusions' continuity and last-match records are replaced; on
// failure nothing of them changes. A failure of one block names it: "%s: %w".
base::Result<std::vector<MatchedBlock>> match(const base::Context& ctx, const flatten::Flattens& doc,
                                              std::span<const std::shared_ptr<const block::Block>> blocks,
                                              Exclusions& exclusions);
// The same over a flattened tree, sharing parsed texts with the caller.
base::Result<std::vector<MatchedBlock>> matchTree(const base::Context& ctx,
                                                  std::shared_ptr<const flatten::Flatten> tree,
                                                  std::span<const std::shared_ptr<const block::Block>> blocks,
                                                  Exclusions& exclusions, std::shared_ptr<parsedTexts> parsed);

}  // namespace common::specification::editor
