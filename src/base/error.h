// Errors as values.
//
// base::Error is a cheap shared handle to an immutable error; an empty handle
// means success, so `if (err)` reads "if it failed". Errors wrap other errors
// (Errorf with %w), are compared by identity along the whole chain (Is), and
// can be searched for a typed error (As):
//
//   static const base::Error kNotFound = base::New("not found");
//   base::Error err = base::Errorf("engine: %w", kNotFound);
//   base::Is(err, kNotFound);               // true
//   err.Message();                          // "engine: not found"
//
// A typed error derives from ErrorImpl and is made with MakeError<T>(...):
//
//   struct StatusError : base::ErrorImpl {
//     int status;
//     std::string Message() const override { ... }
//   };
//   if (auto* s = base::As<StatusError>(err)) use(s->status);
//
// A call that gives a value or an error returns base::Result<T>
// (std::expected<T, Error>); QK_TRY propagates its error:
//
//   base::Result<Doc> Load(std::string_view path) {
//     auto bytes = QK_TRY(ReadFile(path));
//     return Parse(bytes);
//   }
#pragma once

#include <expected>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

class Error;

// The behaviour behind an error handle. Derive from it for typed errors.
class ErrorImpl {
 public:
  virtual ~ErrorImpl() = default;
  virtual std::string Message() const = 0;
  // The one error this error wraps, if any.
  virtual Error Unwrap() const;
  // The errors this error joins or wraps several of (Join, Errorf with
  // several %w verbs). Is and As visit every one of them.
  virtual std::vector<Error> UnwrapMany() const;
  // An error may declare itself equal to a target (a whole class of errors
  // matching one sentinel, say). The default matches nothing.
  virtual bool Is(const Error& target) const;
};

// [[nodiscard]]: an error that is dropped is a failure reported as success.
// Where dropping one is right, say so: `(void)f.Close();  // why`.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorImpl> impl) : impl_(std::move(impl)) {}
  // Lets `return std::unexpected(err);` serve functions that return Error.
  Error(std::unexpected<Error> u) : impl_(std::move(u.error().impl_)) {}  // NOLINT

  explicit operator bool() const { return impl_ != nullptr; }
  // The error's text; "<nil>" for success.
  std::string Message() const;
  const ErrorImpl* Impl() const { return impl_.get(); }

  // Identity: two handles are equal when they share one error.
  friend bool operator==(const Error& a, const Error& b) { return a.impl_ == b.impl_; }

 private:
  std::shared_ptr<const ErrorImpl> impl_;
};

// std::expected<T, Error> that must not be dropped (std::expected itself may
// be). Everything std::expected offers works on it.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  using Base::operator=;
  Result() = default;
  Result(const Base& r) : Base(r) {}             // NOLINT: the same value
  Result(Base&& r) : Base(std::move(r)) {}      // NOLINT: the same value
};

// Two results compare as std::expected does; without this, std::expected's
// comparison with a value would take the second result for its value.
template <class T>
bool operator==(const Result<T>& a, const Result<T>& b) {
  return static_cast<const std::expected<T, Error>&>(a) == static_cast<const std::expected<T, Error>&>(b);
}
template <class T, class E>
bool operator==(const Result<T>& a, const std::unexpected<E>& e) {
  return static_cast<const std::expected<T, Error>&>(a) == e;
}

// An error with a fixed text (Go's errors.New).
Error New(std::string message);

template <class T, class... Args>
Error MakeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// The error that err wraps, or an empty error.
Error Unwrap(const Error& err);

// Joins the non-empty errors; the message is theirs joined by newlines.
// Gives an empty error when every one is empty.
Error Join(std::span<const Error> errs);
Error Join(std::initializer_list<Error> errs);

// Whether err or any error it wraps (depth first, joined errors in order) is
// target, or declares itself equal to it.
bool Is(const Error& err, const Error& target);

// Calls visit on err and on every error it wraps, depth first, until visit
// returns true. Gives whether it did.
bool Walk(const Error& err, bool (*visit)(const Error&, void*), void* state);

// The first error in err's chain that is a T (or derives from it). The
// pointer lives as long as err does: keep the error, not a temporary.
template <class T>
const T* As(const Error& err) {
  const T* found = nullptr;
  Walk(
      err,
      [](const Error& e, void* state) {
        if (auto* t = dynamic_cast<const T*>(e.Impl())) {
          *static_cast<const T**>(state) = t;
          return true;
        }
        return false;
      },
      &found);
  return found;
}

namespace detail {
// Builds the error Errorf returns from its formatted text and the arguments
// given to %w verbs.
Error Wrapped(std::string message, std::vector<Error> wrapped);

template <class T>
T TakeValue(std::expected<T, Error>& r) {
  return std::move(*r);
}
template <class T>
T TakeValue(const std::expected<T, Error>& r) {
  return *r;
}
inline void TakeValue(std::expected<void, Error>&) {}
inline void TakeValue(const std::expected<void, Error>&) {}

inline const Error& ErrorOf(const Error& e) { return e; }
template <class T>
Error ErrorOf(const std::expected<T, Error>& r) {
  return r ? Error() : r.error();
}
}  // namespace detail

}  // namespace base

// Yields the value of a base::Result expression, or returns its error from
// the enclosing function (which returns base::Error or any base::Result).
// The value is moved out of the result.
#define QK_TRY(expr)                                                       \
  ({                                                                       \
    auto&& qk_try_result_ = (expr);                                        \
    if (!qk_try_result_) return std::unexpected(qk_try_result_.error());   \
    ::base::detail::TakeValue(qk_try_result_);                             \
  })

// Returns the error of a failed base::Error or base::Result expression from
// the enclosing function.
#define QK_RETURN_IF_ERROR(expr)                                                  \
  do {                                                                            \
    if (::base::Error qk_err_ = ::base::detail::ErrorOf(expr)) return std::unexpected(qk_err_); \
  } while (0)
