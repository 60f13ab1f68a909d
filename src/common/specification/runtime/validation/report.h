// Validation reports.
//
// A validator examines every field and records every failure: a Report tree
// lists the errors by field path ("triggers[2].days", "criteria.type"). A
// validation that finds nothing returns no report (a null ReportPtr); one
// that cannot go on (a getter fails) returns an error instead.
//
//   std::vector<ReportPtr> reports;
//   if (bad_name) reports.push_back(NewReport("name", NewMinimumConstraintError(kLengthKind, 0, 1)));
//   if (ReportPtr audio = validateAudio(ctx, *event.audio)) reports.push_back(EmbedReports("audio", {audio}));
//   return JoinReports(std::move(reports));    // null when nothing failed
//
// Embedding takes the reports over and flattens them breadth-first into one
// leaf or a container of leaves whose paths are complete: a reader never
// joins a container's path to its children's. A report is read with All,
// String (the technical text), Errors and PresentationErrors (the texts for
// forms), and carried as an error with AsError.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/specification/runtime/validation/constraint.h"

namespace common::specification::runtime::validation {

class Report;
using ReportPtr = std::shared_ptr<Report>;

// Reports are made by NewReport and the embedding operations and live in a
// ReportPtr.
class Report : public std::enable_shared_from_this<Report> {
 public:

  // Hands the consumer (path, errors) of every report of the tree,
  // breadth-first, level by level, children in order; a report without
  // errors (a container) with an empty list. Stops when the consumer
  // answers false.
  void All(const std::function<bool(const std::string& path, const std::vector<base::Error>& errs)>& yield) const;
  // One line per error, "path: text", joined by newlines with none at the
  // end; empty for a tree without errors.
  std::string String() const;
  // The errors of every report by path (those of a later report with the
  // same path after those of an earlier one); a container's entry is empty.
  std::map<std::string, std::vector<base::Error>> Errors() const;
  // The same with texts: a constraint error's Presentation (the first
  // ConstraintError along each error's chain), any other error's message.
  std::map<std::string, std::vector<std::string>> PresentationErrors() const;
  // A ReportError carrying this report.
  base::Error AsError() const;

  const std::string& Path() const { return path_; }

 private:
  friend ReportPtr NewReport(std::string path, std::vector<base::Error> errs);
  friend ReportPtr embedReports(const std::string& prefix, std::vector<ReportPtr> reports);
  Report(std::string path, std::vector<base::Error> errs) : path_(std::move(path)), errs_(std::move(errs)) {}
  // Gives the children and leaves this report without any.
  std::vector<ReportPtr> removeReports();

  std::string path_;
  std::vector<base::Error> errs_;
  std::vector<ReportPtr> reports_;
};

// A report with the path and the errors, and no children.
ReportPtr NewReport(std::string path, std::vector<base::Error> errs);
inline ReportPtr NewReport(std::string path, base::Error err) {
  return NewReport(std::move(path), std::vector<base::Error>{std::move(err)});
}

// Flattens the reports (and their descendants) under prefix, breadth-first:
// each report with errors becomes a leaf whose path is extended by the
// prefix ("level" under "audio" is "audio.level", "[2]" under "days" is
// "days[2]", the empty path is the prefix itself); reports without errors
// are dropped, their children kept. One leaf is returned as it is; several,
// or none, in a new container whose path is the prefix. No reports give
// null. The reports are taken over and must not be used again; null entries
// are passed over.
ReportPtr embedReports(const std::string& prefix, std::vector<ReportPtr> reports);
// Under a field path: the report of a nested record or a list field.
ReportPtr EmbedReports(const std::string& path, std::vector<ReportPtr> reports);
// Under "[index]": the report of a list element.
ReportPtr EmbedIndexedReports(int64_t index, std::vector<ReportPtr> reports);
// Under the empty prefix: the last step of every validator.
ReportPtr JoinReports(std::vector<ReportPtr> reports);

// A report carried as an error. Its text is the report's technical text; it
// carries no HTTP status.
class ReportError final : public base::ErrorImpl {
 public:
  explicit ReportError(ReportPtr report) : report_(std::move(report)) {}

  std::string Message() const override { return report_->String(); }

  const ReportPtr& GetReport() const { return report_; }
  void All(const std::function<bool(const std::string& path, const std::vector<base::Error>& errs)>& yield) const {
    report_->All(yield);
  }
  std::string String() const { return report_->String(); }
  std::map<std::string, std::vector<base::Error>> Errors() const;
  std::map<std::string, std::vector<std::string>> PresentationErrors() const;

 private:
  ReportPtr report_;
};

// "conditional mismatch": a union whose type code the validator does not
// know, reported under "type".
extern const base::Error ErrConditionalMismatch;

// The request-context key of the flag that lets validation pass over
// ErrDynamicDefaultAccessor.
struct validationContextKey {
  using Type = bool;
};

// A context that carries the flag.
base::Context WithIgnoreDynamicDefaultErrors(const base::Context& ctx);
// No error when ctx carries the flag set and err is or wraps
// ErrDynamicDefaultAccessor; err unchanged otherwise.
base::Error Ignore(const base::Context& ctx, const base::Error& err);

// The identity of a record: the lower-case hexadecimal SHA-256 digest (64
// characters) of its JSON encoding; the encoder's error when it has none.
base::Result<std::string> validateHash(base::reflect::Ref value);

}  // namespace common::specification::runtime::validation
