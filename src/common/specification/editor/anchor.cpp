/*
 * Merges the elements of several blocks into one list, putting each anchored block before the
 * anchor it names. anchorElements makes one node per block, then takes them in order: blocks
 * without an anchor join the root's after chain, the others are hung in by insertIfAnchorMatched.
 * walkNodes gives the order for both the search and the final flattening, so the two agree on what
 * comes first.
 */
#include "common/specification/editor/anchor.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "base/log.h"

namespace common::specification::editor {

const base::Error errStopWalk = base::New("stop walk");

std::vector<std::string> logAnchorElements(std::span<const matchElements> blocks) {
  std::vector<std::string> ids;
  for (const matchElements& b : blocks) {
    for (const element::Element& e : b.elements) {
      if (e.Type == element::Type::kAnchor) ids.push_back(e.ID);
    }
  }
  return ids;
}

// A node stays on the stack while its before subtree is walked; marked tells on the second sight
// that this is done. The after node then replaces it instead of being pushed, so a long after
// chain does not grow the stack. after is read once the visit has returned.
base::Error walkNodes(elementTreeNode* root, const std::function<base::Error(elementTreeNode*)>& visit) {
  if (!root) return {};
  std::vector<elementTreeNode*> stack{root};
  std::unordered_set<const elementTreeNode*> marked;
  while (!stack.empty()) {
    elementTreeNode* top = stack.back();
    if (marked.insert(top).second && top->before) {
      stack.push_back(top->before);
      continue;
    }
    if (base::Error err = visit(top)) {
      if (err == errStopWalk) return {};
      return err;
    }
    if (top->after) {
      stack.back() = top->after;
    } else {
      stack.pop_back();
    }
  }
  return {};
}

base::Result<bool> insertIfAnchorMatched(elementTreeNodes& nodes, elementTreeNode* root, std::string_view anchor,
                                         elementTreeNode* n) {
  bool found = false;
  base::Error err = walkNodes(root, [&](elementTreeNode* v) -> base::Error {
    auto at = std::find_if(v->elements.begin(), v->elements.end(), [&](const element::Element& e) {
      return e.Type == element::Type::kAnchor && e.ID == anchor;
    });
    if (at == v->elements.end()) return {};
    found = true;
    if (at->Omit) return errStopWalk;
    elementTreeNode* t = v;
    // Splits the run so that the anchor leads the second half: a, b, X, c becomes a, b in v and X,
    // c in t. An anchor that is already first needs no split.
    if (at != v->elements.begin()) {
      t = &nodes.emplace_back();
      t->elements.assign(std::make_move_iterator(at), std::make_move_iterator(v->elements.end()));
      v->elements.erase(at, v->elements.end());
      t->origin = v->origin;
      t->after = v->after;
      v->after = t;
    }
    // Blocks with the same anchor keep their order: the earlier one moves to the far end of n's
    // before chain and is walked first. Linking n to itself would make a ring, hence the check.
    if (t->before != n) {
      elementTreeNode* previous = t->before;
      t->before = n;
      elementTreeNode* end = n;
      while (end->before) end = end->before;
      end->before = previous;
    }
    return errStopWalk;
  });
  if (err) return std::unexpected(err);
  return found;
}

std::vector<element::Element> elementsFromRoot(elementTreeNode* root) {
  std::vector<element::Element> out;
  // The visit never fails.
  (void)walkNodes(root, [&](elementTreeNode* v) -> base::Error {
    out.insert(out.end(), v->elements.begin(), v->elements.end());
    return {};
  });
  return out;
}

base::Result<std::vector<element::Element>> anchorElements(std::span<const matchElements> blocks) {
  // A deque, because the tree holds plain pointers and emplace_back at its end leaves the existing
  // nodes where they are.
  elementTreeNodes nodes;
  std::vector<elementTreeNode*> placed;
  placed.reserve(blocks.size());
  for (const matchElements& b : blocks) {
    elementTreeNode& n = nodes.emplace_back();
    n.elements = b.elements;
    n.origin = &b;
    placed.push_back(&n);
  }
  elementTreeNode* root = nullptr;
  elementTreeNode* last = nullptr;  // the end of the root's chain of after links
  for (size_t i = 0; i < placed.size(); ++i) {
    elementTreeNode* n = placed[i];
    std::string anchor = QK_TRY(n->origin->match.Anchor());
    if (anchor.empty()) {
      if (!root) {
        root = last = n;
      } else {
        while (last->after) last = last->after;  // a split may have lengthened the chain
        last->after = n;
        last = n;
      }
      continue;
    }
    bool found = QK_TRY(insertIfAnchorMatched(nodes, root, anchor, n));
    // The host may come later in the list and not be in the root's tree yet; n then travels with
    // it. As only the root and later blocks are searched, two blocks that name each other cannot
    // form a ring: the second finds nothing and both are left out.
    for (size_t j = i + 1; !found && j < placed.size(); ++j) {
      found = QK_TRY(insertIfAnchorMatched(nodes, placed[j], anchor, n));
    }
    if (!found) {
      base::DefaultLogger().Debug("unresolved block anchor", "anchor", anchor, "available", logAnchorElements(blocks),
                                  "block", n->origin->match.ID());
    }
  }
  return elementsFromRoot(root);
}

}  // namespace common::specification::editor
