// Errors of model operations, and the HTTP statuses they answer with.
//
// A failure that can reach an HTTP client is a base::Error; some errors carry
// the status to answer with (HTTPError). Only the error itself is asked for
// its status, never the errors it wraps: a context message wrapped around a
// 404 answers 400.
//
//   return NewHTTPError(404, base::Errorf("no event %q", id));
//   HTTPStatusCode(err);                      // 404, or 400 without a status
//
// Input errors name the request fields that are invalid, one reason each, and
// answer 422. They are built with Append, then handed on as a base::Error:
//
//   auto in = NewInputError(base::New("port out of range"));
//   in->Append("port", InputReason::kOutOfRange);
//   return base::Error(in);
//   ...
//   if (base::Is(err, ErrInput)) { /* show the form again */ }
//
// CascadeError reports several errors as one: the first is the main error,
// whose text and chain the cascade shows; its status is that of the first
// member that carries one, else 500.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace common::specification::runtime {

// Errors that carry an HTTP status, a redirection flag and a location.
class HTTPError {
 public:
  virtual ~HTTPError() = default;
  virtual int HTTPStatusCode() const = 0;
  // Whether the status is a redirection (300 to 399).
  virtual bool IsRedirection() const = 0;
  // The target of the redirection; empty when there is none.
  virtual std::string Location() const = 0;
};

// The HTTPError that err itself is, or null. The errors it wraps are not
// asked.
const HTTPError* AsHTTPError(const base::Error& err);

// The status err itself carries; 400 when it carries none (or is empty).
int HTTPStatusCode(const base::Error& err);

// The plain status-carrying error. Its text is the wrapped error's, or the
// status's reason phrase ("Not Found") when nothing is wrapped.
class httpError final : public base::ErrorImpl, public HTTPError {
 public:
  httpError(int status_code, std::string location, base::Error wraps)
      : statusCode(status_code), location(std::move(location)), wraps(std::move(wraps)) {}

  std::string Message() const override;
  base::Error Unwrap() const override { return wraps; }
  int HTTPStatusCode() const override { return statusCode; }
  bool IsRedirection() const override { return statusCode >= 300 && statusCode <= 399; }
  std::string Location() const override { return location; }

  const int statusCode;
  const std::string location;
  const base::Error wraps;
};

// An error with the status, wrapping err (which may be empty).
base::Error NewHTTPError(int status, base::Error err = {});
// A redirection to location with the status (302 for the editor page).
base::Error NewHTTPRedirection(int status, std::string location);

// Several errors reported as one. Made by CascadeError; holds at least two.
class cascadeError final : public base::ErrorImpl,
                           public HTTPError,
                           public std::enable_shared_from_this<cascadeError> {
 public:
  explicit cascadeError(std::vector<base::Error> wraps) : wraps_(std::move(wraps)) {}

  // The first error's text.
  std::string Message() const override;
  // The first error only: searches along the chain follow the main error.
  base::Error Unwrap() const override;
  // The status of the first member that itself carries one, else 500.
  int HTTPStatusCode() const override;
  bool IsRedirection() const override { return false; }
  std::string Location() const override { return {}; }

  // Appends err to this cascade and gives the cascade. Only while the
  // cascade is being built, by whoever made it.
  base::Error Wrap(base::Error err);

  const std::vector<base::Error>& Wraps() const { return wraps_; }

 private:
  std::vector<base::Error> wraps_;
};

// err and next as one error: whichever is not empty when the other is; a new
// cascade of err's members (err's own cascade is left as it is) and next
// when err is a cascade; else a new cascade of err and next.
base::Error CascadeError(base::Error err, base::Error next);

// Why a request field is invalid. A larger value is the stronger reason.
enum class InputReason : uint8_t {
  kUnset = 0,
  kInvalid = 1,
  kRequired = 2,
  kOutOfRange = 3,
  kBelowRange = 4,
  kAboveRange = 5,
};

// "invalid", "required", "outofrange", "belowrange", "aboverange"; "" for
// any other value.
std::string_view String(InputReason reason);
void QkFormat(base::Printer& p, const InputReason& reason, const base::FormatSpec& spec);

// One invalid field.
struct fieldReason {
  std::string field;  // the field's name as the form or body names it
  InputReason reason = InputReason::kUnset;

  // "port=outofrange".
  std::string String() const;
};

// Invalid request fields; status 422.
class InputError final : public base::ErrorImpl, public HTTPError {
 public:
  explicit InputError(base::Error wrap = {}) : wrap_(std::move(wrap)) {}

  // The wrapped error's text; empty when nothing is wrapped.
  std::string Message() const override { return wrap_ ? wrap_.Message() : std::string(); }
  base::Error Unwrap() const override { return wrap_; }
  // Every input error equals every other: base::Is(err, ErrInput) tells
  // whether err's chain holds one.
  bool Is(const base::Error& target) const override;

  int HTTPStatusCode() const override { return 422; }
  bool IsRedirection() const override { return false; }
  std::string Location() const override { return {}; }

  // Records the reason for the field: a field already recorded keeps its
  // place and the stronger of its two reasons; a new one goes at the end.
  void Append(std::string_view field, InputReason reason);
  bool HasReasons() const { return !reason_.empty(); }
  // The field's reason; kUnset when it is not recorded.
  InputReason Reason(std::string_view field) const;
  // Calls visit for each recorded field in order; stops at and gives the
  // first error it returns.
  base::Error WalkReasons(const std::function<base::Error(std::string_view field, InputReason reason)>& visit) const;
  const std::vector<fieldReason>& Reasons() const { return reason_; }

  // "input error [name: required, port: outofrange]".
  std::string String() const;

 private:
  base::Error wrap_;
  std::vector<fieldReason> reason_;
};

// A new input error wrapping wrap (which may be empty), to be filled with
// Append and then handed on as base::Error(ptr).
std::shared_ptr<InputError> NewInputError(base::Error wrap = {});

// The target of the test whether an error is an input error. Never changed.
extern const base::Error ErrInput;

// A union value asked for an alternative that it does not hold.
class multiTypeError final : public base::ErrorImpl {
 public:
  explicit multiTypeError(std::string want) : want(std::move(want)) {}
  // "multitype: value is not a <type of the wanted alternative>".
  std::string Message() const override { return "multitype: value is not a " + want; }
  const std::string want;  // the printed name of the wanted type
};

// The error of a union getter asked for the alternative of type T.
template <class T>
base::Error ErrMultiTypeMismatch(const T&) {
  return base::MakeError<multiTypeError>(base::TypeNameOf<T>());
}

}  // namespace common::specification::runtime
