#include "internal/safecast/safecast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace internal::safecast {
namespace {

template <class To, class From>
std::string Outcome(From v) {
  auto r = Cast<To>(v);
  return r ? std::to_string(*r) : r.error().Message();
}

TEST(Cast, FailsInsteadOfWrapping) {
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(Outcome<uint32_t>(int64_t{-1}), "range overflow: int64 (-1) to uint32");
  EXPECT_EQ(Outcome<uint32_t>(int64_t{4294967295}), "4294967295");
  EXPECT_EQ(Outcome<uint32_t>(int64_t{4294967296}), "range overflow: int64 (4294967296) to uint32");
  EXPECT_EQ(Outcome<uint32_t>(uint64_t{4294967296}), "range overflow: uint64 (4294967296) to uint32");
  EXPECT_EQ(Outcome<int64_t>(uint64_t{1} << 63), "range overflow: uint64 (9223372036854775808) to int64");
  EXPECT_EQ(Outcome<int64_t>(static_cast<uint64_t>(kMax64)), std::to_string(kMax64));
  EXPECT_EQ(Outcome<uint64_t>(int64_t{-5}), "range overflow: int64 (-5) to uint64");
  EXPECT_EQ(Outcome<uint64_t>(int64_t{0}), "0");

  // The error keeps both values with their types.
  auto r = Cast<uint32_t>(int64_t{-1});
  const auto* e = base::As<rangeError<int64_t, uint32_t>>(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->in, -1);
  EXPECT_EQ(e->out, 4294967295u);
}

}  // namespace
}  // namespace internal::safecast
