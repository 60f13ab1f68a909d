// What the property-list encoder and its two walkers share: the limits, the
// memory a thread keeps between documents, the plans by which a walker
// reaches a value of each type, and the walk through references and plist
// hooks (valueWalker). The encoder (marshal.cpp) writes a value's tree; the
// walkers write the binary form (binary_walker.cpp) and the XML form
// (xml_walker.cpp) straight from the value, the same bytes as the tree's
// writers would. No other package includes this.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "base/time.h"
#include "base/xml/xml.h"
#include "common/plist/binary.h"
#include "common/plist/marshal.h"
#include "common/plist/typeinfo.h"
#include "common/plist/xml.h"

namespace common::plist::detail {

using base::reflect::Any;
using base::reflect::Kind;
using base::reflect::Ref;
using base::reflect::Type;

// Values nest at most this deep (references, hooks and containers counted
// alike); a value that holds itself through references ends here instead of
// exhausting the stack.
inline constexpr int kMaxEncodeDepth = 4 * kMaxDepth;

[[noreturn]] inline void abortEncode(base::Error err) { throw encodeAbort{std::move(err)}; }

[[noreturn]] inline void failUnknownType(const Type* t) {
  abortEncode(base::MakeError<unknownTypeError>(t != nullptr ? t->name : std::string("<nil>")));
}

inline const char* timeAt(Ref v) { return static_cast<const char*>(v.Ptr()) + v.GetType()->repr_offset; }

// The most memory of a tree's nodes a thread keeps between encodings.
inline constexpr size_t kMaxArenaBlock = size_t{16} << 20;

// What a thread keeps between encodings: the memory of the last tree's
// nodes and the binary writer's tables.
struct arenaBlock {
  std::unique_ptr<std::byte[]> bytes;
  size_t size = 0;
  bool busy = false;
  bplistGenerator::tables binary;  // the binary writer's, kept the same way
  std::string xml;                 // the XML document being written
};

inline arenaBlock& threadArena() {
  thread_local arenaBlock block;
  return block;
}

// Holds the thread's kept memory for one encoding. A hook may encode inside
// an encoding: only the outermost one uses what the thread keeps.
struct outermostGuard {
  arenaBlock& block = threadArena();
  const bool outermost = !block.busy;
  outermostGuard() { block.busy = true; }
  ~outermostGuard() {
    if (outermost) block.busy = false;
  }
  outermostGuard(const outermostGuard&) = delete;
  outermostGuard& operator=(const outermostGuard&) = delete;
};

// Hands out the arena's further blocks and counts them.
class countingResource final : public std::pmr::memory_resource {
 public:
  size_t total = 0;

