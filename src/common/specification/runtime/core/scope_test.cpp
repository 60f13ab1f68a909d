/*
 * Checks that a scope releases what was registered, in order and once, and that a request context
 * gives its API back only under the right type. The scope tests record each release in a trace, so
 * order and omissions show up in one comparison.
 */
#include "common/specification/runtime/core/scope.h"

#include <gtest/gtest.h>

#include "common/specification/runtime/core/interfaces.h"

namespace common::specification::runtime {
namespace {

// Meets the Closable concept; trace must outlive it, since Close writes through the pointer.
struct Closer {
  std::vector<std::string>* trace;
  std::string name;
  base::Error err;
  base::Error Close() {
    trace->push_back("close " + name);
    return err;
  }
};

TEST(ScopeTest, ReleasesInRegistrationOrderAndLogsCloseFailures) {
  std::vector<std::string> trace;
  std::vector<std::string> lines;
  auto logger = NewLineLogger([&](std::string_view line) { lines.emplace_back(line); });
  auto annotator = annotation::MissingAnnotator();
  auto [scope, release] = NewScope(base::Background(), annotator, logger);
  EXPECT_EQ(scope->Logger(), logger);
  EXPECT_EQ(scope->Annotations(), annotator);

  // Empty functions and null pointers must be ignored when registered, as calling them at release
  // would fail.
  scope->DeferUnlock(nullptr);
  scope->DeferClose(std::shared_ptr<Closer>());
  scope->DeferClose(std::function<base::Error()>());
  EXPECT_EQ(scope->Pending(), 0u);

  scope->DeferUnlock([&] { trace.push_back("first"); });
  scope->DeferClose(std::make_shared<Closer>(Closer{&trace, "second", base::New("disk gone")}));
  // The raw pointer avoids a cycle: a shared one would have the scope's own list keep the scope
  // alive until release.
  scope->DeferUnlock([&, s = scope.get()] {
    trace.push_back("third");
    s->DeferUnlock([&] { trace.push_back("late"); });  // neither run nor kept
  });
  release();
  EXPECT_EQ(trace, (std::vector<std::string>{"first", "close second", "third"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"close error: disk gone"}));
  EXPECT_EQ(scope->Pending(), 0u);

  release();  // nothing more
  EXPECT_EQ(trace.size(), 3u);
}

TEST(ScopeTest, WithoutLoggerCloseFailuresAreDropped) {
  std::vector<std::string> trace;
  // With a null logger the failure of "a" leaves no line, and it must not keep "b" from being
  // closed.
  Scope scope(base::Background(), nullptr, nullptr);
  scope.UnlockAll();  // nothing registered
  scope.DeferClose(std::make_shared<Closer>(Closer{&trace, "a", base::New("x")}));
  scope.DeferClose(std::make_shared<Closer>(Closer{&trace, "b", {}}));
  scope.UnlockAll();
  EXPECT_EQ(trace, (std::vector<std::string>{"close a", "close b"}));
}

struct FakeAPI {
  int id = 7;
};

TEST(APIContextKeyTest, CarriesTheAPIWithItsType) {
  auto api = std::make_shared<FakeAPI>();
  base::Context ctx = WithAPI(base::Background(), api);
  EXPECT_EQ(APIFromContext<FakeAPI>(ctx), api);
  // The stored pointer has lost its type, so the lookup compares the recorded type first; asking
  // for int gives null instead of a FakeAPI read as an int.
  EXPECT_EQ(APIFromContext<int>(ctx), nullptr);
  EXPECT_EQ(APIFromContext<FakeAPI>(base::Background()), nullptr);
  EXPECT_EQ(APIContextKeyType::kKey, "specification.api");
}

}  // namespace
}  // namespace common::specification::runtime
