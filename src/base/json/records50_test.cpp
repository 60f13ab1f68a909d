// Fifty records declared in one translation unit: a declaration costs only
// its parsing, and only the three records defined here have their
// reflection built (a record never used needs no definition).
#include <gtest/gtest.h>

#include <set>

#include "base/json/json.h"

namespace manyrecords {

// Each expansion makes a struct and registers its eight fields under their JSON names. A record
// may hold Children of its own type because a shared_ptr accepts a type that is still incomplete
// at that point. The tags decide what an empty member looks like in the output: those with
// omitempty disappear, the others are written even when zero or empty. A field added here changes
// both the count of 8 and the JSON text the test expects.
#define QK_TEST_RECORD(N)                                                                       \
  struct Rec##N {                                                                               \
    std::optional<std::string> Name;                                                            \
    int64_t Count = 0;                                                                          \
    std::optional<std::vector<std::string>> Tags;                                               \
    std::optional<double> Value;                                                                \
    std::map<std::string, int64_t> Counts;                                                      \
    std::optional<base::Time> When;                                                             \
    std::vector<std::shared_ptr<Rec##N>> Children;                                              \
    bool Enabled = false;                                                                       \
  };                                                                                            \
  QK_RECORD(Rec##N, QK_FIELD(Name, "json:\"name,omitempty\" plist:\"name\""),                 \
            QK_FIELD(Count, "json:\"count\""), QK_FIELD(Tags, "json:\"tags,omitempty\""),      \
            QK_FIELD(Value, "json:\"value,omitempty\""), QK_FIELD(Counts, "json:\"counts\""),  \
            QK_FIELD(When, "json:\"when,omitempty\""), QK_FIELD(Children, "json:\"children\""), \
            QK_FIELD(Enabled, "json:\"enabled\""))

// The numbers 0 to 49 become part of the type names, so each must be used once. The definitions
// further down name three of these types and have to come after them.
QK_TEST_RECORD(0)
QK_TEST_RECORD(1)
QK_TEST_RECORD(2)
QK_TEST_RECORD(3)
QK_TEST_RECORD(4)
QK_TEST_RECORD(5)
QK_TEST_RECORD(6)
QK_TEST_RECORD(7)
QK_TEST_RECORD(8)
QK_TEST_RECORD(9)
QK_TEST_RECORD(10)
QK_TEST_RECORD(11)
QK_TEST_RECORD(12)
QK_TEST_RECORD(13)
QK_TEST_RECORD(14)
QK_TEST_RECORD(15)
QK_TEST_RECORD(16)
QK_TEST_RECORD(17)
QK_TEST_RECORD(18)
QK_TEST_RECORD(19)
QK_TEST_RECORD(20)
QK_TEST_RECORD(21)
QK_TEST_RECORD(22)
QK_TEST_RECORD(23)
QK_TEST_RECORD(24)
QK_TEST_RECORD(25)
QK_TEST_RECORD(26)
QK_TEST_RECORD(27)
QK_TEST_RECORD(28)
QK_TEST_RECORD(29)
QK_TEST_RECORD(30)
QK_TEST_RECORD(31)
QK_TEST_RECORD(32)
QK_TEST_RECORD(33)
QK_TEST_RECORD(34)
QK_TEST_RECORD(35)
QK_TEST_RECORD(36)
QK_TEST_RECORD(37)
QK_TEST_RECORD(38)
QK_TEST_RECORD(39)
QK_TEST_RECORD(40)
QK_TEST_RECORD(41)
QK_TEST_RECORD(42)
QK_TEST_RECORD(43)
QK_TEST_RECORD(44)
QK_TEST_RECORD(45)
QK_TEST_RECORD(46)
QK_TEST_RECORD(47)
QK_TEST_RECORD(48)
QK_TEST_RECORD(49)

QK_DEFINE_RECORD(Rec0)
QK_DEFINE_RECORD(Rec25)
QK_DEFINE_RECORD(Rec49)

}  // namespace manyrecords

namespace base::json {
namespace {

// The pack expands inside the braces to one TypeOf call per type, in the order given.
template <class... T>
std::vector<const reflect::Type*> Types() {
  return {reflect::TypeOf<T>()...};
}

TEST(ManyRecordsTest, EveryDeclarationIsItsOwnType) {
  using namespace manyrecords;
  // The first, a middle and the last record are asked for, the three that have a definition above.
  auto types = Types<Rec0, Rec25, Rec49>();
  std::set<std::string> names;
  for (const reflect::Type* t : types) {
    EXPECT_EQ(t->Fields().size(), 8u);
    names.insert(t->name);
  }
  // The set drops duplicates, so a size of 3 shows that no two records share a name.
  EXPECT_EQ(names.size(), 3u);
  Rec49 r;
  r.Children.push_back(std::make_shared<Rec49>());
  // Name, Tags, Value and When are unset and left out, while count, counts, children and enabled
  // stay. The child follows the same rule one level down, its own empty list written as [].
  EXPECT_EQ(Marshal(r).value(),
            R"({"count":0,"counts":{},"children":[{"count":0,"counts":{},"children":[],"enabled":false}],"enabled":false})");
}

}  // namespace
}  // namespace base::json
