/*
 * Keeps values by key in an ordered map and announces each change by its key. SetValue and
 * RemoveValue change the map first and post afterwards, so an observer called from the post reads
 * the new state; equal decides whether a set is a change at all. CreatePropertyList copies the map
 * out, and RestoreFromPropertyList replaces it as a whole without posting.
 */
#include "store/store.h"

#include <utility>
#include <vector>

#include "internal/propertylist.h"

namespace store {

namespace {

using base::reflect::Kind;
using Dictionary = std::map<std::string, base::reflect::Any>;

const base::Error kUnexpectedStoreType = base::New("unexpected store type");

// Whether two values are the same plain value.
bool equal(const base::reflect::Any& a, const base::reflect::Any& b) {
  if (!a.HasValue() || !b.HasValue()) return a.HasValue() == b.HasValue();
  // With one type on both sides, the kind read from x holds for y too, so one accessor fits both.
  if (a.GetType() != b.GetType()) return false;
  base::reflect::Ref x = a.GetRef();
  base::reflect::Ref y = b.GetRef();
  Kind kind = x.GetKind();
  if (kind == Kind::kBool) return x.Bool() == y.Bool();
  if (base::reflect::IsInt(kind)) return x.Int() == y.Int();
  if (base::reflect::IsUint(kind)) return x.Uint() == y.Uint();
  // NaN equals nothing, itself included, so setting it twice posts twice.
  if (kind == Kind::kFloat32 || kind == Kind::kFloat64) return x.Float() == y.Float();
  if (kind == Kind::kString || kind == Kind::kBytes) return x.Str() == y.Str();
  if (kind == Kind::kTime) {
    const auto* s = a.As<base::Time>();
    const auto* t = b.As<base::Time>();
    return s != nullptr && t != nullptr && s->Equal(*t) && s->Location() == t->Location();
  }
  // Lists, dictionaries and records: no user keeps them here; counting them
  // as changed at worst writes one snapshot too many.
  return false;
}

}  // namespace

std::unique_ptr<Store> NewStore(std::string role, broadcast::BroadcastController* bc) {
  return std::make_unique<Store>(std::move(role), bc);
}

void Store::post(std::string_view key) {
  if (bc_ != nullptr) bc_->Post(base::Background(), this, key);
}

void Store::SetValue(const std::string& key, base::reflect::Any value) {
  auto it = value_.find(key);
  if (it != value_.end() && equal(it->second, value)) return;
  value_[key] = std::move(value);
  post(key);
}

base::reflect::Any Store::GetValue(std::string_view key) const {
  auto it = value_.find(key);
  return it == value_.end() ? base::reflect::Any() : it->second;
}

void Store::RemoveValue(std::string_view key) {
  auto it = value_.find(key);
  if (it == value_.end()) return;
  value_.erase(it);
  post(key);
}

base::Result<base::reflect::Any> Store::CreatePropertyList(const base::Context&) {
  // A copy in the very type that RestoreFromPropertyList looks for first.
  return base::reflect::Any(Dictionary(value_.begin(), value_.end()));
}

base::Error Store::RestoreFromPropertyList(const base::Context&, const base::reflect::Any& value) {
  if (!value.HasValue()) return {};
  if (const auto* dictionary = value.As<Dictionary>()) {
    value_ = std::map<std::string, base::reflect::Any, std::less<>>(dictionary->begin(), dictionary->end());
    return {};
  }
  // As the state file holds it: value by value, one that does not read is
  // left out alone.
  Dictionary in;
  std::vector<base::Error> refused;
  // Read into a separate dictionary, so a failure here leaves value_ untouched. Refused entries do
  // not stop the replacement: with three entries and one refused, the other two become the store's
  // values, and only then is the refusal passed to PartlyRestored for the result.
  if (internal::UnmarshalPropertyListEntries(value, in, refused, "value")) return kUnexpectedStoreType;
  value_ = std::map<std::string, base::reflect::Any, std::less<>>(in.begin(), in.end());
  return persistence::PartlyRestored(refused);
}

}  // namespace store
