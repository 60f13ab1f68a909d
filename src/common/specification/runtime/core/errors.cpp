/*
 * Builds and queries the errors that carry HTTP statuses. Status lookup goes through AsHTTPError,
 * which inspects an error's own implementation object and does not follow its chain. Cascades keep
 * a flat list when extended through their first argument, while input errors keep an ordered list
 * with one reason per field.
 */
#include "common/specification/runtime/core/errors.h"

#include "base/http/status.h"

namespace common::specification::runtime {

const HTTPError* AsHTTPError(const base::Error& err) {
  // A cross-cast between sibling bases, so it needs the dynamic type. The result is borrowed from
  // err and must not outlive the implementation object.
  return err ? dynamic_cast<const HTTPError*>(err.Impl()) : nullptr;
}

int HTTPStatusCode(const base::Error& err) {
  if (const HTTPError* h = AsHTTPError(err)) return h->HTTPStatusCode();
  return 400;
}

std::string httpError::Message() const {
  if (wraps) return wraps.Message();
  return base::http::StatusText(statusCode);
}

base::Error NewHTTPError(int status, base::Error err) {
  return base::MakeError<httpError>(status, std::string(), std::move(err));
}

base::Error NewHTTPRedirection(int status, std::string location) {
  return base::MakeError<httpError>(status, std::move(location), base::Error());
}

std::string cascadeError::Message() const { return wraps_.empty() ? std::string() : wraps_.front().Message(); }

base::Error cascadeError::Unwrap() const { return wraps_.empty() ? base::Error() : wraps_.front(); }

int cascadeError::HTTPStatusCode() const {
  for (const base::Error& e : wraps_) {
    if (const HTTPError* h = AsHTTPError(e)) return h->HTTPStatusCode();
  }
  // A cascade is itself an HTTPError, so the free HTTPStatusCode gives this 500 for it, not its
  // own fallback of 400.
  return 500;
}

base::Error cascadeError::Wrap(base::Error err) {
  wraps_.push_back(std::move(err));
  // shared_from_this needs a cascade already owned by a shared_ptr, as make_shared in CascadeError
  // provides; otherwise it throws.
  return base::Error(shared_from_this());
}

base::Error CascadeError(base::Error err, base::Error next) {
  // With both empty this returns the empty next, so the result is no error.
  if (!err) return next;
  if (!next) return err;
  std::vector<base::Error> wraps;
  if (auto* c = dynamic_cast<const cascadeError*>(err.Impl())) {
    // Copying the members leaves other holders of err unaffected: a cascade of a and b joined with
    // c gives a new one of a, b, c. A next that is a cascade is added as a single member.
    wraps = c->Wraps();
  } else {
    wraps.push_back(std::move(err));
  }
  wraps.push_back(std::move(next));
  return base::Error(std::make_shared<cascadeError>(std::move(wraps)));
}

std::string_view String(InputReason reason) {
  switch (reason) {
    case InputReason::kInvalid:
      return "invalid";
    case InputReason::kRequired:
      return "required";
    case InputReason::kOutOfRange:
      return "outofrange";
    case InputReason::kBelowRange:
      return "belowrange";
    case InputReason::kAboveRange:
      return "aboverange";
    default:
      return "";
  }
}

void QkFormat(base::Printer& p, const InputReason& reason, const base::FormatSpec& spec) {
  p.String(String(reason), spec, "runtime.InputReason");
}

// The qualifier is needed because the member String hides the free function here.
std::string fieldReason::String() const { return field + "=" + std::string(runtime::String(reason)); }

bool InputError::Is(const base::Error& target) const {
  return target && dynamic_cast<const InputError*>(target.Impl()) != nullptr;
}

void InputError::Append(std::string_view field, InputReason reason) {
  for (fieldReason& r : reason_) {
    if (r.field == field) {
      // With kRequired (2) recorded, kOutOfRange (3) replaces it, and a later kInvalid (1) changes
      // nothing.
      if (static_cast<uint8_t>(reason) > static_cast<uint8_t>(r.reason)) r.reason = reason;
      return;
    }
  }
  reason_.push_back(fieldReason{std::string(field), reason});
}

InputReason InputError::Reason(std::string_view field) const {
  for (const fieldReason& r : reason_) {
    if (r.field == field) return r.reason;
  }
  return InputReason::kUnset;
}

base::Error InputError::WalkReasons(
    const std::function<base::Error(std::string_view field, InputReason reason)>& visit) const {
  for (const fieldReason& r : reason_) {
    if (base::Error err = visit(r.field, r.reason)) return err;
  }
  return {};
}

std::string InputError::String() const {
  std::string out = "input error [";
  for (size_t i = 0; i < reason_.size(); ++i) {
    if (i) out += ", ";
    out += reason_[i].field;
    out += ": ";
    out += runtime::String(reason_[i].reason);
  }
  out += "]";
  return out;
}

std::shared_ptr<InputError> NewInputError(base::Error wrap) { return std::make_shared<InputError>(std::move(wrap)); }

// Is compares by type alone, so this instance needs no reasons or wrapped error to match.
const base::Error ErrInput = base::Error(std::make_shared<const InputError>());

}  // namespace common::specification::runtime
