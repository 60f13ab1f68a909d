// What one call of a model validator keeps: the reports it has made, in the
// order of its checks, and the collections it has opened.
//
// The generated validators (and the few written by hand) read a record's
// fields one after another and record every failure in a Frame:
//
//   ValidatorFrame f(ctx);
//   auto name = r->Name();
//   if (name.err) {
//     if (base::Error e = f.Ignore(name.err)) return std::unexpected(e);
//   } else if (name.value) {
//     f.Length("name", *name.value, 1, 255);
//     f.Hook("name", NameDynamicValidator, *name.value);
//   }
//   return f.Join();
//
// Every collection handed to Opened is closed when the frame goes, on every
// way out of the validator, the last opened first; closing errors are
// ignored. A hook runs only while the frame holds no report at all, so one
// failure suppresses every later hook of the same call.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/validation/constraint.h"
#include "common/specification/runtime/validation/report.h"

namespace specification {

using ReportPtr = ::common::specification::runtime::validation::ReportPtr;
// What every validator gives: a report (none when nothing failed), or an
// error that ended the validation.
using Validated = base::Result<ReportPtr>;

// A dynamic validator hook: an optional process-wide check of one value,
// giving an error to report under the value's field, or none.
template <class T>
using DynamicValidator = std::function<base::Error(const base::Context&, const T&)>;

class ValidatorFrame {
 public:
  explicit ValidatorFrame(const base::Context& ctx) : ctx_(ctx) {}
  ~ValidatorFrame();
  ValidatorFrame(const ValidatorFrame&) = delete;
  ValidatorFrame& operator=(const ValidatorFrame&) = delete;

  const base::Context& Ctx() const { return ctx_; }

  // A getter's error through the ignore rule: none when the field is to be
  // skipped, else the error that ends the validation.
  base::Error Ignore(const base::Error& err) const;

  // Takes a collection to close when the frame goes; an empty one is
  // passed over.
  template <class C>
  void Opened(const std::shared_ptr<C>& collection) {
    if (collection) opened_.push_back(collection);
  }

  // One failure under path.
  void Add(std::string path, base::Error err);
  // A nested record's or a list's report, under path.
  void Embed(const std::string& path, ReportPtr report);
  // A kind's report beside the union's own fields.
  void Append(ReportPtr report);

  // An enumeration code: 0 is no choice.
  void Zero(std::string_view path, int64_t code);
  // An integer within [minimum, maximum]; each bound its own check.
  void Minimum(std::string_view path, int64_t value, int64_t minimum);
  void Maximum(std::string_view path, int64_t value, int64_t maximum);
  // A text's length in bytes within [minimum, maximum].
  void Length(std::string_view path, std::string_view text, int64_t minimum, int64_t maximum);
  // A real within [minimum, maximum], compared as a real; the reports carry
  // it truncated toward zero. A value that is not a number lies in no range
  // and no encoding carries it: it is reported as unusable.
  void Real(std::string_view path, double value, double minimum, double maximum);

  // Runs hook on value when it is set and nothing has been reported yet;
  // its error becomes the report of path.
  template <class T, class V>
  void Hook(std::string_view path, const DynamicValidator<T>& hook, const V& value) {
    if (!hook || !reports_.empty()) return;
    if (base::Error err = hook(ctx_, value)) Add(std::string(path), std::move(err));
  }

  // The union's dispatch to the kind of its code: the view must be a K,
  // else the mismatch is reported under path; a K goes to validate, whose
  // report is appended and whose error is given back.
  template <class K, class V>
  base::Error Kind(std::string_view path, const std::shared_ptr<V>& view,
                   Validated (*validate)(const base::Context&, const K*)) {
    auto kind = std::dynamic_pointer_cast<const K>(view);
    if (!kind) {
      Mismatch(path);
      return {};
    }
    Validated r = validate(ctx_, kind.get());
    if (!r) return r.error();
    Append(std::move(*r));
    return {};
  }
  // A code without a kind, or a view not of the code's kind.
  void Mismatch(std::string_view path);

  bool Empty() const { return reports_.empty(); }
  // The result: the reports joined under the empty path (none when none).
  ReportPtr Join();

 private:
  const base::Context& ctx_;
  std::vector<ReportPtr> reports_;
  std::vector<std::shared_ptr<::common::specification::runtime::IteratorCloser>> opened_;
};

}  // namespace specification
