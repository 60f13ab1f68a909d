#include "common/specification/runtime/validation/constraint.h"

#include <string_view>

namespace common::specification::runtime::validation {

namespace {

std::string_view technicalName(Constraint c) {
  switch (c) {
    case ZeroConstraint:
      return "zero constraint";
    case RequiredConstraint:
      return "required constraint";
    case UniqueConstraint:
      return "unique constraint";
    case MinimumConstraint:
      return "minimum constraint";
    case MaximumConstraint:
      return "maximum constraint";
    case UnspecifiedConstraint:
      break;
  }
  return "constraint error";
}

std::string N(int64_t n) { return std::to_string(n); }

}  // namespace

std::string ConstraintError::Message() const {
  std::string out(technicalName(C));
  if (Value != Limit) {
    std::string_view sep = C == MinimumConstraint ? ">" : C == MaximumConstraint ? "<" : "";
    out += " (" + N(Value);
    out += sep;
    out += N(Limit) + ")";
  }
  return out;
}

std::string ConstraintError::Presentation() const {
  switch (C) {
    case ZeroConstraint:
      return "The value is not a valid choice.";
    case RequiredConstraint:
      return "This value is required.";
    case UniqueConstraint:
      return "The items must be different.";
    case MinimumConstraint:
      if (Value == Limit) return "A minimum is required.";
      switch (K) {
        case ValueKind:
          return "This value " + N(Value) + " is too low. It must be " + N(Limit) + " or higher.";
        case LengthKind:
          return "This value is too short. It must be " + N(Limit) + " or more characters long.";
        case ItemsKind:
          if (Value == 0 && Limit == 1) return "At least one item is required.";
          return N(Limit) + " or more items are required.";
        case UnspecifiedKind:
          break;
      }
      return N(Value) + " is below required minimum of " + N(Limit) + ".";
    case MaximumConstraint:
      if (Value == Limit) return "A maximum is required.";
      switch (K) {
        case ValueKind:
          return "This value " + N(Value) + " is too high. It must be " + N(Limit) + " or lower.";
        case LengthKind:
          return "This value is too long. It must be " + N(Limit) + " or fewer characters.";
        case ItemsKind:
          return N(Limit) + " or fewer items are required.";
        case UnspecifiedKind:
          break;
      }
      return N(Value) + " is above required maximum of " + N(Limit) + ".";
    case UnspecifiedConstraint:
      break;
  }
  return "This value can not be used.";
}

const base::Error ErrZeroConstraint = base::MakeError<ConstraintError>(ZeroConstraint, LengthKind, 0, 0);
const base::Error ErrUniqueConstraint = base::MakeError<ConstraintError>(UniqueConstraint, ItemsKind, 0, 0);

base::Error NewRequiredConstraintError() {
  return base::MakeError<ConstraintError>(UnspecifiedConstraint, LengthKind, 0, 0);
}

}  // namespace common::specification::runtime::validation
