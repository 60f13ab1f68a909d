#include "base/http/share.h"

#include <algorithm>
#include <limits>

namespace base::http {

int64_t Shares::Held(std::string_view principal) const {
  auto it = held_.find(principal);
  return it == held_.end() ? 0 : it->second;
}

int64_t Shares::Even(std::string_view principal) const {
  if (cap_ <= 0) return std::numeric_limits<int64_t>::max();
  const auto holders = static_cast<int64_t>(held_.size()) + (held_.contains(principal) ? 0 : 1);
  return std::max<int64_t>(1, cap_ / holders);
}

void Shares::Add(std::string_view principal, int64_t n) {
  if (n <= 0) return;
  auto it = held_.find(principal);
  if (it == held_.end()) it = held_.emplace(std::string(principal), 0).first;
  it->second += n;
  total_ += n;
}

void Shares::Remove(std::string_view principal, int64_t n) {
  if (n <= 0) return;
  auto it = held_.find(principal);
  if (it == held_.end()) return;
  n = std::min(n, it->second);
  it->second -= n;
  total_ -= n;
  if (it->second == 0) held_.erase(it);
}

Shares::Verdict Shares::Admit(std::string_view principal, int64_t n, const std::set<std::string, std::less<>>& stuck) const {
  n = std::max<int64_t>(n, 0);
  const int64_t own = Held(principal);
  const bool pastMost = most_ > 0 && own + n > most_;
  const bool room = cap_ <= 0 || total_ + n <= cap_;
  if (room && !pastMost) return {kAdmit, {}};
  // Past its own bound, or at the cap with more than its share: a principal
  // replaces a unit of its own, never another's.
  auto replace = [&]() -> Verdict {
    if (own > 0 && !stuck.contains(principal)) return {kYield, std::string(principal)};
    return {kRefuse, {}};
  };
  if (pastMost || own + n > Even(principal)) return replace();
  // Within its share at the cap: the principal holding most gives up a unit
  // (the first by name among equals), as long as it would still hold more
  // than the asker. At the cap someone holds more than an even share, and
  // so more than the asker, unless what it holds may not go.
  const std::string* largest = nullptr;
  int64_t most = own + n;
  for (const auto& [who, held] : held_) {
    if (who == principal || stuck.contains(who)) continue;
    if (held > most) {
      largest = &who;
      most = held;
    }
  }
  if (largest != nullptr) return {kYield, *largest};
  return replace();
}

}  // namespace base::http
