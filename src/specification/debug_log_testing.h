// A default logger that keeps every record, for the tests of the debug
// entries the model writes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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

}  // namespace specification
