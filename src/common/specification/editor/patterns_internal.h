// Parsed patterns and queries by their text, for one editor call. Parsing
// costs far more than a look-up (the lexer runs on a thread of its own) and
// depends only on the text, so a call parses each distinct claim, sort,
// anchor and template argument once, however many matches use it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "common/specification/editor/query/query.h"

namespace common::specification::editor {

class parsedTexts {
 public:
  // ParsePattern's result for text (the same failure every time).
  const base::Result<query::Pattern>& pattern(std::string_view text) {
    auto it = patterns_.find(text);
    if (it == patterns_.end()) it = patterns_.emplace(std::string(text), query::ParsePattern(text)).first;
    return it->second;
  }
  const base::Result<query::Query>& query(std::string_view text) {
    auto it = queries_.find(text);
    if (it == queries_.end()) it = queries_.emplace(std::string(text), query::Parse(text)).first;
    return it->second;
  }

 private:
  std::map<std::string, base::Result<query::Pattern>, std::less<>> patterns_;
  std::map<std::string, base::Result<query::Query>, std::less<>> queries_;
};

}  // namespace common::specification::editor
