/*
 * Converts policy codes to text and back, and derives an application's name, sort order and log
 * line from its fields. The log line takes its name from LocalisedName, which falls back to the
 * path, and its policy text from the table that parsing also searches.
 */
#include "internal/application.h"

#include "base/filepath.h"
#include "base/format.h"

namespace internal {

QK_DEFINE_RECORD(Application)
QK_DEFINE_RECORD(ApplicationChanges)

namespace {

// The index is the policy code, so the order must match kUnset to kProhibited, 0 to 3.
constexpr std::string_view kPolicyTexts[] = {"0", "regular", "accessory", "prohibited"};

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
  std::string name = base::filepath::Base(Path);
  // Only the last extension goes: Foo.Bar.app gives Foo.Bar, while .hidden is all extension and
  // gives the empty name.
  name.resize(name.size() - base::filepath::Ext(name).size());
  return name;
}

base::Result<std::string> Application::LocalisedName(const base::Context& ctx) const {
  if (!LocalName.empty()) return LocalName;
  return Name(ctx);
}

bool Application::Less(const Application& other) const {
  const bool set = Policy.v != Policy::kUnset, otherSet = other.Policy.v != Policy::kUnset;
  if (set != otherSet) return set;
  if (Policy.v != other.Policy.v) return Policy.v < other.Policy.v;
  // Equal records give false both ways, as std::sort requires.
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
