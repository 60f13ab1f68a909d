// The one editing cursor, built on base::reflect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/edit/edit.h"

namespace common::edit {

// A list is never grown past this many elements by Index_: positions come
// from submitted forms, and no list of the model may hold more (arguments,
// documents to open).
inline constexpr int64_t kMaxListLength = 65536;

// A value met on the walk, with what may be done with it. A field hidden
// from encodings, and everything below it, may be neither read out nor
// assigned; the document itself may be read but not assigned; everything
// else reached from the document may be both.
struct Handle {
  base::reflect::Ref ref;
  bool assignable = false;
  bool readable = false;

  bool IsValid() const { return ref.IsValid(); }
};

// A failed step or write, with where it happened. Its text is
// "edit.Reflect <method>: <route joined by "."> : <value>: <err>", the value
// written as itself when it is text, "<invalid Value>" when there is none,
// else "<" type name " Value>". It unwraps to Err.
class ReflectError : public base::ErrorImpl {
 public:
  ReflectError(std::string method, std::vector<std::string> route, base::reflect::Any value, base::Error err)
      : Method(std::move(method)), Route(std::move(route)), Value(std::move(value)), Err(std::move(err)) {}

  std::string Method;
  std::vector<std::string> Route;  // the steps before the failing one
  base::reflect::Any Value;        // a copy of the value worked on
  base::Error Err;

  std::string Message() const override;
  base::Error Unwrap() const override { return Err; }
};

class Reflect final : public Edit {
 public:
  explicit Reflect(Handle document) : parent_(document) {}

  base::Result<Edit*> At_(const base::Context& ctx, int64_t i) override;
  base::Result<Edit*> Field_(const base::Context& ctx, std::string_view name) override;
  base::Result<Edit*> Index_(const base::Context& ctx, int64_t i) override;
  base::Error Set_(const base::Context& ctx, base::reflect::Any v) override;
  base::Error Set_(const base::Context& ctx, const SetFunc& f) override;
  base::Result<base::reflect::Any> Value_(const base::Context& ctx) override;

  const std::vector<std::string>& Route() const { return route_; }

 private:
  // The value the cursor stands on.
  const Handle& Target() const { return field_.IsValid() ? field_ : parent_; }
  // Every step starts from the value the previous one stood on.
  void MoveOn();
  base::Error Fail(std::string_view method, base::reflect::Ref value, base::Error err) const;
  base::Error Store(const base::Context& ctx, const Handle& target, base::reflect::Any v);
  base::Result<std::string> toString(base::reflect::Ref v) const;

  std::vector<std::string> route_;
  Handle parent_;
  Handle field_;  // invalid before the first step
};

}  // namespace common::edit
