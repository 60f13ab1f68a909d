// Test support: comparing property-list nodes read back with the nodes
// written.
#pragma once

#include <gtest/gtest.h>

#include "common/plist/value.h"

namespace common::plist::testing {

// Expects got to hold want's keys in want's order, and each scalar value
// equal to want's. Collections hash by identity, so nested ones are not
// compared.
inline void ExpectSameScalars(const cfDictionary& got, const cfDictionary& want) {
  ASSERT_EQ(got.keys, want.keys);
  for (size_t i = 0; i < want.Len(); ++i) {
    cfValue::Kind k = want.values[i]->kind();
    if (k == cfValue::Kind::kArray || k == cfValue::Kind::kDictionary) continue;
    EXPECT_TRUE(got.values[i]->hash() == want.values[i]->hash()) << want.keys[i];
  }
}

}  // namespace common::plist::testing
