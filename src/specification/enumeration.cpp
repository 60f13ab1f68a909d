/*
 * Maps between codes and texts by position in an EnumerationTable: code k reads texts[k - 1], and
 * a match at index i gives code i + 1. Property-list decoding ends in the same search, so it
 * refuses the same texts.
 */
#include "specification/enumeration.h"

#include "base/format.h"

namespace specification::detail {

namespace {

const std::string& emptyText() {
  // Static, since callers receive a reference that must outlive the call.
  static const std::string empty;
  return empty;
}

}  // namespace

const std::string& EnumerationString(const EnumerationTable& table, int64_t code) {
  // The lower bound stops code 0 from reading texts[-1].
  if (code >= 1 && static_cast<uint64_t>(code) <= table.count) {
    const std::string& text = table.texts[code - 1];
    if (!text.empty()) return text;
  }
  // The plain code, never the enumeration's own log form: that would call
  // back here.
  base::DefaultLogger().Debug("unimplemented enum", "value", code, "type", table.name);
  return emptyText();
}

base::Error EnumerationSetString(const EnumerationTable& table, int64_t& code, std::string_view text) {
  // Without this check an empty text would match a gap in the table and set that gap's code.
  if (!text.empty()) {
    for (size_t i = 0; i < table.count; ++i) {
      if (table.texts[i] == text) {
        code = static_cast<int64_t>(i) + 1;
        return {};
      }
    }
  }
  return base::Errorf("unknown enumeration: *%s.%s / %q", table.package, table.name, text);
}

std::vector<std::string> EnumerationAllStrings(const EnumerationTable& table) {
  std::vector<std::string> out;
  out.reserve(table.count);
  for (size_t i = 0; i < table.count; ++i) {
    if (!table.texts[i].empty()) out.push_back(table.texts[i]);
  }
  return out;
}

base::Error EnumerationUnmarshalPlist(const EnumerationTable& table, int64_t& code,
                                      const common::plist::DecodeFunc& decode) {
  std::string text;
  if (base::Error err = decode(base::reflect::Ref::Of(text))) return err;
  return EnumerationSetString(table, code, text);
}

}  // namespace specification::detail
