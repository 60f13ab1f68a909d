// An annotator for tests of the API's scopes and views: it knows the keys it
// is given, records every key it is asked, and fails for the others.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "common/specification/runtime/annotation/annotator.h"

namespace specification {

class tableAnnotator final : public ::common::specification::runtime::annotation::Annotator {
 public:
  explicit tableAnnotator(std::vector<std::string> known) : known_(std::move(known)) {}
  // The annotator of a known key knows "at:" and the key.
  GetResult Get(std::string_view key) const override {
    asked.emplace_back(key);
    for (const auto& k : known_) {
      if (k == key) return {std::make_shared<tableAnnotator>(std::vector<std::string>{"at:" + k}), {}};
    }
    return {nullptr, base::New("no annotations for " + std::string(key))};
  }
  TagResult Tag(std::string_view) const override { return {}; }

  mutable std::vector<std::string> asked;

 private:
  std::vector<std::string> known_;
};

}  // namespace specification
