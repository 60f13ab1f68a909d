/*
 * Matches blocks against one flattened document and settles which of them are shown. match
 * flattens the document and passes the tree to matchTree, which gathers the matches of each block
 * from matchesWithBlock, ranks them, lets them claim paths in that order and sorts the survivors
 * for display. The matches share the tree and the cache of parsed texts through shared pointers,
 * so both outlive the call for as long as a match does. The exclusions are consulted while paths
 * are claimed and get their new records after that, so the order of these steps matters.
 */
#include "common/specification/editor/matched_block.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "common/specification/editor/patterns_internal.h"

namespace common::specification::editor {

namespace {

// ID() returns a reference, so the empty identifier needs storage that outlives the call.
const std::string kNoID;

// The parse of text, through the call's cache when there is one.
base::Result<query::Pattern> patternOf(parsedTexts* parsed, std::string_view text) {
  if (parsed) return parsed->pattern(text);
  return query::ParsePattern(text);
}

}  // namespace

const std::string& MatchedBlock::ID() const { return Block ? Block->header.ID : kNoID; }

bool MatchedBlock::IsTemplate() const { return Block && Block->header.Catalogue.Template.has_value(); }

base::Result<std::string> MatchedBlock::expand(std::string_view text, const query::VariableIndexes& vi) const {
  if (parsed) {
    // A reference into the cache, so a text used by many matches is neither parsed nor copied
    // again.
    const base::Result<query::Pattern>& p = parsed->pattern(text);
    if (!p) return std::unexpected(p.error());
    return p->Expand(vi);
  }
  return query::ExpandPattern(text, vi);
}

base::Result<std::vector<std::string>> MatchedBlock::Claim() const {
  std::vector<std::string> out;
  if (!Block) return out;
  query::VariableIndexes vi = matched ? matched->MatchedVariables() : query::VariableIndexes();
  // try_emplace leaves an existing entry alone, so a variable of the match with this name keeps
  // its own index.
  vi.try_emplace("leading", kLeading);
  vi.try_emplace("trailing", kTrailing);
  out.reserve(Block->header.Claim.size());
  for (const std::string& claim : Block->header.Claim) out.push_back(QK_TRY(expand(claim, vi)));
  return out;
}

std::string MatchedBlock::UniqueID() const {
  if (!Block) return "";
  std::string id = Block->header.ID;
  if (!matched) return id;
  id += '(';
  bool first = true;
  for (const auto& [name, index] : matched->MatchedVariables()) {  // a std::map: byte order of the names
    if (!first) id += ',';
    first = false;
    id += name;
    id += '=';
    id += std::to_string(index);
  }
  id += ')';
  return id;
}

std::optional<query::VariableIndexes> MatchedBlock::MatchedVariables() const {
  // No match gives no value, which differs from a match that binds no variables and gives an empty
  // map.
  if (!matched) return std::nullopt;
  return matched->MatchedVariables();
}

std::string MatchedBlock::String() const {
  return ID() + "(" + (matched ? matched->String() : std::string("<nil>")) + ")";
}

base::Result<std::string> MatchedBlock::Anchor() const {
  // A missing block, a missing anchor and an empty anchor all give an empty text, not an error.
  if (!Block || !Block->header.Anchor || Block->header.Anchor->empty()) return "";
  // Unlike in Claim, "leading" and "trailing" are not added to the variables here.
  return expand(*Block->header.Anchor, matched ? matched->MatchedVariables() : query::VariableIndexes());
}

std::optional<int64_t> blockVariables::Variable(std::string_view name) const {
  // The two fixed names are tested first, so here they win over a variable of the match with the
  // same name, the reverse of Claim.
  if (name == "leading") return kLeading;
  if (name == "trailing") return kTrailing;
  return m_.Variable(name);
}

base::Result<std::vector<MatchedBlock>> matchesWithBlock(const base::Context& ctx,
                                                         std::shared_ptr<const flatten::Flatten> tree,
                                                         std::shared_ptr<const block::Block> b,
                                                         std::shared_ptr<parsedTexts> parsed) {
  std::vector<block::Matched> matches = QK_TRY(b->header.Match.Matches(ctx, *tree));
  if (const auto& sort = b->header.Sort) {
    auto pattern = patternOf(parsed.get(), *sort);
    if (!pattern) return std::unexpected(base::Errorf("sort: %w", pattern.error()));
    for (block::Matched& m : matches) {
      // Weights are computed while m is still intact; the loop below moves it into its
      // MatchedBlock.
      auto weights = pattern->Weights(*tree, blockVariables(m));
      if (!weights) return std::unexpected(base::Errorf("sort weights: %w", weights.error()));
      m.SetSortWeights(std::move(*weights));
    }
  }
  std::vector<MatchedBlock> out;
  out.reserve(matches.size());
  for (block::Matched& m : matches) {
    MatchedBlock mb(b, std::move(m));
    mb.tree = tree;
    mb.parsed = parsed;
    out.push_back(std::move(mb));
  }
  return out;
}

int CompareMatchedBlocks(const MatchedBlock& a, const MatchedBlock& b) {
  auto weights = [](const MatchedBlock& m) {
    return m.matched ? m.matched->SortWeights() : std::optional<std::vector<int64_t>>();
  };
  // Any difference in weights decides; the criteria are compared only on a tie.
  if (int c = query::compareWeights(weights(a), weights(b))) return c;
  // A match without a block sorts before one with a block, and two without are equal, so the
  // criteria below are read only when both blocks exist.
  if (!a.Block || !b.Block) return a.Block ? 1 : b.Block ? -1 : 0;
  return block::CompareMatchCriteria(a.Block->header.Match, b.Block->header.Match);
}

namespace {

int rank(const MatchedBlock& a, const MatchedBlock& b) {
  bool ta = a.IsTemplate(), tb = b.IsTemplate();
  // Past this line both are templates or neither is, so the single flag ta speaks for both.
  if (ta != tb) return ta ? -1 : 1;
  size_t ca = a.Block ? a.Block->header.Claim.size() : 0;
  size_t cb = b.Block ? b.Block->header.Claim.size() : 0;
  int c = ca < cb ? -1 : ca > cb ? 1 : CompareMatchedBlocks(a, b);
  // With 3 claims against 1, c is 1: an ordinary block with 3 claims ranks after, while for two
  // templates the sign flips to -1 and the one with 3 claims ranks first.
  return ta ? -c : c;  // among tasks, the more specific first
}

}  // namespace

void RankMatchedBlocks(std::vector<MatchedBlock>& list) {
  std::stable_sort(list.begin(), list.end(), [](const MatchedBlock& a, const MatchedBlock& b) { return rank(a, b) < 0; });
}

base::Result<std::vector<MatchedBlock>> match(const base::Context& ctx, const flatten::Flattens& doc,
                                              std::span<const std::shared_ptr<const block::Block>> blocks,
                                              Exclusions& exclusions) {
  // Filled here while still mutable; matchTree then takes it as a shared pointer to const.
  auto tree = std::make_shared<flatten::Flatten>();
  QK_RETURN_IF_ERROR(doc.Flatten_(ctx, *tree));
  return matchTree(ctx, std::move(tree), blocks, exclusions, std::make_shared<parsedTexts>());
}

base::Result<std::vector<MatchedBlock>> matchTree(const base::Context& ctx,
                                                  std::shared_ptr<const flatten::Flatten> tree,
                                                  std::span<const std::shared_ptr<const block::Block>> blocks,
                                                  Exclusions& exclusions, std::shared_ptr<parsedTexts> parsed) {
  std::vector<MatchedBlock> ranked;
  for (const std::shared_ptr<const block::Block>& b : blocks) {
    auto matches = matchesWithBlock(ctx, tree, b, parsed);
    // The identifier is prefixed here because matchesWithBlock's own errors do not say which block
    // failed.
    if (!matches) return std::unexpected(base::Errorf("%s: %w", b->header.ID, matches.error()));
    std::move(matches->begin(), matches->end(), std::back_inserter(ranked));
  }
  RankMatchedBlocks(ranked);

  // Claim in rank order. Matches are named by their position in ranked;
  // claims[i] are the paths of ranked[i].
  std::vector<std::vector<std::string>> claims(ranked.size());
  // The position in ranked of the match that holds each path. Excluded matches are entered too.
  std::map<std::string, size_t, std::less<>> held;
  blockLists lastMatch;
  std::vector<size_t> shown;
  for (size_t i = 0; i < ranked.size(); ++i) {
    MatchedBlock& m = ranked[i];
    claims[i] = QK_TRY(m.Claim());
    const std::vector<std::string>& paths = claims[i];
    for (const std::string& p : paths) {
      // One excluded path marks the whole match as excluded, so the rest need no look-up.
      if (exclusions.IsExcluded(p, m.ID())) {
        m.excluded = true;
        break;
      }
    }
    bool keep = true;
    for (const std::string& p : paths) {
      // Recorded before the match can be dropped, so each path lists its candidates in rank order,
      // shown or not.
      lastMatch[p].push_back(m.ID());
      auto h = held.find(p);
      if (h == held.end()) continue;
      MatchedBlock& holder = ranked[h->second];
      // Set for any later claimant, even one that is dropped a few lines below.
      holder.backgroundBlock = true;
      // An excluded holder does not block the path, so the match may take it over.
      if (holder.excluded) continue;
      if (exclusions.IsPreferred(p, m.ID())) {
        // The holder leaves the shown list as a whole, whatever other paths it claims.
        std::erase(shown, h->second);
      } else {
        keep = false;
      }
    }
    if (!keep) continue;
    // An excluded match is not shown but still goes on to hold its paths. If A is excluded and
    // ranks before B on the same path, A holds it first; B then finds an excluded holder, is
    // shown, takes the path over and is marked foreground.
    if (!m.excluded) shown.push_back(i);
    for (const std::string& p : paths) {
      auto [h, fresh] = held.try_emplace(p, i);
      if (!fresh) {
        m.foregroundBlock = true;
        h->second = i;
      }
    }
  }

  // Rank order has done its work once the claims are settled; what remains is sorted by place in
  // the document. Positions are sorted, not matches, because claims is indexed by them.
  std::stable_sort(shown.begin(), shown.end(),
                   [&](size_t a, size_t b) { return CompareMatchedBlocks(ranked[a], ranked[b]) < 0; });
  blockChoices continuity;
  for (size_t i : shown) {
    for (const std::string& p : claims[i]) continuity[p] = ranked[i].ID();
  }
  // IsPreferred above had to answer from the earlier record, and the last step that can fail is
  // behind us, so both records are replaced only here.
  exclusions.Selected(std::move(continuity));
  exclusions.Matched(std::move(lastMatch));

  std::vector<MatchedBlock> out;
  out.reserve(shown.size());
  // The matches are moved out last, after the comparisons and the continuity record have read
  // them.
  for (size_t i : shown) out.push_back(std::move(ranked[i]));
  return out;
}

}  // namespace common::specification::editor
