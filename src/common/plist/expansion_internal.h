// How much the XML and text writers may write out again for nodes they meet
// more than once. A tree read from a binary document shares nodes between
// parents; these forms have no references, so each meeting writes the node in
// full, and a few kilobytes of shared collections would otherwise become
// gigabytes of text.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "common/plist/value.h"

namespace common::plist::detail {

class repeatGuard {
 public:
  // Called as a writer reaches node; written is the count of bytes it has
  // written so far. Gives true when node is written again here: then the
  // writer calls leave() after it, and check() as it goes on inside.
  bool enter(const cfValue* node, bool held_elsewhere, uint64_t written);
  void leave(uint64_t written);
  // Ends the encoding with the codec's error once what was written again
  // exceeds kExpansionPerByte times what was written once (at least
  // kMinExpansion bytes).
  void check(uint64_t written) const {
    if (depth_ > 0) checkSlow(written);
  }

 private:
  void checkSlow(uint64_t written) const;

  std::unordered_set<const cfValue*> seen_;
  int depth_ = 0;          // nested repeats being written
  uint64_t start_ = 0;     // bytes written when the outermost repeat began
  uint64_t repeated_ = 0;  // bytes written by repeats that have ended
};

}  // namespace common::plist::detail