 private:
  void* do_allocate(size_t bytes, size_t align) override {
    void* p = std::pmr::new_delete_resource()->allocate(bytes, align);
    total += bytes;
    return p;
  }
  void do_deallocate(void* p, size_t bytes, size_t align) override {
    std::pmr::new_delete_resource()->deallocate(p, bytes, align);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

// The type of keyed-archive references, looked up once.
inline const Type* uidType() {
  static const Type* const type = base::reflect::TypeOf<UID>();
  return type;
}

// What the binary walker writes a resolved value of a type as: one of the
// values it writes from where the value lies, or kOther, which goes the
// general way (records, lists, maps, texts of a hook, UIDs).
enum class leafKind : uint8_t { kOther, kBool, kText, kData, kSigned, kUnsigned, kReal32, kReal64, kDate };

inline leafKind leafOf(const Type* t) {
  if (t->kind == Kind::kTime) return leafKind::kDate;
  if (t->hooks.marshal_text != nullptr) return leafKind::kOther;
  switch (t->kind) {
    case Kind::kBool: return leafKind::kBool;
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64: return leafKind::kSigned;
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64: return t == uidType() ? leafKind::kOther : leafKind::kUnsigned;
    case Kind::kFloat32: return leafKind::kReal32;
    case Kind::kFloat64: return leafKind::kReal64;
    case Kind::kString: return leafKind::kText;
    case Kind::kBytes: return leafKind::kData;
    default: return leafKind::kOther;
  }
}

// How the binary walker reaches a value of one type, found once per type.
// What an optional value or a pointer holds is read from its flag byte or
// its first word where a value made and filled through the type's own calls
// showed that these tell the same as the calls; what is reached, when it has
// no hook and is no reference, is written from where it lies.
struct readPlan {
  enum class reach : uint8_t { kSelf, kCall, kFlag, kWord };
  reach how = reach::kSelf;  // kSelf: the value itself; else what it holds
  bool plain = false;        // what is reached needs no resolving
  leafKind as = leafKind::kOther;
  uint32_t flagAt = 0;
  const Type* held = nullptr;  // the type of what is reached
};

inline readPlan makePlan(const Type* t) {
  readPlan plan;
  plan.held = t;
  if ((t->kind == Kind::kOptional || t->kind == Kind::kPointer) && t->elem != nullptr && t->get != nullptr) {
    plan.how = readPlan::reach::kCall;
    plan.held = t->elem;
    if (t->new_value != nullptr && t->delete_value != nullptr && t->emplace != nullptr) {
      void* v = t->new_value();
      const auto* bytes = static_cast<const unsigned char*>(v);
      void* word = nullptr;
      if (t->kind == Kind::kOptional && t->elem->size > 0 && t->elem->size < t->size) {
        const size_t at = t->elem->size;
        const bool empty = t->get(v) == nullptr && bytes[at] == 0;
        t->emplace(v);
        if (empty && t->get(v) == v && bytes[at] == 1) {
          plan.how = readPlan::reach::kFlag;
          plan.flagAt = static_cast<uint32_t>(at);
        }
      } else if (t->kind == Kind::kPointer && t->size >= sizeof word) {
        std::memcpy(&word, v, sizeof word);
        const bool empty = t->get(v) == nullptr && word == nullptr;
        t->emplace(v);
        std::memcpy(&word, v, sizeof word);
        if (empty && word != nullptr && t->get(v) == word) plan.how = readPlan::reach::kWord;
      }
      t->delete_value(v);
    }
  }
  const Type* h = plan.held;
  const Hooks* own = HooksOf(h);
  plan.plain = h->kind != Kind::kOptional && h->kind != Kind::kPointer && h->kind != Kind::kInterface &&
               h->kind != Kind::kAny && (own == nullptr || own->marshal == nullptr);
  if (plan.plain) plan.as = leafOf(h);
  return plan;
}

// What the value of type t at p (planned by plan, not reach::kSelf) holds,
// nullptr when it holds nothing.
[[gnu::always_inline]] inline void* heldBy(const readPlan& plan, const Type* t, void* p) {
  switch (plan.how) {
    case readPlan::reach::kFlag: return static_cast<const unsigned char*>(p)[plan.flagAt] != 0 ? p : nullptr;
    case readPlan::reach::kWord: {
      void* word;
      std::memcpy(&word, p, sizeof word);
      return word;
    }
    default: return t->get(p);
  }
}

// The plan of a type: made once per process, kept near for each thread.
inline readPlan planOf(const Type* t) {
  struct entry {
    const Type* type = nullptr;
    readPlan plan;
  };
  thread_local std::array<entry, 64> near;
  entry& e = near[(reinterpret_cast<uintptr_t>(t) * 0x9E3779B97F4A7C15ULL) >> 58];
  if (e.type == t) return e.plan;
  static std::mutex mu;
  static auto* made = new std::unordered_map<const Type*, readPlan>();
  std::lock_guard lock(mu);
  auto it = made->find(t);
  if (it == made->end()) it = made->emplace(t, makePlan(t)).first;
  e = {t, it->second};
  return e.plan;
}

// How the binary walker writes a record whose every field is its own:
// straight from the record, its fields found by their plans, without the
// general queue. Made once per type and kept for good, so that a walk may
// hold it while records of other types take the thread's recent entries.
struct directField {
  const base::reflect::Field* own;
  const Type* type;  // the field's own type
  readPlan plan;
  std::string_view name;  // the dictionary key
  uint32_t field;         // the position in the schema's fields
  // Left out when empty, told before following it (a reference or an
  // interface is left out when following it finds nothing).
  bool checkEmpty;
};
struct directPlan {
  std::vector<directField> fields;  // in key order
  bool resolves = false;            // some field needs resolving (a hook may run)
};

// Where the field f of record lies, or what it holds when it is a
// reference (a level more on the way, counted in depth); nullptr when it is
// left out before being followed: a reference that holds nothing, or an
// empty value left out when empty.
[[gnu::always_inline]] inline void* reachField(const directField& f, char* record, int& depth) {
  void* p = f.own->Ptr(record);
  if (f.plan.how != readPlan::reach::kSelf) {
    ++depth;
    return heldBy(f.plan, f.type, p);
  }
  if (f.checkEmpty && isEmptyValue(Ref(f.type, p))) return nullptr;
  return p;
}

// The direct plan of a record type, nullptr where its records go the
// general way.
inline const directPlan* directPlanOf(const Type* t, const typeInfo& info) {
  static std::mutex mu;
  static auto* made = new std::unordered_map<const Type*, std::unique_ptr<const directPlan>>();
  std::lock_guard lock(mu);
  auto it = made->find(t);
  if (it != made->end()) return it->second.get();
  auto plan = std::make_unique<directPlan>();
  bool direct = true;
  for (size_t at : info.byKey) {
    const fieldInfo& f = info.fields[at];
    if (f.own == nullptr) {
      direct = false;
      break;
    }
    const readPlan fp = planOf(f.type);
    plan->resolves |= !fp.plain;
    const Kind k = f.type->kind;
    const bool reference = k == Kind::kOptional || k == Kind::kPointer || k == Kind::kInterface || k == Kind::kAny;
    plan->fields.push_back({f.own, f.type, fp, f.name, static_cast<uint32_t>(at), f.omitEmpty && !reference});
  }
  if (!direct) plan.reset();
  return made->emplace(t, std::move(plan)).first->second.get();
}

// A record type the thread met lately: its schema (getTypeInfo's, which
// stays cached for good, so the pointer outlives its place here), the plans
// of its fields and the objects of its keys in the binary document being
// written.
struct recentType {
  const Type* type = nullptr;
  std::shared_ptr<const typeInfo> info;
  uint64_t document = 0;             // the document keyObjects belong to
  std::vector<uint64_t> keyObjects;  // by field; kNoObject where not added yet
  std::vector<readPlan> plans;       // by field
  const directPlan* direct = nullptr;
  std::vector<uint64_t> directKeys;  // keyObjects by the direct plan's fields
  static constexpr uint64_t kNoObject = ~uint64_t{0};
};

inline recentType& recentTypeOf(const Type* type) {
  thread_local std::array<recentType, 64> recent;
  // Types lie at addresses with many low bits in common: index by a hash.
  recentType& e = recent[(reinterpret_cast<uintptr_t>(type) * 0x9E3779B97F4A7C15ULL) >> 58];
  if (e.type != type) {
    e = {type, getTypeInfo(type), 0, {}, {}, nullptr, {}};
    e.plans.reserve(e.info->fields.size());
    for (const fieldInfo& f : e.info->fields) e.plans.push_back(planOf(f.type));
    if (type->kind == Kind::kRecord) e.direct = directPlanOf(type, *e.info);
  }
  return e;
}

inline const typeInfo* recentTypeInfo(const Type* type) { return recentTypeOf(type).info.get(); }

// Whether a field of a walker's record is left out before it is followed:
// one omitted when empty that is. An empty reference needs no look here:
// following it finds nothing, which leaves it out all the same.
inline bool omittedBeforeFollowing(const fieldInfo& f, Ref field) {
  if (!f.omitEmpty) return false;
  switch (field.GetType()->kind) {
    case Kind::kOptional:
    case Kind::kPointer:
    case Kind::kInterface:
    case Kind::kAny: return false;
    default: return isEmptyValue(field);
  }
}

// The documents the thread's walkers have written.
inline thread_local uint64_t documents = 0;

// What the walkers that write a form without building the tree share: a
// value followed through its references and plist hooks, as the tree's
// encoder follows it.
class valueWalker {
 public:
  // The replacements that hooks gave one walk, in the order it asked for
  // them: a walk of the same value again (the binary writer's, when the
  // document's indexes outgrew their width) takes them from here, so that
  // no hook is asked twice for one document (one may hand out what it holds
  // only once, as a list read as it goes does).
  struct hookLog {
    std::vector<std::pair<const void*, Ref>> given;
    size_t next = 0;
    bool again = false;
  };

 protected:
  explicit valueWalker(std::deque<Any>& keep, hookLog* log = nullptr) : keep_(keep), log_(log) {}
  struct giveUp {};

  // What v stands for once references are followed and plist hooks have
  // given their replacements, each a level deeper as in the tree's encoder;
  // invalid when v stands for nothing.
  Ref resolve(Ref v, int& depth) {
    for (;;) {
      if (!v.IsValid()) return v;
      if (++depth > kMaxEncodeDepth) throw giveUp{};
      const Type* t = v.GetType();
      switch (t->kind) {
        case Kind::kOptional:
        case Kind::kPointer: {
          // One call tells whether it holds a value and where.
          void* held = t->get(v.Ptr());
          if (held == nullptr) return {};
          v = Ref(t->elem, held);
          continue;
        }
        case Kind::kInterface:
        case Kind::kAny:
          if (v.IsNil()) return {};
          v = v.Elem();
          if (!v.IsValid()) throw giveUp{};
          continue;
        default: break;
      }
      const Hooks* own = HooksOf(t);
      if (own == nullptr || own->marshal == nullptr) return v;
      v = replacement(*own, v);
    }
  }

  std::deque<Any>& keep_;  // replacements that hooks gave, which the writer views

 private:
  Ref replacement(const Hooks& own, Ref v) {
    if (log_ != nullptr && log_->again) {
      // The same walk meets the same values in the same order.
      if (log_->next >= log_->given.size() || log_->given[log_->next].first != v.Ptr()) throw giveUp{};
      return log_->given[log_->next++].second;
    }
    base::Result<Any> made = own.marshal(v.Ptr());
    if (!made) throw giveUp{};
    keep_.push_back(std::move(*made));
    Ref given = keep_.back().GetRef();
    if (log_ != nullptr) log_->given.emplace_back(v.Ptr(), given);
    return given;
  }

  hookLog* log_;
};

// The binary document of v written without a tree (binary_walker.cpp);
// nothing when the walk gave up, having written nothing.
std::optional<base::Error> encodeWithoutTree(base::io::Writer& sink, Ref v, std::deque<Any>& keep,
                                             bplistGenerator::tables* kept);

// The XML document of v written without a tree into buffer (xml_walker.cpp),
// as the tree's writer would indent it (its dates exact, as
// Encoder::ExactDates says); nothing when the walk gave up.
std::optional<std::string_view> writeXMLWithoutTree(std::string& buffer, std::string_view indent,
                                                    std::deque<Any>& keep, Ref v, bool exactDates);

}  // namespace common::plist::detail
