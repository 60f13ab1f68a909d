// A default logger that keeps every record, for the tests of the debug
// entries the model writes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"

namespace specification {

// Keeps the records of the default logger while it lives.
class DebugLog : public base::Handler {
 public:
  struct Shared {
    std::mutex mu;
    std::vector<base::Record> records;
  };
  DebugLog() : saved_(base::DefaultLogger()) { base::SetDefaultLogger(base::Logger(std::make_shared<DebugLog>(s_))); }
  explicit DebugLog(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  ~DebugLog() override {
    if (saved_) base::SetDefaultLogger(*saved_);
  }
  bool Enabled(const base::Context&, base::Level) const override { return true; }
  base::Error Handle(const base::Context&, const base::Record& r) override {
    std::lock_guard lock(s_->mu);
    s_->records.push_back(r);
    return {};
  }
  std::shared_ptr<base::Handler> WithAttrs(std::vector<base::Attr>) const override {
    return std::make_shared<DebugLog>(s_);
  }
  std::shared_ptr<base::Handler> WithGroup(std::string) const override { return std::make_shared<DebugLog>(s_); }
  std::vector<base::Record> Records() {
    std::lock_guard lock(s_->mu);
    return s_->records;
  }

 private:
  std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
  std::optional<base::Logger> saved_;
};

// Expects exactly one entry in log: a debug message with the attributes
// "struct" and "field".
inline void ExpectOneDebugEntry(DebugLog& log, std::string_view message, std::string_view record,
                                std::string_view field) {
  auto records = log.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::Level::kDebug);
  EXPECT_EQ(records[0].message, message);
  ASSERT_EQ(records[0].attrs.size(), 2u);
  EXPECT_EQ(records[0].attrs[0].key, "struct");
  EXPECT_EQ(records[0].attrs[0].value.str(), record);
  EXPECT_EQ(records[0].attrs[1].key, "field");
  EXPECT_EQ(records[0].attrs[1].value.str(), field);
}

}  // namespace specification
