#include "internal/application.h"

#include "base/format.h"

namespace internal {

namespace {

constexpr std::string_view kPolicyTexts[] = {"0", "regular", "accessory", "prohibited"};

// The last element of a path, as the system's path functions give it:
// trailing slashes ignored, "." for the empty path, "/" for slashes only.
std::string_view lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string Policy::String() const {
  if (v >= 0 && v < static_cast<int64_t>(std::size(kPolicyTexts))) return std::string(kPolicyTexts[v]);
  return base::Sprintf("invalid (%d)", v);
}

base::Error Policy::UnmarshalText(std::string_view text) {
  for (size_t i = 0; i < std::size(kPolicyTexts); ++i) {
    if (text == kPolicyTexts[i]) {
      v = static_cast<int64_t>(i);
      return {};
    }
  }
  return base::Errorf("invalid policy: %q", text);
}

base::Result<std::string> Application::Name(const base::Context&) const {
  std::string_view base = lastElement(Path);
  size_t dot = base.rfind('.');
  return std::string(dot == std::string_view::npos ? base : base.substr(0, dot));
}

base::Result<std::string> Application::LocalisedName(const base::Context& ctx) const {
  if (!LocalName.empty()) return LocalName;
  return Name(ctx);
}

bool Application::Less(const Application& other) const {
  const bool set = Policy.v != Policy::kUnset, otherSet = other.Policy.v != Policy::kUnset;
  if (set != otherSet) return set;
  if (Policy.v != other.Policy.v) return Policy.v < other.Policy.v;
  return PID > other.PID;
}

std::string Application::String() const {
  std::string out = *LocalisedName(base::Background());
  if (!ID.empty()) {
    out += " [" + ID;
    if (Policy.v != Policy::kUnset) out += ", ui:" + Policy.String();
    out += "]";
  }
  out += base::Sprintf(" pid:%d", PID);
  if (!Path.empty()) out += " " + Path;
  return out;
}

}  // namespace internal
