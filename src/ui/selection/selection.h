// The item identifiers a user has selected in the main window's list.
//
// A selection may be absent: callers hold a std::shared_ptr<Selection> and
// the free functions below treat a null one as the selection that contains
// nothing. An absent selection and a present empty one still differ (Equal).
//
//   auto s = ui::selection::New({"b", "a", "b"});
//   ui::selection::Identifiers(s);   // {"a", "b"}
//
// The members are never encoded: a selection written as JSON is "{}", and
// one read back is present and empty.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/reflect/reflect.h"

namespace ui::selection {

class Selection {
 public:
  void Add(const std::vector<std::string>& identifiers);
  bool Contains(std::string_view identifier) const;
  size_t Count() const { return selected_.size(); }
  // The members in ascending byte order ("B" < "a", "item10" < "item2").
  std::vector<std::string> Identifiers() const;

 private:
  friend bool Equal(const std::shared_ptr<const Selection>& a, const std::shared_ptr<const Selection>& b);

  // Identifier to membership; every identifier added is a member.
  std::map<std::string, bool, std::less<>> selected_;
};

// A new selection of the identifiers; repeated ones collapse.
std::shared_ptr<Selection> New(const std::vector<std::string>& identifiers = {});

// The operations of an optional selection: an absent one contains nothing.
bool Contains(const std::shared_ptr<const Selection>& s, std::string_view identifier);
size_t Count(const std::shared_ptr<const Selection>& s);
std::vector<std::string> Identifiers(const std::shared_ptr<const Selection>& s);
// True for the same selection or two absent ones; false when only one is
// absent; otherwise whether both hold the same identifiers with the same
// flags.
bool Equal(const std::shared_ptr<const Selection>& a, const std::shared_ptr<const Selection>& b);

// No field is encoded.
QK_RECORD(Selection)

}  // namespace ui::selection
