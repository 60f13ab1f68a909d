#include "base/http/share.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace base::http {
namespace {

using Holdings = std::vector<std::pair<std::string, int64_t>>;

Shares Make(int64_t cap, const Holdings& holdings, int64_t most = 0) {
  Shares s(cap, most);
  for (const auto& [who, n] : holdings) s.Add(who, n);
  return s;
}

std::string Text(const Shares::Verdict& v) {
  switch (v.kind) {
    case Shares::kAdmit:
      return "admit";
    case Shares::kRefuse:
      return "refuse";
    case Shares::kYield:
      return "yield " + (v.from.empty() ? std::string("anonymous") : v.from);
  }
  return "?";
}

// "" is every anonymous client together; "uid 501" and "" are the two
// principals of one local user who keeps its certificate on one connection
// and not on another.
TEST(SharesTest, WhoGivesUpAUnit) {
  struct Case {
    const char* name;
    int64_t cap, most;
    Holdings held;
    std::string asker;
    int64_t n;
    std::set<std::string, std::less<>> stuck;
    std::string want;
  } cases[] = {
      {"room: anyone", 100, 0, {{"", 90}}, "", 1, {}, "admit"},
      {"room: the last unit", 100, 0, {{"", 60}, {"uid 501", 39}}, "uid 0", 1, {}, "admit"},
      {"no cap", 0, 0, {{"", 1000}}, "", 1000, {}, "admit"},
      {"one user's two principals, a third asks", 100, 0, {{"", 50}, {"uid 501", 50}}, "uid 0", 1, {},
       "yield anonymous"},
      {"the larger of the pair goes", 100, 0, {{"", 40}, {"uid 501", 60}}, "uid 0", 1, {}, "yield uid 501"},
      {"one big holder, a small one asks", 100, 0, {{"", 99}, {"uid 501", 1}}, "uid 501", 1, {},
       "yield anonymous"},
      {"the big holder replaces its own", 100, 0, {{"", 99}, {"uid 501", 1}}, "", 1, {}, "yield anonymous"},
      {"a tie: each replaces its own", 100, 0, {{"a", 50}, {"b", 50}}, "a", 1, {}, "yield a"},
      {"the largest holds more than the asker will", 100, 0, {{"a", 51}, {"b", 49}}, "b", 1, {}, "yield a"},
      {"over its even share: its own", 100, 0, {{"a", 60}, {"b", 39}, {"c", 1}}, "b", 1, {}, "yield b"},
      {"under its even share: the largest's", 100, 0, {{"a", 60}, {"b", 39}, {"c", 1}}, "c", 1, {}, "yield a"},
      {"a newcomer beside many", 100, 0, {{"a", 25}, {"b", 25}, {"c", 25}, {"d", 25}}, "e", 1, {}, "yield a"},
      {"the largest is stuck: the next", 100, 0, {{"a", 50}, {"b", 30}, {"c", 20}}, "d", 1, {"a"}, "yield b"},
      {"every other is stuck: its own", 100, 0, {{"a", 50}, {"b", 50}}, "b", 1, {"a"}, "yield b"},
      {"nothing may go", 100, 0, {{"a", 50}, {"b", 50}}, "c", 1, {"a", "b"}, "refuse"},
      {"holding none and the rest stuck", 100, 0, {{"a", 100}}, "b", 1, {"a"}, "refuse"},
      {"bytes: within its share", 100, 0, {{"a", 90}}, "b", 20, {}, "yield a"},
      {"bytes: past its share", 100, 0, {{"a", 55}, {"b", 45}}, "b", 10, {}, "yield b"},
      {"bytes: too many for anyone", 100, 0, {{"a", 100}}, "b", 200, {}, "refuse"},
      {"past its own bound with room: its own", 100, 10, {{"a", 10}}, "a", 1, {}, "yield a"},
      {"past its own bound: never another's", 100, 10, {{"a", 10}, {"b", 90}}, "a", 1, {}, "yield a"},
      {"within its own bound at the cap", 20, 10, {{"a", 10}, {"b", 9}, {"c", 1}}, "c", 1, {}, "yield a"},
  };
  for (const Case& c : cases) {
    Shares s = Make(c.cap, c.held, c.most);
    EXPECT_EQ(Text(s.Admit(c.asker, c.n, c.stuck)), c.want) << c.name;
  }
}

TEST(SharesTest, EvenShareCountsTheAsker) {
  Shares s(100);
  EXPECT_EQ(s.Even("a"), 100);
  s.Add("a", 70);
  s.Add("b", 30);
  EXPECT_EQ(s.Even("a"), 50);
  EXPECT_EQ(s.Even("c"), 33);
  s.Remove("b", 100);  // never below zero, and forgotten
  EXPECT_EQ(s.Holders(), 1u);
  EXPECT_EQ(s.Total(), 70);
  EXPECT_EQ(s.Held("b"), 0);
  EXPECT_EQ(Shares(2).Even("z"), 2);
  EXPECT_EQ(Make(2, {{"a", 1}, {"b", 1}}).Even("c"), 1);  // never below one
}

// A table that lets any unit go, driven by the rule from many principals
// asking in random order: it never passes its cap, and a principal that
// holds less than an even share is never refused, nor made to give up its
// own, while another holds more.
TEST(SharesTest, UnderItsShareNeverRefusedWhileAnotherHoldsMore) {
  std::mt19937 random(7);
  const std::vector<std::string> principals = {"", "uid 0", "uid 501", "uid 502"};
  for (int64_t cap : {1, 3, 10, 100}) {
    SCOPED_TRACE(cap);
    Shares s(cap);
    for (int step = 0; step < 5000; ++step) {
      // The anonymous clients and one user ask most.
      std::discrete_distribution<size_t> pick({6, 1, 4, 1});
      const std::string& who = principals[pick(random)];
      if (random() % 5 == 0 && s.Held(who) > 0) {
        s.Remove(who);
        continue;
      }
      const int64_t before = s.Held(who);
      const int64_t even = s.Even(who);
      int64_t larger = 0;
      for (const std::string& other : principals) {
        if (other != who) larger = std::max(larger, s.Held(other));
      }
      Shares::Verdict v;
      for (int round = 0; round < 2; ++round) {
        v = s.Admit(who);
        if (v.kind != Shares::kYield) break;
        ASSERT_EQ(round, 0) << "a unit gone made no room";
        s.Remove(v.from);
      }
      if (before < even && larger > before + 1) {
        ASSERT_EQ(v.kind, Shares::kAdmit) << "step " << step;
        EXPECT_EQ(s.Held(who), before) << "it gave up its own, step " << step;
      }
      if (v.kind == Shares::kAdmit) s.Add(who);
      ASSERT_LE(s.Total(), cap);
    }
  }
}

// The admit loop: each unit the rule names goes by the table's drop until
// the asker fits; a principal whose units cannot go is passed over; keepOwn
// stops where only the asker's own would go.
TEST(SharesTest, SeekDropsWhatTheRuleNamesUntilTheAskerFits) {
  struct Case {
    std::string name;
    Holdings holdings;
    std::string asker;
    std::set<std::string> pinned;  // their units never go
    bool keepOwn;
    std::string want;  // the verdict
    std::vector<std::string> dropped;
  };
  for (const Case& c : std::vector<Case>{
           {"room", {{"a", 1}}, "b", {}, false, "admit", {}},
           {"the largest holder's unit", {{"a", 3}, {"b", 1}}, "c", {}, false, "admit", {"a"}},
           {"its own, past its share", {{"a", 2}, {"b", 2}}, "a", {}, false, "admit", {"a"}},
           {"its own kept", {{"a", 2}, {"b", 2}}, "a", {}, true, "yield a", {}},
           {"the next holder when the largest's are held", {{"a", 2}, {"b", 2}}, "c", {"a"}, false, "admit", {"b"}},
           {"nothing may go", {{"a", 2}, {"b", 2}}, "c", {"a", "b"}, false, "refuse", {}},
       }) {
    SCOPED_TRACE(c.name);
    Shares s = Make(4, c.holdings);
    std::vector<std::string> dropped;
    int asked = 0;
    Shares::Verdict v;
    EXPECT_NO_THROW(v = s.Seek(c.asker, 1, [&](const std::string& from) {
      // A loop that names a passed-over principal again never ends.
      if (++asked > 16) throw std::runtime_error("Seek named " + from + " again and again");
      if (c.pinned.contains(from)) return false;
      dropped.push_back(from);
      s.Remove(from);
      return true;
    }, c.keepOwn));
    EXPECT_EQ(Text(v), c.want);
    EXPECT_EQ(dropped, c.dropped);
  }
}

}  // namespace
}  // namespace base::http
