/*
 * Reads the words in one pass from left to right, keeping the request opened last as the one that
 * parameters go to. A parameter passes the duplicate check, then Preprocess for its value, then
 * CoerceForKey for its type, and is stored under the name the coercion returns. The sources are
 * gathered in a list of their own and handed over only at the end, so a failed reading leaves the
 * caller's vector untouched.
 */
#include "cmd/requests.h"

#include "base/format.h"
#include "cmd/tool/parameter/parameter.h"
#include "common/plist/unmarshal.h"

namespace cmd {
namespace {

// What a value that its source could not give names beside the failure:
// the parameter, where it was read, and the line a property list's reader
// stopped at when its message has none.
std::string unreadHint(std::string_view name, std::string_view value, const base::Error& err) {
  // A value without a source gets no hint, and the error's own message stands alone.
  auto source = tool::parameter::SourceOf(value);
  if (!source) return "";
  std::string hint = base::Sprintf(" (the parameter %q, read as %s from %s", name, source->name, source->location);
  if (int line = common::plist::ErrorLine(err); line > 0 && err.Message().find(" line ") == std::string::npos) {
    hint += base::Sprintf(", at line %d", line);
  }
  return hint + ")";
}

}  // namespace

base::Result<std::vector<tool::api::Request>> requestsFromArguments(const std::vector<std::string>& words,
                                                                     std::vector<ParameterSources>* sources) {
  std::vector<tool::api::Request> requests;
  std::vector<ParameterSources> read;
  for (const auto& word : words) {
    // The first "=" splits the word: "v=a=b" sets v to "a=b".
    auto equals = word.find('=');
    if (equals == std::string::npos) {
      requests.push_back(tool::api::Request{.Name = word, .Parameters = {}});
      // One map per request, even an empty one, so that read.back() belongs to current.
      read.emplace_back();
      continue;
    }
    if (requests.empty()) return std::unexpected(base::Errorf("illegal parameter without request: %s", word));
    auto& current = requests.back();
    std::string_view key = std::string_view(word).substr(0, equals);
    // "x:integer" gives x; without a colon find returns npos and the whole key is the name.
    std::string_view name = key.substr(0, key.find(':'));
    // Refused before its value is read: a duplicate fetches nothing.
    if (current.Parameters.contains(std::string(name))) {
      return std::unexpected(base::Errorf("illegal duplicate parameter: %s", word));
    }
    std::string_view text = std::string_view(word).substr(equals + 1);
    auto value = tool::parameter::Preprocess(text);
    if (!value) {
      return std::unexpected(
          base::Errorf("invalid parameter: %s%s", value.error().Message(), unreadHint(name, text, value.error())));
    }
    auto coerced = tool::parameter::CoerceForKey(key, *value);
    if (!coerced) return std::unexpected(base::Errorf("invalid coercion: %s", coerced.error().Message()));
    if (auto source = tool::parameter::SourceOf(text)) read.back()[coerced->first] = std::string(source->name);
    current.Parameters[coerced->first] = std::move(coerced->second);
  }
  if (sources) sources->insert(sources->end(), read.begin(), read.end());
  return requests;
}

}  // namespace cmd
