/*
 * Exercises wrapping, joining, searching and the propagating macros together with Errorf. Errors
 * are built in layers and then looked up from the outermost one, by identity, by type or through
 * an error's own Is.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace base {
namespace {

struct StatusError : ErrorImpl {
  explicit StatusError(int s) : status(s) {}
  int status;
  std::string Message() const override { return Sprintf("status %d", status); }
};

// Matches any other error of its class, the way input errors match their
// sentinel.
struct ClassError : ErrorImpl {
  std::string Message() const override { return "class member"; }
  bool Is(const Error& target) const override { return dynamic_cast<const ClassError*>(target.Impl()) != nullptr; }
};

TEST(Error, WrapIsAsJoin) {
  const Error sentinel = New("not found");
  Error once = Errorf("store: %w", sentinel);
  Error twice = Errorf("engine: %w", once);
  EXPECT_EQ(twice.Message(), "engine: store: not found");
  EXPECT_TRUE(Is(twice, sentinel));
  EXPECT_EQ(Unwrap(twice), once);
  EXPECT_FALSE(Is(twice, New("not found"))) << "identity, not text";

  // The empty error leaves no blank line in the message, and the sentinel is still found two wraps
  // below the join.
  Error joined = Join({New("a"), Error(), twice});
  EXPECT_EQ(joined.Message(), "a\nengine: store: not found");
  EXPECT_TRUE(Is(joined, sentinel));
  EXPECT_FALSE(Join({Error(), Error()}));

  Error status = MakeError<StatusError>(404);
  Error wrapped = Errorf("route %q: %w", "x", status);
  ASSERT_NE(As<StatusError>(wrapped), nullptr);
  EXPECT_EQ(As<StatusError>(wrapped)->status, 404);
  EXPECT_EQ(As<StatusError>(sentinel), nullptr);

  Error multi = Errorf("%w and %w", sentinel, status);
  EXPECT_EQ(multi.Message(), "not found and status 404");
  EXPECT_TRUE(Is(multi, sentinel));
  EXPECT_NE(As<StatusError>(multi), nullptr);

  Error member = MakeError<ClassError>();
  // The two ClassErrors are separate objects, so only the override can match them. The next check
  // shows that it is the error in the chain that is asked, not the target.
  EXPECT_TRUE(Is(Errorf("x: %w", member), MakeError<ClassError>()));
  EXPECT_FALSE(Is(sentinel, member));

  // A %w argument that is no error is reported in the text instead of being wrapped.
  EXPECT_EQ(Errorf("bad %w", 3).Message(), "bad %!w(int=3)");
  EXPECT_EQ(Error().Message(), "<nil>");
}

Result<int> Half(int v) {
  if (v % 2) return std::unexpected(New("odd"));
  return v / 2;
}
Result<int> Quarter(int v) {
  int h = QK_TRY(Half(v));
  return QK_TRY(Half(h));
}
Error Check(int v) {
  QK_RETURN_IF_ERROR(Half(v));
  QK_RETURN_IF_ERROR(v > 100 ? New("too big") : Error());
  return {};
}

TEST(Error, TryPropagates) {
  EXPECT_EQ(Quarter(8).value(), 2);
  // Half(6) gives 3, so it is the second QK_TRY that returns the error.
  EXPECT_EQ(Quarter(6).error().Message(), "odd");
  EXPECT_FALSE(Check(4));
  EXPECT_EQ(Check(3).Message(), "odd");
  // Half(200) succeeds and its value is dropped; the second check then fails.
  EXPECT_EQ(Check(200).Message(), "too big");
}

}  // namespace
}  // namespace base
