// Test doubles for validators: failures written the way the constraint
// tables write them, and collections that count their closing, fail while
// being read, or cannot be read back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/validation/constraint.h"
#include "common/specification/runtime/validation/report.h"
#include "specification/interfaces.h"
#include "specification/validator_frame.h"

namespace specification {

// Each failure of a report as "path {constraint,kind,value,limit}" for a
// constraint error and "path: text" for any other error, in report order.
inline std::vector<std::string> Reported(const ReportPtr& report) {
  namespace validation = ::common::specification::runtime::validation;
  std::vector<std::string> out;
  if (!report) return out;
  report->All([&](const std::string& path, const std::vector<base::Error>& errs) {
    for (const base::Error& e : errs) {
      if (const auto* c = base::As<validation::ConstraintError>(e)) {
        out.push_back(base::Sprintf("%s {%d,%d,%d,%d}", path, static_cast<int64_t>(c->C), static_cast<int64_t>(c->K),
                                    c->Value, c->Limit));
      } else {
        out.push_back(path + ": " + e.Message());
      }
    }
    return true;
  });
  return out;
}

// The failures of a validation that must end without an error.
inline std::vector<std::string> Reported(const Validated& v) {
  EXPECT_TRUE(v.has_value()) << v.error().Message();
  return v ? Reported(*v) : std::vector<std::string>{};
}

// What a fake answers for a getter that the validator must never call: an
// error that would end the validation.
template <class T>
Got<T> Unread() {
  return {std::nullopt, base::New("a getter the validator must not read")};
}

// A restorable collection over items whose closing is counted.
template <class T>
Collection CountedList(std::vector<T> items, int& closes) {
  auto it = ::common::specification::runtime::NewSliceIterator(std::move(items), [&closes] {
    ++closes;
    return base::Error();
  });
  EXPECT_TRUE(it.has_value());
  return it.value();
}

// A collection that fails on its first read.
class FailingList final : public ::common::specification::runtime::IteratorCloser,
                          public ::common::specification::runtime::IteratorRestore {
 public:
  FailingList(base::Error err, int& closes) : err_(std::move(err)), closes_(closes) {}
  base::Result<::common::specification::runtime::Element> Next(const base::Context&) override {
    return std::unexpected(err_);
  }
  base::Error RestoreAfter(const base::Context&,
                           const std::function<base::Error(::common::specification::runtime::Iterator&)>& fn) override {
    return fn(*this);
  }
  base::Error Close() override {
    ++closes_;
    return {};
  }

 private:
  base::Error err_;
  int& closes_;
};

// A collection that can be read only once (it cannot restore its position).
class OnceOnlyList final : public ::common::specification::runtime::IteratorCloser {
 public:
  explicit OnceOnlyList(int& closes) : closes_(closes) {}
  base::Result<::common::specification::runtime::Element> Next(const base::Context&) override {
    return ::common::specification::runtime::Element();
  }
  base::Error Close() override {
    ++closes_;
    return {};
  }

 private:
  int& closes_;
};

}  // namespace specification
