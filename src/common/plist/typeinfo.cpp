/*
 * Works out by reflection which fields of a record type go into a dictionary and under which keys,
 * and keeps the result in a process-wide cache. getTypeInfo looks a type up, or else walks its
 * public fields, flattening embedded records by calling itself, and passes each entry to
 * addFieldInfo, which settles equal keys by depth. The per-thread list and counter stop a record
 * that embeds itself and keep partial schemas out of the cache.
 */
#include "common/plist/typeinfo.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

namespace common::plist {

using base::reflect::Kind;
using base::reflect::Ref;
using base::reflect::Type;

namespace {

struct schemaCache {
  std::shared_mutex mu;
  std::unordered_map<const Type*, std::shared_ptr<const typeInfo>> types;
};

// Allocated once and not freed, so the cache stays usable while other static objects are destroyed
// at exit.
schemaCache& theCache() {
  static auto* cache = new schemaCache();
  return *cache;
}

// Record types whose schema this thread is building: a record that embeds
// itself (through a reference) would otherwise never finish. Such an
// embedding is left out; a schema built while one was left out is complete
// only for the outermost record, so only that one is cached.
thread_local std::vector<const Type*> building;
thread_local size_t cyclesCut = 0;

// Sorts positions, not fields: keys b, a give byKey {1, 0}. It must run after the last
// addFieldInfo, whose erasing shifts positions.
void orderByKey(typeInfo& info) {
  info.byKey.resize(info.fields.size());
  std::iota(info.byKey.begin(), info.byKey.end(), size_t{0});
  std::sort(info.byKey.begin(), info.byKey.end(),
            [&](size_t a, size_t b) { return *info.fields[a].key < *info.fields[b].key; });
}

}  // namespace

Ref fieldInfo::value(Ref record, bool create) const {
  if (own != nullptr && record.GetKind() == Kind::kRecord && record.Ptr() != nullptr) {
    return Ref(type, own->Ptr(record.Ptr()));
  }
  return base::reflect::FieldByPath(record, idx, create);
}

fieldInfo structFieldInfo(const base::reflect::Field& field) {
  fieldInfo info;
  info.idx = {field.Index()};
  info.type = field.GetType();
  std::string tag = field.GetTag().Get("plist");
  std::string_view rest = tag;
  size_t comma = rest.find(',');
  std::string_view key = rest.substr(0, comma);
  info.name = key.empty() ? std::string(field.Name()) : std::string(key);
  info.key.emplace(info.name);
  // Options other than omitempty are passed over. With the tag ",omitempty" the key is empty and
  // the field's name was taken above.
  while (comma != std::string_view::npos) {
    rest.remove_prefix(comma + 1);
    comma = rest.find(',');
    if (rest.substr(0, comma) == "omitempty") info.omitEmpty = true;
  }
  return info;
}

void addFieldInfo(typeInfo& info, fieldInfo entry) {
  auto& fields = info.fields;
  bool clash = false;
  for (const fieldInfo& f : fields) {
    if (f.name != entry.name) continue;
    clash = true;
    // Depth is the length of idx: an entry at {1} hides a new one at {0, 2}, while a new {3}
    // replaces an old {0, 2}. At equal depth the later one wins.
    if (f.idx.size() < entry.idx.size()) return;
  }
  if (clash) std::erase_if(fields, [&](const fieldInfo& f) { return f.name == entry.name; });
  fields.push_back(std::move(entry));
}

std::shared_ptr<const typeInfo> getTypeInfo(const Type* type) {
  schemaCache& cache = theCache();
  {
    // The lock is dropped before building, since the recursion and the final insert take it again.
    // Two threads may thus build the same schema; the later insert stays.
    std::shared_lock lock(cache.mu);
    auto it = cache.types.find(type);
    if (it != cache.types.end()) return it->second;
  }

  auto info = std::make_shared<typeInfo>();
  if (type == nullptr || type->kind != Kind::kRecord) return info;
  if (std::find(building.begin(), building.end(), type) != building.end()) {
    ++cyclesCut;
    return info;
  }
  size_t cutBefore = cyclesCut;
  building.push_back(type);
  for (const base::reflect::Field& field : type->Fields()) {
    if (!field.IsPublic() || field.GetTag().Get("plist") == "-") continue;
    if (field.IsEmbedded()) {
      const Type* ft = field.GetType();
      if (ft->kind == Kind::kPointer) ft = ft->elem;
      if (ft->kind == Kind::kRecord) {
        auto inner = getTypeInfo(ft);
        for (const fieldInfo& f : inner->fields) {
          fieldInfo copy = f;
          // Inner paths start at the embedded record: {2} inside field 1 becomes {1, 2}.
          copy.idx.insert(copy.idx.begin(), field.Index());
          // The declaration's place is relative to the inner record, so value() would apply it to
          // the wrong base address if it were kept.
          copy.own = nullptr;
          addFieldInfo(*info, std::move(copy));
        }
        continue;
      }
    }
    fieldInfo entry = structFieldInfo(field);
    entry.own = &field;
    addFieldInfo(*info, std::move(entry));
  }
  building.pop_back();
  orderByKey(*info);
  if (cyclesCut != cutBefore && !building.empty()) return info;

  std::unique_lock lock(cache.mu);
  cache.types[type] = info;
  return info;
}

bool isEmptyValue(Ref v) {
  if (!v.IsValid()) return true;
  switch (v.GetKind()) {
    case Kind::kBool: return !v.Bool();
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64: return v.Int() == 0;
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64: return v.Uint() == 0;
    case Kind::kFloat32:
    case Kind::kFloat64: return v.Float() == 0;
    case Kind::kString:
    case Kind::kBytes:
    case Kind::kList:
    case Kind::kArray:
    case Kind::kMap: return v.Len() == 0;
    case Kind::kOptional:
    case Kind::kPointer:
    case Kind::kInterface:
    case Kind::kAny: return v.IsNil();
    default: return false;
  }
}

}  // namespace common::plist
