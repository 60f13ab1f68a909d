// Test helpers for the components kept in the state file: their values
// written the way the state file holds them, and compared as what the file
// would hold.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/reflect/reflect.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"

namespace persistence::testing {

// The loosely typed value of a property-list document, as the state file's
// reader hands it to a component.
inline base::reflect::Any PlistValue(std::string_view document) {
  base::reflect::Any value;
  auto [format, err] = common::plist::Unmarshal(document, value);
  EXPECT_FALSE(err) << err.Message();
  return value;
}

// A fixture file's bytes.
inline std::string ReadFixture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The XML form of a value after a trip through the loose form, so that a
// record and the dictionary it writes compare equal.
inline std::string CanonicalXML(const base::reflect::Any& value) {
  auto first = common::plist::MarshalIndent(value, common::plist::Format::kXML, "  ");
  EXPECT_TRUE(first.has_value()) << first.error().Message();
  if (!first) return "";
  auto second = common::plist::MarshalIndent(PlistValue(*first), common::plist::Format::kXML, "  ");
  EXPECT_TRUE(second.has_value()) << second.error().Message();
  return second ? *second : "";
}

}  // namespace persistence::testing
