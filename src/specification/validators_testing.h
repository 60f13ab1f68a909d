// What the tests of the validators share: wire records decoded from JSON,
// the failures of a report as (path, text) pairs, and hooks set for a while.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "common/specification/runtime/validation/constraint.h"
#include "common/specification/runtime/validation/report.h"
#include "specification/getter_testing.h"
#include "specification/validator_frame.h"
#include "specification/wire_testing.h"

namespace specification {

template <class T>
std::shared_ptr<T> DecodeWire(std::string_view json) {
  return recordtest::Decode<T>(json);
}

// One failure of a report: its full path and its error's text.
struct Failure {
  std::string path;
  std::string text;
  bool operator==(const Failure&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Failure& f) { return os << f.path << ": " << f.text; }

// The failures of a report in the order it lists them (none for no report).
inline std::vector<Failure> Failures(const ReportPtr& report) {
  std::vector<Failure> out;
  if (!report) return out;
  report->All([&](const std::string& path, const std::vector<base::Error>& errs) {
    for (const base::Error& e : errs) out.push_back({path, e.Message()});
    return true;
  });
  return out;
}

// The failures of a validation that must not end with an error.
inline std::vector<Failure> Failures(const Validated& v) {
  EXPECT_TRUE(v.has_value()) << v.error().Message();
  return v ? Failures(*v) : std::vector<Failure>{};
}

// Sets a dynamic validator hook for as long as it lives, then puts the
// earlier one back.
template <class T>
using WithValidator = WithSetting<DynamicValidator<T>>;

}  // namespace specification

namespace specification {

// A failure whose error is a constraint error: its path and four numbers.
struct Broken {
  std::string path;
  int64_t c, k, value, limit;
  bool operator==(const Broken&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Broken& b) {
  return os << b.path << " {" << b.c << ", " << b.k << ", " << b.value << ", " << b.limit << "}";
}

// The constraint failures of a validation (a failure of another error is
// listed with the numbers -1).
inline std::vector<Broken> Constraints(const Validated& v) {
  std::vector<Broken> out;
  EXPECT_TRUE(v.has_value()) << v.error().Message();
  if (!v || !*v) return out;
  (*v)->All([&](const std::string& path, const std::vector<base::Error>& errs) {
    for (const base::Error& e : errs) {
      auto* c = base::As<common::specification::runtime::validation::ConstraintError>(e);
      if (c) {
        out.push_back({path, c->C, c->K, c->Value, c->Limit});
      } else {
        out.push_back({path, -1, -1, -1, -1});
      }
    }
    return true;
  });
  return out;
}

}  // namespace specification
