/*
 * Reads date-time and time texts by trying layouts until one fits, and writes them back in one
 * fixed layout. normaliseTime and validateTimeAttr share parseTimeOfDay, so they accept the same
 * texts.
 */
#include "common/specification/editor/element/time.h"

#include <array>

namespace common::specification::editor::element {

namespace {

constexpr std::array<std::string_view, 8> kDateTimeLayouts = {
    "2006-01-02 15:04:05",
    "2006-01-02T15:04:05Z07:00",
    "2006-01-02T15:04:05.999999999Z07:00",
    "2006-01-02T15:04:05.999999999",
    "2006-01-02T15:04Z",
    "2006-01-02T15:04",
    "2006-01-02 15:04Z07:00",
    "2006-01-02 15:04",
};

base::Result<base::Time> parseTimeOfDay(std::string_view text) {
  auto t = base::Parse(base::kTimeOnly, text);
  if (t) return t;
  // Reached by texts without seconds, such as "9:05".
  return base::Parse("15:04", text);
}

}  // namespace

base::Result<base::Time> ParseDateTime(std::string_view text) {
  base::Result<base::Time> t;
  for (std::string_view layout : kDateTimeLayouts) {
    t = base::Parse(layout, text);
    // Each try replaces the last result, so without this stop a later layout's error would
    // overwrite a success.
    if (t) break;
  }
  return t;
}

base::Result<std::string> normaliseDateTime(std::string_view text) {
  // An empty text fits none of the layouts, so it has to leave before the parse.
  if (text.empty()) return std::string();
  auto t = QK_TRY(ParseDateTime(text));
  return t.Format(base::kDateTime);
}

base::Result<std::string> normaliseTime(std::string_view text) {
  if (text.empty()) return std::string();
  auto t = QK_TRY(parseTimeOfDay(text));
  return t.Format(base::kTimeOnly);
}

base::Error validateTimeAttr(std::string_view text) {
  if (text.empty()) return {};
  auto t = parseTimeOfDay(text);
  return t ? base::Error() : t.error();
}

}  // namespace common::specification::editor::element
