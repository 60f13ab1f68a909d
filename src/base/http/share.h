// The one rule by which every table of what clients make the daemon hold
// (sessions, request bodies' bytes, event streams, served connections'
// slots, the worker pool's turns) shares its cap among principals
// (base::http::Principal). The browser interface's editors keep a bound
// per user of their own, and no shared total.
//
//   base::http::Shares shares(100);
//   auto v = shares.Seek(principal, 1, [&](const std::string& from) {
//     return dropOneOf(from);  // shares.Remove(from) with it; false: nothing of it may go now
//   });
//   if (v.kind != base::http::Shares::kAdmit) return refused;
//   shares.Add(principal);  // once given
//
// The rule: while the table has room, a unit is given (within the most one
// principal may hold, where the table has such a bound). At the cap, a
// principal that would still hold no more than an even share (the cap
// divided among those holding any, itself counted) takes a unit of the
// principal holding most, so that one holding less than its share is never
// refused while another holds more; any other asker can only replace a
// unit of its own. Which unit goes is the table's to say: its newest or
// least recently used one that nothing running holds. So no principal, nor
// the two that every local user has (its uid, and anonymous without its
// certificate), can hold what a third needs.
//
// Not synchronised: each table keeps one under its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace base::http {

class Shares {
 public:
  // cap: the most units the table holds for every principal together (0 or
  // less: no bound). most: the most one principal holds (0 or less: the
  // cap alone bounds it).
  explicit Shares(int64_t cap, int64_t most = 0) : cap_(cap), most_(most) {}

  int64_t Cap() const { return cap_; }
  int64_t Total() const { return total_; }
  int64_t Held(std::string_view principal) const;
  // How many principals hold any.
  size_t Holders() const { return held_.size(); }
  // The cap divided evenly among those holding any and principal (at least
  // one unit).
  int64_t Even(std::string_view principal) const;

  void Add(std::string_view principal, int64_t n = 1);
  // Never below zero; a principal left with none is forgotten.
  void Remove(std::string_view principal, int64_t n = 1);

  enum Kind {
    kAdmit,   // the n units fit as things stand
    kYield,   // a unit of `from` must go first (from may be the asker)
    kRefuse,  // refused: nothing that the rule lets go would make room
  };
  struct Verdict {
    Kind kind = kRefuse;
    std::string from;  // kYield: whose unit goes
  };
  // Whether n more units of principal fit; else whose unit must go first.
  // stuck names principals of whom nothing may go now (all their units held
  // by something running): none of them is named, and the next in the
  // rule's order is, or the verdict is a refusal. The table asks again
  // after each unit that goes.
  Verdict Admit(std::string_view principal, int64_t n = 1,
                const std::set<std::string, std::less<>>& stuck = {}) const;

  // The loop every table runs with Admit: while the n units do not fit,
  // drop(from) ends one unit of the principal the rule names, the table's
  // choice of which, and Removes it here; false when nothing of from may go
  // now (all of it held by something running), and from is passed over from
  // then on. Ends at kAdmit or kRefuse; with keepOwn, also at a kYield that
  // names principal itself, for a table that refuses rather than replace an
  // asker's own unit. The caller Adds the units once it gives them.
  template <class Drop>
  Verdict Seek(std::string_view principal, int64_t n, Drop&& drop, bool keepOwn = false) {
    std::set<std::string, std::less<>> stuck;
    for (;;) {
      Verdict v = Admit(principal, n, stuck);
      if (v.kind != kYield || (keepOwn && v.from == principal)) return v;
      if (!drop(std::as_const(v.from))) stuck.insert(std::move(v.from));
    }
  }

 private:
  int64_t cap_;
  int64_t most_;
  int64_t total_ = 0;
  std::map<std::string, int64_t, std::less<>> held_;  // none at 0
};

}  // namespace base::http
