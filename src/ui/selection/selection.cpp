#include "ui/selection/selection.h"

namespace ui::selection {

QK_DEFINE_RECORD(Selection)

void Selection::Add(const std::vector<std::string>& identifiers) {
  for (const auto& id : identifiers) selected_[id] = true;
}

bool Selection::Contains(std::string_view identifier) const {
  auto it = selected_.find(identifier);
  return it != selected_.end() && it->second;
}

std::vector<std::string> Selection::Identifiers() const {
  // The map is ordered by byte value already.
  std::vector<std::string> out;
  out.reserve(selected_.size());
  for (const auto& [id, member] : selected_) {
    if (member) out.push_back(id);
  }
  return out;
}

std::shared_ptr<Selection> New(const std::vector<std::string>& identifiers) {
  auto s = std::make_shared<Selection>();
  s->Add(identifiers);
  return s;
}

bool Contains(const std::shared_ptr<const Selection>& s, std::string_view identifier) {
  return s && s->Contains(identifier);
}

size_t Count(const std::shared_ptr<const Selection>& s) { return s ? s->Count() : 0; }

std::vector<std::string> Identifiers(const std::shared_ptr<const Selection>& s) {
  return s ? s->Identifiers() : std::vector<std::string>{};
}

bool Equal(const std::shared_ptr<const Selection>& a, const std::shared_ptr<const Selection>& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->selected_ == b->selected_;
}

}  // namespace ui::selection
