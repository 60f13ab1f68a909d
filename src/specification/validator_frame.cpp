/*
 * Gathers the failures of one validation in the order they are found and turns them into a single
 * report at the end. The range and code checks compare one value and pass a breach to Add, while
 * Embed and Append take reports that other validators have already made. Join hands the gathered
 * reports on, so it belongs after the last check. The destructor then closes the opened
 * collections.
 */
#include "specification/validator_frame.h"

#include <utility>

namespace specification {

namespace validation = ::common::specification::runtime::validation;

ValidatorFrame::~ValidatorFrame() {
  for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) (void)(*it)->Close();
}

base::Error ValidatorFrame::Ignore(const base::Error& err) const { return validation::Ignore(ctx_, err); }

void ValidatorFrame::Add(std::string path, base::Error err) {
  reports_.push_back(validation::NewReport(std::move(path), std::move(err)));
}

void ValidatorFrame::Embed(const std::string& path, ReportPtr report) {
  // A null report means that nothing failed below. Storing it would make reports_ non-empty, and
  // Hook would then skip the later hooks.
  if (report) reports_.push_back(validation::EmbedReports(path, {std::move(report)}));
}

void ValidatorFrame::Append(ReportPtr report) {
  if (report) reports_.push_back(std::move(report));
}

void ValidatorFrame::Zero(std::string_view path, int64_t code) {
  if (code == 0) Add(std::string(path), validation::ErrZeroConstraint);
}

void ValidatorFrame::Minimum(std::string_view path, int64_t value, int64_t minimum) {
  if (value < minimum) Add(std::string(path), validation::NewMinimumConstraintError(validation::kValueKind, value, minimum));
}

void ValidatorFrame::Maximum(std::string_view path, int64_t value, int64_t maximum) {
  if (value > maximum) Add(std::string(path), validation::NewMaximumConstraintError(validation::kValueKind, value, maximum));
}

void ValidatorFrame::Length(std::string_view path, std::string_view text, int64_t minimum, int64_t maximum) {
  auto n = static_cast<int64_t>(text.size());
  if (n < minimum) Add(std::string(path), validation::NewMinimumConstraintError(validation::kLengthKind, n, minimum));
  if (n > maximum) Add(std::string(path), validation::NewMaximumConstraintError(validation::kLengthKind, n, maximum));
}

void ValidatorFrame::Real(std::string_view path, double value, double minimum, double maximum) {
  // NaN compares false with both bounds, so without this test it would pass as in range.
  if (std::isnan(value)) {
    Add(std::string(path), base::MakeError<validation::ConstraintError>(validation::kUnspecifiedConstraint,
                                                                        validation::kValueKind, 0, 0));
    return;
  }
  if (value < minimum) Add(std::string(path), validation::NewMinimumConstraintError(validation::kValueKind, value, minimum));
  // The comparison comes before the truncation: 10.5 over a maximum of 10 fails, although the
  // report shows 10 for both.
  if (value > maximum) Add(std::string(path), validation::NewMaximumConstraintError(validation::kValueKind, value, maximum));
}

void ValidatorFrame::Mismatch(std::string_view path) { Add(std::string(path), validation::ErrConditionalMismatch); }

ReportPtr ValidatorFrame::Join() {
  // Null, not an empty report, is how success is told.
  if (reports_.empty()) return nullptr;
  return validation::JoinReports(std::move(reports_));
}

}  // namespace specification
