// The texts editor values travel as, and the objects the controls hold:
// a date and time as "yyyy-MM-dd HH:mm:ss", a time as "HH:mm:ss" (both in
// the C locale and the local zone, whatever the user's locale or clock),
// and a number as its own plain text through the number view's formatter.
//
//   auto date = KIVOQKAEditorItemDateTimeTransformer::transformedValue("2025-03-07 18:05:00");
//   KIVOQKAEditorItemDateTimeTransformer::reverseTransformedValue(*date);   // the same text
//
// Stateless but for the number formatter; any thread.
#pragma once

#include <QDateTime>
#include <QTime>
#include <optional>
#include <string>

namespace app::editor {

class KIVOQKAEditorItemDateTimeTransformer {
 public:
  // None for no text or a text of another form.
  static std::optional<QDateTime> transformedValue(const std::optional<std::string>& text);
  static std::optional<std::string> reverseTransformedValue(const std::optional<QDateTime>& date);
};

class KIVOQKAEditorItemTimeTransformer {
 public:
  static std::optional<QTime> transformedValue(const std::optional<std::string>& text);
  static std::optional<std::string> reverseTransformedValue(const std::optional<QTime>& time);
};

// The number view's formatter: whole or decimal numbers, an optional
// minimum and maximum.
struct KIVOQKAEditorNumberFormatter {
  bool integer = false;
  int maximumFractionDigits = 3;
  std::optional<double> minimum, maximum;
  // A number of the formatter's kind within its bounds, else none.
  std::optional<double> numberFromString(const std::string& text) const;
};

class KIVOQKAEditorNumberTransformer {
 public:
  explicit KIVOQKAEditorNumberTransformer(const KIVOQKAEditorNumberFormatter* formatter) : formatter_(formatter) {}
  std::optional<double> transformedValue(const std::optional<std::string>& text) const;
  // The number's own plain text (3, 1.5, -2), whatever the formatter.
  static std::optional<std::string> reverseTransformedValue(const std::optional<double>& number);
  const KIVOQKAEditorNumberFormatter* formatter() const { return formatter_; }

 private:
  const KIVOQKAEditorNumberFormatter* formatter_;
};

}  // namespace app::editor
