/*
 * Writes the two texts of a failed constraint and defines the shared errors for zero values and
 * repeated items. Message joins the name from technicalName with the two numbers, while
 * Presentation picks a sentence by constraint and, for minimum and maximum, by kind. Constraints
 * and kinds outside the enumerations end in general texts, so every error has both.
 */
#include "common/specification/runtime/validation/constraint.h"

#include <string_view>

namespace common::specification::runtime::validation {

namespace {

// There is no default label: a value outside the list, such as 42, passes the switch and gets the
// same text as kUnspecifiedConstraint.
std::string_view technicalName(Constraint c) {
  switch (c) {
    case kZeroConstraint:
      return "zero constraint";
    case kRequiredConstraint:
      return "required constraint";
    case kUniqueConstraint:
      return "unique constraint";
    case kMinimumConstraint:
      return "minimum constraint";
    case kMaximumConstraint:
      return "maximum constraint";
    case kUnspecifiedConstraint:
      break;
  }
  return "constraint error";
}

std::string N(int64_t n) { return std::to_string(n); }

}  // namespace

std::string ConstraintError::Message() const {
  std::string out(technicalName(C));
  // Errors built with 0 and 0 show the name alone. So does a minimum whose numbers became equal by
  // truncation.
  if (Value != Limit) {
    // Value 8 and limit 7 give "(8<7)" for a maximum. Other constraints have no separator, so 3
    // and 1 read "(31)".
    std::string_view sep = C == kMinimumConstraint ? ">" : C == kMaximumConstraint ? "<" : "";
    out += " (" + N(Value);
    out += sep;
    out += N(Limit) + ")";
  }
  return out;
}

std::string ConstraintError::Presentation() const {
  switch (C) {
    case kZeroConstraint:
      return "The value is not a valid choice.";
    case kRequiredConstraint:
      return "This value is required.";
    case kUniqueConstraint:
      return "The items must be different.";
    case kMinimumConstraint:
      // Reals are truncated before they get here: -90.5 against -90.0 arrives as -90 and -90, and
      // a sentence with both numbers would contradict itself.
      if (Value == Limit) return "A minimum is required.";
      switch (K) {
        case kValueKind:
          return "This value " + N(Value) + " is too low. It must be " + N(Limit) + " or higher.";
        case kLengthKind:
          return "This value is too short. It must be " + N(Limit) + " or more characters long.";
        case kItemsKind:
          // Only 0 of 1 has this sentence; 0 of 2 gives "2 or more items are required."
          if (Value == 0 && Limit == 1) return "At least one item is required.";
          return N(Limit) + " or more items are required.";
        case kUnspecifiedKind:
          // Leaves the inner switch only and goes on to the general sentence below, as does a kind
          // outside the list.
          break;
      }
      return N(Value) + " is below required minimum of " + N(Limit) + ".";
    case kMaximumConstraint:
      if (Value == Limit) return "A maximum is required.";
      switch (K) {
        case kValueKind:
          return "This value " + N(Value) + " is too high. It must be " + N(Limit) + " or lower.";
        case kLengthKind:
          return "This value is too long. It must be " + N(Limit) + " or fewer characters.";
        case kItemsKind:
          return N(Limit) + " or fewer items are required.";
        case kUnspecifiedKind:
          break;
      }
      return N(Value) + " is above required maximum of " + N(Limit) + ".";
    case kUnspecifiedConstraint:
      break;
  }
  return "This value can not be used.";
}

const base::Error ErrZeroConstraint = base::MakeError<ConstraintError>(kZeroConstraint, kLengthKind, 0, 0);
const base::Error ErrUniqueConstraint = base::MakeError<ConstraintError>(kUniqueConstraint, kItemsKind, 0, 0);

base::Error NewRequiredConstraintError() {
  // Makes a new error on each call, so two results do not compare equal; recognise one by its
  // fields through base::As.
  return base::MakeError<ConstraintError>(kUnspecifiedConstraint, kLengthKind, 0, 0);
}

}  // namespace common::specification::runtime::validation
