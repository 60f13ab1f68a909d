// Anchored placement: the elements of a block with an anchor go right
// before the anchor element (an empty link with that identifier) that
// another shown block emits; blocks without one follow each other in
// display order. So each action's block lands inside the event's actions
// section, in list order, and the blocks of an action's own lists inside
// the action's block.
//
// The placement builds a tree of runs of elements: a node's `before`
// subtree comes first, then its own elements, then its `after` subtree.
// Putting a block before an anchor splits the run holding the anchor there.
#pragma once

#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/specification/editor/element/element.h"
#include "common/specification/editor/matched_block.h"

namespace common::specification::editor {

// One shown block with the elements its HTML gave.
struct matchElements {
  MatchedBlock match;
  std::vector<element::Element> elements;
};

struct elementTreeNode {
  elementTreeNode* before = nullptr;
  elementTreeNode* after = nullptr;
  // A contiguous run of one block's elements.
  std::vector<element::Element> elements;
  const matchElements* origin = nullptr;
};

// The nodes of one placement; they live as long as it.
using elementTreeNodes = std::deque<elementTreeNode>;

// The identifiers of every anchor element of the blocks, in block order and
// element order: what an unresolved anchor could have named.
std::vector<std::string> logAnchorElements(std::span<const matchElements> blocks);

// Every element of the shown blocks in their places. An anchor no block
// offers drops its block with a debug entry "unresolved block anchor"; an
// anchor marked omitted drops it silently.
base::Result<std::vector<element::Element>> anchorElements(std::span<const matchElements> blocks);

// Looks for an anchor element with identifier anchor in root's tree and
// puts n before it: whether it was found (also when it is omitted and n
// goes nowhere). nodes receives a node when a run is split.
base::Result<bool> insertIfAnchorMatched(elementTreeNodes& nodes, elementTreeNode* root, std::string_view anchor,
                                         elementTreeNode* n);

// Visits every node of root's tree once, in order, with a stack of its own
// (no depth of nesting reaches the thread's). A visit's failure ends the
// walk with it, except errStopWalk, which ends it without one.
extern const base::Error errStopWalk;
base::Error walkNodes(elementTreeNode* root, const std::function<base::Error(elementTreeNode*)>& visit);

std::vector<element::Element> elementsFromRoot(elementTreeNode* root);

}  // namespace common::specification::editor
