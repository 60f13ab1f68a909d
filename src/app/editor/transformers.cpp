#include "app/editor/transformers.h"

#include <QLocale>
#include <QString>
#include <cmath>

#include "base/strconv.h"

namespace app::editor {

namespace {

const QString kDateTimeFormat = QStringLiteral("yyyy'-'MM'-'dd' 'HH':'mm':'ss");
const QString kTimeFormat = QStringLiteral("HH':'mm':'ss");

}  // namespace

std::optional<QDateTime> KIVOQKAEditorItemDateTimeTransformer::transformedValue(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  QDateTime date = QLocale::c().toDateTime(QString::fromStdString(*text), kDateTimeFormat);
  if (!date.isValid()) return std::nullopt;
  return date;
}

std::optional<std::string> KIVOQKAEditorItemDateTimeTransformer::reverseTransformedValue(
    const std::optional<QDateTime>& date) {
  if (!date || !date->isValid()) return std::nullopt;
  return QLocale::c().toString(date->toLocalTime(), kDateTimeFormat).toStdString();
}

std::optional<QTime> KIVOQKAEditorItemTimeTransformer::transformedValue(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  QTime time = QLocale::c().toTime(QString::fromStdString(*text), kTimeFormat);
  if (!time.isValid()) return std::nullopt;
  return time;
}

std::optional<std::string> KIVOQKAEditorItemTimeTransformer::reverseTransformedValue(
    const std::optional<QTime>& time) {
  if (!time || !time->isValid()) return std::nullopt;
  return QLocale::c().toString(*time, kTimeFormat).toStdString();
}

std::optional<double> KIVOQKAEditorNumberFormatter::numberFromString(const std::string& text) const {
  bool ok = false;
  const double number = QLocale::c().toDouble(QString::fromStdString(text).trimmed(), &ok);
  if (!ok || !std::isfinite(number)) return std::nullopt;
  if (integer && number != std::trunc(number)) return std::nullopt;
  if (minimum && number < *minimum) return std::nullopt;
  if (maximum && number > *maximum) return std::nullopt;
  return number;
}

std::optional<double> KIVOQKAEditorNumberTransformer::transformedValue(const std::optional<std::string>& text) const {
  if (!text || formatter_ == nullptr) return std::nullopt;
  return formatter_->numberFromString(*text);
}

std::optional<std::string> KIVOQKAEditorNumberTransformer::reverseTransformedValue(
    const std::optional<double>& number) {
  if (!number) return std::nullopt;
  return base::FormatFloat(*number, 'g', -1, 64);
}

}  // namespace app::editor
