#include "cmd/requests.h"

#include "base/format.h"
#include "cmd/tool/parameter/parameter.h"

namespace cmd {

base::Result<std::vector<tool::api::Request>> requestsFromArguments(const std::vector<std::string>& words) {
  std::vector<tool::api::Request> requests;
  for (const auto& word : words) {
    auto equals = word.find('=');
    if (equals == std::string::npos) {
      requests.push_back(tool::api::Request{.Name = word, .Parameters = {}});
      continue;
    }
    if (requests.empty()) return std::unexpected(base::Errorf("illegal parameter without request: %s", word));
    auto& current = requests.back();
    std::string_view key = std::string_view(word).substr(0, equals);
    std::string_view name = key.substr(0, key.find(':'));
    // Refused before its value is read: a duplicate fetches nothing.
    if (current.Parameters.contains(std::string(name))) {
      return std::unexpected(base::Errorf("illegal duplicate parameter: %s", word));
    }
    auto value = tool::parameter::Preprocess(std::string_view(word).substr(equals + 1));
    if (!value) return std::unexpected(base::Errorf("invalid parameter: %s", value.error().Message()));
    auto coerced = tool::parameter::CoerceForKey(key, *value);
    if (!coerced) return std::unexpected(base::Errorf("invalid coercion: %s", coerced.error().Message()));
    current.Parameters[coerced->first] = std::move(coerced->second);
  }
  return requests;
}

}  // namespace cmd
