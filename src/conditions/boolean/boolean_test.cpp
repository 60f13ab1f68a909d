/*
 * Checks two kinds of condition by handing each a record parsed from JSON and comparing the bool
 * or error text that comes back. The boolean kind is asked about three different records. The
 * unsupported kind is asked once, with a logger that captures its output, so that both its answer
 * and its warning are checked.
 */
#include "conditions/boolean/boolean.h"

#include <gtest/gtest.h>

#include "conditions/condition/condition_testing.h"
#include "conditions/unsupported/unsupported.h"

namespace conditions::boolean {
namespace {

TEST(BooleanTest, StoredValue) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  auto kind = New(*bc, base::Logger());
  using Answer = std::variant<bool, std::string>;
  base::Time now;
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"boolean","canPerform":false})", now), Answer(false));
  // With canPerform left out the answer is true, so a false has to be stated in the record.
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"boolean"})", now), Answer(true));
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"delayed boolean"})", now), Answer(std::string("unexpected type")));
}

}  // namespace
}  // namespace conditions::boolean

namespace conditions::unsupported {
namespace {

TEST(UnsupportedTest, AlwaysFalseWithAWarning) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  std::vector<std::string> lines;
  base::Logger log(base::NewTextHandler([&](std::string_view line) {
    lines.emplace_back(line);
    return base::Error();
  }));
  // The version and the type given here come back in the log line as since and replacement.
  auto kind = New(*bc, log, "5.10.1", specification::ConditionType::kExecuteExternal);
  using Answer = std::variant<bool, std::string>;
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"sample"})", base::Time()), Answer(false));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"(msg="deprecated condition" condition=sample since=5.10.1 replacement="execute external")"),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace conditions::unsupported
