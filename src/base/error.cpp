/*
 * Implements the error handles: their concrete kinds, and the search through what they wrap. New,
 * Join and Wrapped choose a kind by how many errors lie beneath; Walk then follows single wraps in
 * a loop and branches into several, and Is runs on top of it. Errors are immutable once made, so
 * handles can share them.
 */
#include "base/error.h"

namespace base {

// These defaults describe an error that wraps nothing. A kind that wraps overrides Unwrap or
// UnwrapMany, and Walk asks UnwrapMany first.
Error ErrorImpl::Unwrap() const { return {}; }
std::vector<Error> ErrorImpl::UnwrapMany() const { return {}; }
bool ErrorImpl::Is(const Error&) const { return false; }

std::string Error::Message() const { return impl_ ? impl_->Message() : "<nil>"; }

namespace {

class TextError final : public ErrorImpl {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

class WrapError final : public ErrorImpl {
 public:
  WrapError(std::string text, Error wrapped) : text_(std::move(text)), wrapped_(std::move(wrapped)) {}
  std::string Message() const override { return text_; }
  Error Unwrap() const override { return wrapped_; }

 private:
  std::string text_;
  Error wrapped_;
};

class MultiError final : public ErrorImpl {
 public:
  MultiError(std::string text, std::vector<Error> errs) : text_(std::move(text)), errs_(std::move(errs)) {}
  std::string Message() const override { return text_; }
  std::vector<Error> UnwrapMany() const override { return errs_; }

 private:
  std::string text_;
  std::vector<Error> errs_;
};

class JoinError final : public ErrorImpl {
 public:
  explicit JoinError(std::vector<Error> errs) : errs_(std::move(errs)) {}
  std::string Message() const override {
    std::string out;
    for (size_t i = 0; i < errs_.size(); ++i) {
      if (i) out += '\n';
      out += errs_[i].Message();
    }
    return out;
  }
  std::vector<Error> UnwrapMany() const override { return errs_; }

 private:
  std::vector<Error> errs_;
};

}  // namespace

Error New(std::string message) { return MakeError<TextError>(std::move(message)); }

Error Unwrap(const Error& err) { return err ? err.Impl()->Unwrap() : Error(); }

Error Join(std::span<const Error> errs) {
  std::vector<Error> kept;
  for (const Error& e : errs) {
    if (e) kept.push_back(e);
  }
  // A single remaining error is still put in a JoinError, so the result has the same message but
  // is not equal to the error passed in.
  if (kept.empty()) return {};
  return MakeError<JoinError>(std::move(kept));
}

Error Join(std::initializer_list<Error> errs) { return Join(std::span<const Error>(errs.begin(), errs.size())); }

bool Walk(const Error& err, bool (*visit)(const Error&, void*), void* state) {
  // Iterative along single wraps, recursive only into joined errors.
  Error cur = err;
  while (cur) {
    if (visit(cur, state)) return true;
    std::vector<Error> many = cur.Impl()->UnwrapMany();
    if (!many.empty()) {
      // An empty error in the list is passed over, since the loop in Walk does not run for it.
      for (const Error& e : many) {
        if (Walk(e, visit, state)) return true;
      }
      return false;
    }
    cur = cur.Impl()->Unwrap();
  }
  return false;
}

bool Is(const Error& err, const Error& target) {
  // Success matches only success. This also keeps empty targets away from the Is overrides.
  if (!err || !target) return err == target;
  struct State {
    const Error* target;
  } state{&target};
  // Walk takes a plain function pointer, so the lambda captures nothing and finds the target
  // through state.
  return Walk(
      err,
      [](const Error& e, void* p) {
        const Error& t = *static_cast<State*>(p)->target;
        return e == t || e.Impl()->Is(t);
      },
      &state);
}

namespace detail {

Error Wrapped(std::string message, std::vector<Error> wrapped) {
  if (wrapped.empty()) return New(std::move(message));
  // With one wrapped error Unwrap gives it back; with several Unwrap gives an empty error, and
  // they are reached through UnwrapMany.
  if (wrapped.size() == 1) return MakeError<WrapError>(std::move(message), std::move(wrapped[0]));
  return MakeError<MultiError>(std::move(message), std::move(wrapped));
}

}  // namespace detail
}  // namespace base
