// Objects with a unique identifier.
#pragma once

#include <string>
#include <utility>

namespace common::specification::runtime::unique {

// A keyed model record, or an impression of one: it names the field that
// identifies it and gives that field's value. Collections select elements by
// the identifier; links carry it.
class UniqueIdentifier {
 public:
  virtual ~UniqueIdentifier() = default;
  // (field name, identifier), for example ("UniqueID", "6F1C..."). (Named
  // apart from the interface, which C++ reserves for constructors.)
  virtual std::pair<std::string, std::string> UniqueIdentifierValue() const = 0;
};

}  // namespace common::specification::runtime::unique
