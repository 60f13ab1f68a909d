#include "common/plist/marshal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "base/time.h"
#include "base/xml/xml.h"
#include "common/plist/binary.h"
#include "common/plist/marshal_internal.h"
#include "common/plist/text.h"
#include "common/plist/typeinfo.h"
#include "common/plist/xml.h"

namespace common::plist {

using base::reflect::Any;
using base::reflect::Kind;
using base::reflect::Ref;
using base::reflect::Type;

namespace {

// Values nest at most this deep (references, hooks and containers counted
// alike); a value that holds itself through references ends here instead of
// exhausting the stack.
constexpr int kMaxEncodeDepth = 4 * kMaxDepth;

[[noreturn]] void abortEncode(base::Error err) { throw encodeAbort{std::move(err)}; }

[[noreturn]] void failUnknownType(const Type* t) {
  abortEncode(base::MakeError<unknownTypeError>(t != nullptr ? t->name : std::string("<nil>")));
}

const char* timeAt(Ref v) { return static_cast<const char*>(v.Ptr()) + v.GetType()->repr_offset; }

// The most memory of a tree's nodes a thread keeps between encodings.
constexpr size_t kMaxArenaBlock = size_t{16} << 20;

// What a thread keeps between encodings: the memory of the last tree's
// nodes and the binary writer's tables.
struct arenaBlock {
  std::unique_ptr<std::byte[]> bytes;
  size_t size = 0;
  bool busy = false;
  bplistGenerator::tables binary;  // the binary writer's, kept the same way
  std::string xml;                 // the XML document being written
};

arenaBlock& threadArena() {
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
const Type* uidType() {
  static const Type* const type = base::reflect::TypeOf<UID>();
  return type;
}

// What the binary walker writes a resolved value of a type as: one of the
// values it writes from where the value lies, or kOther, which goes the
// general way (records, lists, maps, texts of a hook, UIDs).
enum class leafKind : uint8_t { kOther, kBool, kText, kData, kSigned, kUnsigned, kReal32, kReal64, kDate };

leafKind leafOf(const Type* t) {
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

readPlan makePlan(const Type* t) {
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
readPlan planOf(const Type* t) {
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
const directPlan* directPlanOf(const Type* t, const typeInfo& info) {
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

recentType& recentTypeOf(const Type* type) {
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

const typeInfo* recentTypeInfo(const Type* type) { return recentTypeOf(type).info.get(); }

// Whether a field of a walker's record is left out before it is followed:
// one omitted when empty that is. An empty reference needs no look here:
// following it finds nothing, which leaves it out all the same.
bool omittedBeforeFollowing(const fieldInfo& f, Ref field) {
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
thread_local uint64_t documents = 0;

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

// Writes the binary form of a value without building its tree: walks the
// value as the tree's encoder does and hands each object to the writer in
// the order that writing the tree would, so the document is the same to the
// byte. At anything that fails it gives up, and the tree's encoder, which
// finds failures in the order it promises, reports the error.
class binaryWalker : valueWalker {
 public:
  binaryWalker(bplistGenerator& gen, std::deque<Any>& keep, hookLog& log) : valueWalker(keep, &log), gen_(gen) {}

  // Whether the whole of v was handed to the writer.
  bool add(Ref v) {
    try {
      int depth = 0;
      Ref held = resolve(v, depth);
      if (!held.IsValid()) return false;
      add(held, depth, bplistGenerator::kRootRef);
      return true;
    } catch (const giveUp&) {
      return false;
    }
  }

 private:
  // A value waiting for its place: an element of an array, or an entry of a
  // dictionary, whose keys are all added before the first value.
  struct pending {
    const Type* type;  // resolved
    void* value;
    uint64_t hash;  // of its uniquing key, when it is a uniqued leaf
    std::string_view key;
    int depth;
    uint32_t field;  // of a record's entry: the field's position in its schema
    leafKind as;
  };

  // The integer of kind k at p, widened (an unsigned one as its bits).
  [[gnu::always_inline]] static int64_t readInteger(Kind k, const char* p) {
    switch (k) {
      case Kind::kInt8: return static_cast<int8_t>(*p);
      case Kind::kInt16: return load<int16_t>(p);
      case Kind::kInt32: return load<int32_t>(p);
      case Kind::kInt64: return load<int64_t>(p);
      case Kind::kUint8: return static_cast<uint8_t>(*p);
      case Kind::kUint16: return load<uint16_t>(p);
      case Kind::kUint32: return load<uint32_t>(p);
      default: return static_cast<int64_t>(load<uint64_t>(p));
    }
  }
  template <class T>
  static T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  // The uniquing key of a leaf of kind as (not kBool) and type t at p: the
  // key that the writer's own add functions give it.
  [[gnu::always_inline]] static hashKey keyOf(leafKind as, const Type* t, void* p) {
    const char* at = static_cast<const char*>(p) + t->repr_offset;
    switch (as) {
      case leafKind::kText: return bplistGenerator::textKey(*reinterpret_cast<const std::string*>(at));
      case leafKind::kData: {
        const auto& bytes = *reinterpret_cast<const std::vector<uint8_t>*>(at);
        return bplistGenerator::dataKey(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      }
      case leafKind::kSigned: return bplistGenerator::integerKey(true, static_cast<uint64_t>(readInteger(t->kind, at)));
      case leafKind::kUnsigned: return bplistGenerator::integerKey(false, static_cast<uint64_t>(readInteger(t->kind, at)));
      case leafKind::kReal32: return bplistGenerator::realKey(false, Ref(t, p).Float());
      case leafKind::kReal64: return bplistGenerator::realKey(true, Ref(t, p).Float());
      default: return bplistGenerator::dateKey(*reinterpret_cast<const base::Time*>(at));
    }
  }

  // Queues the resolved value of type t at p; a uniqued leaf's key is hashed
  // here, once, and in a large document the table's slot for it is asked
  // for while its neighbours are gathered, so the fetches overlap.
  void push(const Type* t, void* p, leafKind as, int depth, std::string_view key, size_t field) {
    uint64_t hash = 0;
    if (as != leafKind::kOther && as != leafKind::kBool) {
      hash = keyOf(as, t, p).Hash();
      if (gen_.worthFetchingAhead()) gen_.fetchAhead(hash);
    }
    pending_.push_back({t, p, hash, key, depth, static_cast<uint32_t>(field), as});
  }
  void push(Ref held, int depth, std::string_view key, size_t field = 0) {
    push(held.GetType(), held.Ptr(), leafOf(held.GetType()), depth, key, field);
  }

  // Queues the value of type t at p, planned by plan, at depth (the levels
  // above it), unless it stands for nothing.
  void follow(const readPlan& plan, const Type* t, void* p, int depth, std::string_view key, size_t field) {
    if (plan.how != readPlan::reach::kSelf) {
      if (++depth > kMaxEncodeDepth) throw giveUp{};
      p = heldBy(plan, t, p);
      if (p == nullptr) return;
    }
    if (plan.plain) {
      if (++depth > kMaxEncodeDepth) throw giveUp{};
      return push(plan.held, p, plan.as, depth, key, field);
    }
    Ref held = resolve(Ref(plan.held, p), depth);
    if (held.IsValid()) push(held, depth, key, field);
  }

  // Adds a queued value; ref is the reference to it.
  void add(const pending& e, uint64_t ref) {
    switch (e.as) {
      case leafKind::kOther: return add(Ref(e.type, e.value), e.depth, ref);
      case leafKind::kBool:
        return gen_.addBoolean(*reinterpret_cast<const bool*>(static_cast<const char*>(e.value) + e.type->repr_offset),
                               ref);
      default: gen_.addKeyed(keyOf(e.as, e.type, e.value), e.hash, ref); return;
    }
  }

  // Adds v, a resolved value, and what it holds; ref is the reference to it.
  void add(Ref v, int depth, uint64_t ref) { addValue(v.GetType(), v.Ptr(), depth, ref); }

  // The same for the value of type t at p. (A value is passed apart as its
  // type and address on the hot paths: a Ref kept in memory is read back
  // whole after being written in halves, which stalls.)
  void addValue(const Type* t, void* p, int depth, uint64_t ref) {
    if (t->kind == Kind::kRecord && t->hooks.marshal_text == nullptr) return addRecord(t, p, depth, ref);
    if ((t->kind == Kind::kList || t->kind == Kind::kArray) && t->hooks.marshal_text == nullptr) {
      return addList(t, p, depth, ref);
    }
    const Ref v(t, p);
    if (t->kind == Kind::kTime) {
      gen_.addDate(*reinterpret_cast<const base::Time*>(timeAt(v)), ref);
      return;
    }
    if (t->hooks.marshal_text != nullptr) {
      base::Result<std::string> text = t->hooks.marshal_text(v.Ptr());
      if (!text) throw giveUp{};
      gen_.addText(texts_.emplace_back(std::move(*text)), ref);
      return;
    }
    switch (t->kind) {
      case Kind::kBool: return gen_.addBoolean(v.Bool(), ref);
      case Kind::kInt8:
      case Kind::kInt16:
      case Kind::kInt32:
      case Kind::kInt64: gen_.addInteger(true, static_cast<uint64_t>(v.Int()), ref); return;
      case Kind::kUint8:
      case Kind::kUint16:
      case Kind::kUint32:
      case Kind::kUint64:
        if (t == uidType()) return gen_.addUID(v.Uint(), ref);
        gen_.addInteger(false, v.Uint(), ref);
        return;
      case Kind::kFloat32: gen_.addReal(false, v.Float(), ref); return;
      case Kind::kFloat64: gen_.addReal(true, v.Float(), ref); return;
      case Kind::kString: gen_.addText(v.Str(), ref); return;
      case Kind::kBytes: gen_.addData(v.Str(), ref); return;
      case Kind::kMap: return addMap(v, depth, ref);
      default: throw giveUp{};
    }
  }

  [[gnu::noinline]] void addRecord(const Type* rt, void* p, int depth, uint64_t ref) {
    recentType* type = &recentTypeOf(rt);
    // The direct way counts each field's levels at once: a record too deep
    // for them goes the general way, which gives up where it must.
    if (type->direct != nullptr && p != nullptr && depth + 2 <= kMaxEncodeDepth) {
      return addDirect(*type->direct, *type, rt, static_cast<char*>(p), depth, ref);
    }
    const Ref v(rt, p);
    const typeInfo* info = type->info.get();
    const size_t base = pending_.size();
    // The fields that are there, in key order (the dictionary's).
    for (size_t at : info->byKey) {
      const fieldInfo& f = info->fields[at];
      if (f.own != nullptr && v.Ptr() != nullptr) {
        // A field of the record itself (v is a record). A hook that a field
        // before ran may have encoded records of other types on this thread,
        // which took the type's place.
        if (type->type != rt) type = &recentTypeOf(rt);
        void* p = f.own->Ptr(v.Ptr());
        if (f.omitEmpty && omittedBeforeFollowing(f, Ref(f.type, p))) continue;
        follow(type->plans[at], f.type, p, depth, f.name, at);
        continue;
      }
      Ref field = f.value(v, false);
      if (!field.IsValid()) {
        // In an absent embedded record: the field of an empty record.
        field = keep_.emplace_back(Any::Zero(f.type)).GetRef();
      }
      if (omittedBeforeFollowing(f, field)) continue;
      int d = depth;
      Ref held = resolve(field, d);
      if (!held.IsValid()) continue;
      push(held, d, f.name, at);
    }
    // A record's keys are the same objects in every record of its type. (A
    // hook above may have encoded a document of its own: the type is looked
    // up again.)
    recentType& keys = recentTypeOf(v.GetType());
    if (keys.document != document_) {
      keys.document = document_;
      keys.keyObjects.assign(info->fields.size(), recentType::kNoObject);
    }
    const size_t count = pending_.size() - base;
    const uint64_t refs = gen_.addDictionary(count, ref);
    for (size_t i = 0; i < count; ++i) {
      const pending& entry = pending_[base + i];
      uint64_t& key = keys.keyObjects[entry.field];
      if (key == recentType::kNoObject) {
        key = gen_.addText(entry.key, gen_.refAt(refs, i));
      } else {
        gen_.setRef(gen_.refAt(refs, i), key);
      }
    }
    addValues(base, refs);
    pending_.resize(base);
  }

  // A present field of a record written directly: what it holds, its
  // uniquing key's hash where it is a uniqued leaf, and the object of its
  // key (kNoObject where not added yet).
  struct present {
    void* value;
    uint64_t hash;
    uint64_t key;
    uint32_t at;  // in the plan's fields
  };
  // The same for a record some of whose fields are resolved (a hook may
  // run meanwhile, so their keys are looked up after): what it stands for.
  struct resolved {
    void* value;
    const Type* type;
    uint64_t hash;
    int32_t depth;
    uint32_t at;
    leafKind as;
  };

  static bool uniqued(leafKind as) { return as != leafKind::kOther && as != leafKind::kBool; }

  // Adds the leaf of kind as (not kOther) of type t at p; hash is its key's.
  void addLeaf(leafKind as, const Type* t, void* p, uint64_t hash, uint64_t ref) {
    if (as == leafKind::kBool) {
      return gen_.addBoolean(*reinterpret_cast<const bool*>(static_cast<const char*>(p) + t->repr_offset), ref);
    }
    gen_.addKeyed(keyOf(as, t, p), hash, ref);
  }

  // A record of a type with a direct plan: which fields are there (their
  // keys hashed, and in a large document their slots asked for), then its
  // dictionary, keys and values. keys is the type's recent entry, which
  // holds while nothing walks further (a hook that resolving a field runs
  // may encode other documents, so it is looked up again after those).
  [[gnu::noinline]] void addDirect(const directPlan& plan, recentType& keys, const Type* rt, char* record, int depth,
                                   uint64_t ref) {
    if (plan.resolves) return addFields<true>(plan, keys, rt, record, depth, ref, resolved_);
    addFields<false>(plan, keys, rt, record, depth, ref, present_);
  }

  // addDirect's work, Resolves saying whether some field is resolved;
  // entries_ the fields' entries.
  template <bool Resolves, class Entry>
  void addFields(const directPlan& plan, recentType& keys, const Type* rt, char* record, int depth, uint64_t ref,
                 std::vector<Entry>& entries_) {
    if (!Resolves && keys.document != document_) resetKeys(keys, plan);
    const size_t base = entries_.size();
    const bool fetch = gen_.worthFetchingAhead();
    const size_t n = plan.fields.size();
    for (size_t i = 0; i < n; ++i) {
      const directField& f = plan.fields[i];
      int d = depth;
      void* p = reachField(f, record, d);
      if (p == nullptr) continue;
      const Type* t = f.plan.held;
      leafKind as = f.plan.as;
      if (!Resolves || f.plan.plain) {
        ++d;
      } else {
        const Ref held = resolve(Ref(t, p), d);
        if (!held.IsValid()) continue;
        t = held.GetType();
        p = held.Ptr();
        as = leafOf(t);
      }
      uint64_t hash = 0;
      if (uniqued(as)) {
        hash = keyOf(as, t, p).Hash();
        if (fetch) gen_.fetchAhead(hash);
      }
      if constexpr (Resolves) {
        entries_.push_back({p, t, hash, d, static_cast<uint32_t>(i), as});
      } else {
        entries_.push_back({p, hash, keys.directKeys[i], static_cast<uint32_t>(i)});
      }
    }
    recentType& type = Resolves ? recentTypeOf(rt) : keys;
    if (Resolves && type.document != document_) resetKeys(type, plan);
    const size_t count = entries_.size() - base;
    const uint64_t refs = gen_.addDictionary(count, ref);
    const Entry* const entry = entries_.data() + base;
    for (size_t k = 0; k < count; ++k) {
      uint64_t key;
      if constexpr (Resolves) {
        key = type.directKeys[entry[k].at];
      } else {
        key = entry[k].key;
      }
      if (key != recentType::kNoObject) {
        gen_.setRef(gen_.refAt(refs, k), key);
      } else {
        type.directKeys[entry[k].at] = gen_.addText(plan.fields[entry[k].at].name, gen_.refAt(refs, k));
      }
    }
    for (size_t k = 0; k < count; ++k) {
      // Read apart: records and lists below push entries of their own.
      const Entry& e = entries_[base + k];
      void* const value = e.value;
      const uint64_t hash = e.hash;
      const directField& f = plan.fields[e.at];
      const Type* t = f.plan.held;
      int d = depth + (f.plan.how != readPlan::reach::kSelf) + 1;
      leafKind as = f.plan.as;
      if constexpr (Resolves) {
        t = e.type;
        d = e.depth;
        as = e.as;
      }
      const uint64_t at = gen_.refAt(refs, count + k);
      if (as == leafKind::kOther) {
        addValue(t, value, d, at);
      } else {
        addLeaf(as, t, value, hash, at);
      }
    }
    entries_.resize(base);
  }

  // A record's keys are the same objects in every record of its type: none
  // yet in this document.
  void resetKeys(recentType& type, const directPlan& plan) {
    type.document = document_;
    type.keyObjects.assign(type.info->fields.size(), recentType::kNoObject);
    type.directKeys.assign(plan.fields.size(), recentType::kNoObject);
  }

  void addMap(Ref v, int depth, uint64_t ref) {
    // Only text keys have a dictionary key to stand for them.
    if (v.GetType()->key->kind != Kind::kString) throw giveUp{};
    const size_t base = pending_.size();
    for (Ref key : v.MapKeys()) {
      int d = depth;
      Ref held = resolve(v.MapGet(key), d);
      if (!held.IsValid()) continue;
      push(held, d, key.Str());
    }
    std::sort(pending_.begin() + static_cast<ptrdiff_t>(base), pending_.end(),
              [](const pending& a, const pending& b) { return a.key < b.key; });
    const size_t n = pending_.size() - base;
    const uint64_t refs = gen_.addDictionary(n, ref);
    for (size_t i = 0; i < n; ++i) gen_.addText(pending_[base + i].key, gen_.refAt(refs, i));
    addValues(base, refs);
    pending_.resize(base);
  }

  // The values of the dictionary entries pending from first on, whose keys
  // take the references from refs on.
  void addValues(size_t first, uint64_t refs) {
    const size_t n = pending_.size() - first;
    addQueued(first, gen_.refAt(refs, n));
  }

  // Adds the values queued from first on, whose references lie from refs
  // on. A record lies apart on the heap: the lines of the one two ahead are
  // asked for while this one is written.
  void addQueued(size_t first, uint64_t refs) {
    const size_t n = pending_.size() - first;
    for (size_t i = 0; i < n; ++i) {
      if (i + 2 < n) {
        const pending& ahead = pending_[first + i + 2];
        if (ahead.type->kind == Kind::kRecord) {
          const char* record = static_cast<const char*>(ahead.value);
          const size_t size = std::min<size_t>(ahead.type->size, 1024);
          for (size_t at = 0; at < size; at += 64) __builtin_prefetch(record + at);
        }
      }
      const pending entry = pending_[first + i];
      add(entry, gen_.refAt(refs, i));
    }
  }

  [[gnu::noinline]] void addList(const Type* lt, void* list, int depth, uint64_t ref) {
    const Ref v(lt, list);
    const size_t n = v.Len();
    if (lt->elem->kind == Kind::kUint8) {
      std::string& bytes = texts_.emplace_back(n, '\0');
      for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(v.Index(i).Uint());
      gen_.addData(bytes, ref);
      return;
    }
    const Type* elem = lt->elem;
    const readPlan plan = planOf(elem);
    auto* const at = lt->list_at;
    if (plan.how == readPlan::reach::kSelf && plan.plain && depth + 1 <= kMaxEncodeDepth) {
      // Every element is there and written from where it lies. Records lie
      // apart on the heap: the lines of the one two ahead are asked for
      // while this one is written.
      const uint64_t first = gen_.addArray(n, ref);
      if (plan.as != leafKind::kOther) {
        for (size_t i = 0; i < n; ++i) {
          void* p = at(list, i);
          addLeaf(plan.as, elem, p, uniqued(plan.as) ? keyOf(plan.as, elem, p).Hash() : 0, gen_.refAt(first, i));
        }
        return;
      }
      const bool records = elem->kind == Kind::kRecord;
      const size_t size = std::min<size_t>(elem->size, 1024);
      for (size_t i = 0; i < n; ++i) {
        if (records && i + 2 < n) {
          const char* record = static_cast<const char*>(at(list, i + 2));
          for (size_t b = 0; b < size; b += 64) __builtin_prefetch(record + b);
        }
        addValue(elem, at(list, i), depth + 1, gen_.refAt(first, i));
      }
      return;
    }
    const size_t base = pending_.size();
    for (size_t i = 0; i < n; ++i) follow(plan, elem, at(v.Ptr(), i), depth, {}, 0);
    addQueued(base, gen_.addArray(pending_.size() - base, ref));
    pending_.resize(base);
  }

  bplistGenerator& gen_;
  const uint64_t document_ = ++documents;  // tells this document's key objects from another's
  std::deque<std::string> texts_;  // texts and data made here, which the writer views
  std::vector<pending> pending_;
  std::vector<present> present_;  // the fields of the records being written directly
  std::vector<resolved> resolved_;
};

// The binary document of v written without a tree; nothing when the walk
// gave up, having written nothing.
std::optional<base::Error> encodeWithoutTree(base::io::Writer& sink, Ref v, std::deque<Any>& keep,
                                             bplistGenerator::tables* kept) {
  bplistGenerator gen(sink, kept);
  valueWalker::hookLog log;
  try {
    do {
      gen.begin();
      if (!binaryWalker(gen, keep, log).add(v)) return std::nullopt;
      log.again = true;
      log.next = 0;
    } while (!gen.refsFit());
  } catch (encodeAbort& abort) {
    // A value the writer refuses (a date without a text form): nothing
    // was written yet, and a tree would be refused the same.
    return abort.err;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  return gen.end();
}

// Writes the XML form of a value without building its tree, into a
// document of its own, byte for byte as the tree's writer writes it (the
// same indentation, escaping, numbers and dates). Like binaryWalker it gives
// up at anything that fails, and the tree's encoder reports the error.
class xmlWalker : valueWalker {
 public:
  // The document goes to the start of buffer, which keeps its size (the
  // memory of the last one, with no bytes to clear).
  xmlWalker(std::string& buffer, std::string_view indent, std::deque<Any>& keep)
      : valueWalker(keep), buf_(buffer), indent_(indent) {}

  // The whole document of v, in the buffer; nothing when the walk gave up.
  std::optional<std::string_view> write(Ref v) {
    try {
      int depth = 0;
      Ref held = resolve(v, depth);
      if (!held.IsValid()) return std::nullopt;
      put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n");
      open("plist version=\"1.0\"");
      add(held, depth);
      close("plist");
      return std::string_view(buf_.data(), used_);
    } catch (const giveUp&) {
      return std::nullopt;
    }
  }

 private:
  struct entry {
    std::string_view key;
    Ref value;  // resolved
    int depth;
  };
  // An element's tags, made once.
  struct tag {
    std::string_view open, close, empty;
  };
#define QK_PLIST_TAG(name) tag{"<" name ">", "</" name ">", "<" name "/>"}
  static constexpr tag kKey = QK_PLIST_TAG("key"), kString = QK_PLIST_TAG("string"),
                       kInteger = QK_PLIST_TAG("integer"), kReal = QK_PLIST_TAG("real"),
                       kDate = QK_PLIST_TAG("date"), kData = QK_PLIST_TAG("data");
#undef QK_PLIST_TAG

  // n bytes at the end of the document, to be written.
  [[gnu::always_inline]] char* room(size_t n) {
    if (buf_.size() - used_ < n) buf_.resize(std::max(buf_.size() * 2, used_ + n + 4096));
    char* at = buf_.data() + used_;
    used_ += n;
    return at;
  }
  // Most of what is put is short (tags, numbers, names): copied in two
  // overlapping pieces of a fixed size rather than by a call.
  [[gnu::always_inline]] void put(std::string_view s) {
    const size_t n = s.size();
    char* at = room(n);
    const char* from = s.data();
    if (n >= 8 && n <= 16) {
      std::memcpy(at, from, 8);
      std::memcpy(at + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(at, from, 4);
      std::memcpy(at + n - 4, from + n - 4, 4);
    } else {
      std::memcpy(at, from, n);
    }
  }
  void putEscaped(std::string_view s) {
    const size_t plain = base::xml::PlainPrefixLength(s);
    put(s.substr(0, plain));
    if (plain == s.size()) return;
    escaped_.clear();
    base::xml::AppendEscaped(escaped_, s.substr(plain));
    put(escaped_);
  }

  void newLine(int delta) {
    if (indent_.empty()) return;
    if (delta < 0) --level_;
    if (started_) {
      put("\n");
    } else {
      started_ = true;
    }
    for (int i = 0; i < level_; ++i) put(indent_);
    if (delta > 0) ++level_;
  }
  void open(std::string_view name) {
    newLine(1);
    put("<");
    put(name);
    put(">");
  }
  void close(std::string_view name) {
    newLine(-1);
    put("</");
    put(name);
    put(">");
  }
  // An element of text, escaped unless plain; an empty one closes itself.
  void element(const tag& t, std::string_view text, bool plain) {
    newLine(0);
    if (text.empty()) return put(t.empty);
    put(t.open);
    plain ? put(text) : putEscaped(text);
    put(t.close);
  }
  void integer(bool is_signed, uint64_t value) {
    newLine(0);
    put(kInteger.open);
    char* at = room(24);
    auto r = is_signed ? std::to_chars(at, at + 24, static_cast<int64_t>(value)) : std::to_chars(at, at + 24, value);
    used_ -= static_cast<size_t>(at + 24 - r.ptr);
    put(kInteger.close);
  }
  void data(std::string_view bytes) {
    if (bytes.empty()) return element(kData, {}, true);
    scratch_.clear();
    base::AppendBase64(scratch_, bytes);
    element(kData, scratch_, true);
  }

  // Writes v, a resolved value, and what it holds.
  void add(Ref v, int depth) {
    const Type* t = v.GetType();
    if (t->kind == Kind::kTime) {
      base::Result<std::string> text = detail::FormatUTC(*reinterpret_cast<const base::Time*>(timeAt(v)), true);
      if (!text) throw giveUp{};
      return element(kDate, *text, true);
    }
    if (t->hooks.marshal_text != nullptr) {
      base::Result<std::string> text = t->hooks.marshal_text(v.Ptr());
      if (!text) throw giveUp{};
      return element(kString, *text, false);
    }
    if (t == uidType()) {
      open("dict");
      element(kKey, "CF$UID", true);
      integer(false, v.Uint());
      return close("dict");
    }
    switch (t->kind) {
      case Kind::kRecord: return addRecord(v, depth);
      case Kind::kBool:
        newLine(0);
        return put(v.Bool() ? "<true/>" : "<false/>");
      case Kind::kInt8:
      case Kind::kInt16:
      case Kind::kInt32:
      case Kind::kInt64: return integer(true, static_cast<uint64_t>(v.Int()));
      case Kind::kUint8:
      case Kind::kUint16:
      case Kind::kUint32:
      case Kind::kUint64: return integer(false, v.Uint());
      case Kind::kFloat32:
      case Kind::kFloat64: return element(kReal, formatXMLFloat(v.Float()), true);
      case Kind::kString: return element(kString, v.Str(), false);
      case Kind::kBytes: return data(v.Str());
      case Kind::kList:
      case Kind::kArray: return addList(v, depth);
      case Kind::kMap: return addMap(v, depth);
      default: throw giveUp{};
    }
  }

  void addRecord(Ref v, int depth) {
    const recentType& type = recentTypeOf(v.GetType());
    // As the binary walker does: a record whose fields are all its own is
    // read by their plans, each field's levels counted at once.
    if (type.direct != nullptr && v.Ptr() != nullptr && depth + 2 <= kMaxEncodeDepth) {
      return addDirect(*type.direct, static_cast<char*>(v.Ptr()), depth);
    }
    const typeInfo* info = type.info.get();
    open("dict");
    for (size_t at : info->byKey) {
      const fieldInfo& f = info->fields[at];
      Ref field = f.own != nullptr && v.Ptr() != nullptr ? Ref(f.type, f.own->Ptr(v.Ptr())) : f.value(v, false);
      if (!field.IsValid()) field = keep_.emplace_back(Any::Zero(f.type)).GetRef();
      if (omittedBeforeFollowing(f, field)) continue;
      int d = depth;
      Ref held = resolve(field, d);
      if (!held.IsValid()) continue;
      element(kKey, f.name, false);
      add(held, d);
    }
    close("dict");
  }

  void addDirect(const directPlan& plan, char* record, int depth) {
    open("dict");
    for (const directField& f : plan.fields) {
      int d = depth;
      void* p = reachField(f, record, d);
      if (p == nullptr) continue;
      Ref held(f.plan.held, p);
      if (f.plan.plain) {
        ++d;
      } else {
        held = resolve(held, d);
        if (!held.IsValid()) continue;
      }
      element(kKey, f.name, false);
      add(held, d);
    }
    close("dict");
  }

  void addMap(Ref v, int depth) {
    // Only text keys have a dictionary key to stand for them.
    if (v.GetType()->key->kind != Kind::kString) throw giveUp{};
    const size_t base = entries_.size();
    for (Ref key : v.MapKeys()) {
      int d = depth;
      Ref held = resolve(v.MapGet(key), d);
      if (held.IsValid()) entries_.push_back({key.Str(), held, d});
    }
    std::sort(entries_.begin() + static_cast<ptrdiff_t>(base), entries_.end(),
              [](const entry& a, const entry& b) { return a.key < b.key; });
    open("dict");
    for (size_t i = base; i < entries_.size(); ++i) {
      const entry e = entries_[i];
      element(kKey, e.key, false);
      add(e.value, e.depth);
    }
    close("dict");
    entries_.resize(base);
  }

  void addList(Ref v, int depth) {
    const size_t n = v.Len();
    if (v.GetType()->elem->kind == Kind::kUint8) {
      std::string bytes(n, '\0');
      for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(v.Index(i).Uint());
      return data(bytes);
    }
    open("array");
    for (size_t i = 0; i < n; ++i) {
      int d = depth;
      Ref held = resolve(v.Index(i), d);
      if (held.IsValid()) add(held, d);
    }
    close("array");
  }

  std::string& buf_;
  size_t used_ = 0;  // the document's bytes at the start of buf_
  std::string_view indent_;
  int level_ = 0;
  bool started_ = false;
  std::vector<entry> entries_;  // the entries of the maps being written
  std::string escaped_;         // the escaped rest of a text
  std::string scratch_;         // a value's text, made again for each value
};

}  // namespace

std::string_view FormatName(Format format) {
  switch (format) {
    case Format::kInvalid: return "unknown/invalid";
    case Format::kXML: return "XML";
    case Format::kBinary: return "Binary";
    case Format::kOpenStep: return "OpenStep";
    case Format::kGNUStep: return "GNUStep";
    default: return "";
  }
}

std::ostream& operator<<(std::ostream& os, Format format) {
  std::string_view name = FormatName(format);
  if (name.empty()) return os << static_cast<int>(format);
  return os << name;
}

Encoder NewEncoderForFormat(base::io::Writer& sink, Format format) { return Encoder(sink, format); }

Encoder NewBinaryEncoder(base::io::Writer& sink) { return Encoder(sink, Format::kBinary); }

base::Result<std::string> MarshalIndent(Ref v, Format format, std::string_view indent) {
  base::io::StringWriter buf;
  Encoder enc(buf, format);
  enc.Indent(std::string(indent));
  if (base::Error err = enc.Encode(v)) return std::unexpected(err);
  return buf.Take();
}

base::Result<std::string> Marshal(Ref v, Format format) { return MarshalIndent(v, format, ""); }

namespace {
// Set while a test encodes through the tree; counts the trees built.
thread_local bool throughTree = false;
thread_local uint64_t treesBuilt = 0;
}  // namespace

base::Error detail::EncodeThroughTree(Encoder& enc, Ref v) {
  throughTree = true;
  base::Error err = enc.Encode(v);
  throughTree = false;
  return err;
}

uint64_t detail::TreesBuilt() { return treesBuilt; }

base::Error Encoder::Encode(Ref v) {
  if (FormatName(format_).empty()) {
    return base::Errorf("plist: cannot encode in unknown format %d", static_cast<int>(format_));
  }
  try {
    outermostGuard guard;
    arenaBlock& block = guard.block;
    const bool own = guard.outermost;
    if ((format_ == Format::kBinary || format_ == Format::kInvalid) && !throughTree) {
      std::optional<base::Error> written = encodeWithoutTree(*sink_, v, keep_, own ? &block.binary : nullptr);
      keep_.clear();
      if (written) return *written;
    }
    if (format_ == Format::kXML && !throughTree) {
      std::string local;
      std::string& buffer = own ? block.xml : local;
      std::optional<std::string_view> doc = xmlWalker(buffer, indent_, keep_).write(v);
      keep_.clear();
      if (doc) {
        base::io::IOResult r = sink_->Write(*doc);
        const bool short_write = !r.err && r.n < doc->size();
        if (buffer.size() > kMaxArenaBlock) {
          buffer.clear();
          buffer.shrink_to_fit();
        }
        return r.err ? r.err : short_write ? base::io::ErrShortWrite : base::Error();
      }
    }

    // The tree lives for this call only: its nodes come from one arena,
    // released at once, and its texts and data view the value being
    // encoded (and the replacements that hooks gave, kept in keep_).
    ++treesBuilt;
    countingResource upstream;
    std::optional<std::pmr::monotonic_buffer_resource> arena;
    if (own && block.size > 0) {
      arena.emplace(block.bytes.get(), block.size, &upstream);
    } else {
      arena.emplace(64 * 1024, &upstream);
    }
    arena_ = &*arena;
    struct cleanup {
      Encoder& e;
      arenaBlock& block;
      bool own;
      countingResource& upstream;
      std::optional<std::pmr::monotonic_buffer_resource>& arena;
      ~cleanup() {
        e.fieldNodes_.clear();
        e.keep_.clear();
        e.arena_ = nullptr;
        arena.reset();
        if (!own) return;
        // Next time the whole tree fits the block, up to a bound on what a
        // thread keeps between encodings.
        size_t want = block.size + upstream.total;
        if (upstream.total > 0 && want <= kMaxArenaBlock) {
          block.bytes.reset(new (std::nothrow) std::byte[want]);
          block.size = block.bytes ? want : 0;
        }
      }
    } done{*this, block, own, upstream, arena};
    Node root;
    try {
      depth_ = 0;
      root = marshal(v);
    } catch (encodeAbort& abort) {
      return abort.err;
    }
    if (!root) return base::New("plist: no root element to encode");

    std::unique_ptr<generator> gen;
    switch (format_) {
      case Format::kXML: gen = newXMLPlistGenerator(*sink_); break;
      case Format::kOpenStep:
      case Format::kGNUStep:
        gen = newTextPlistGenerator(*sink_, format_);
        break;
      default: gen = std::make_unique<bplistGenerator>(*sink_, own ? &block.binary : nullptr); break;
    }
    gen->Indent(indent_);
    return gen->generateDocument(root);
  } catch (const std::bad_alloc&) {
    return detail::outOfMemory("encode");
  } catch (const std::length_error&) {
    return detail::outOfMemory("encode");
  }
}

template <class T, class... Args>
std::shared_ptr<T> Encoder::make(Args&&... args) {
  return std::allocate_shared<T>(std::pmr::polymorphic_allocator<T>(arena_), std::forward<Args>(args)...);
}

Node Encoder::marshal(Ref v) {
  if (!v.IsValid()) return nullptr;
  struct depthGuard {
    int& d;
    explicit depthGuard(int& depth) : d(depth) {
      if (++d > kMaxEncodeDepth)
        abortEncode(base::Errorf("plist: value nests more than %d levels deep", kMaxEncodeDepth));
    }
    ~depthGuard() { --d; }
  } guard(depth_);

  const Type* t = v.GetType();
  switch (t->kind) {
    case Kind::kOptional:
    case Kind::kPointer:
    case Kind::kInterface:
    case Kind::kAny: {
      // A reference stands for what it holds, with that value's own hooks;
      // holding nothing, it encodes to nothing.
      if (v.IsNil()) return nullptr;
      Ref held = v.Elem();
      if (!held.IsValid()) failUnknownType(t);
      return marshal(held);
    }
    default: break;
  }

  if (const Hooks* own = HooksOf(t); own && own->marshal) return marshalPlistInterface(v);
  if (t->kind == Kind::kTime) return marshalTime(v);
  if (t->hooks.marshal_text != nullptr) return marshalTextInterface(v);
  if (t == base::reflect::TypeOf<UID>()) return make<cfUID>(v.Uint());

  switch (t->kind) {
    case Kind::kRecord: return marshalStruct(v);
    case Kind::kBool: return make<cfBoolean>(v.Bool());
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64: return make<cfNumber>(true, static_cast<uint64_t>(v.Int()));
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64: return make<cfNumber>(false, v.Uint());
    case Kind::kFloat32: return make<cfReal>(false, v.Float());
    case Kind::kFloat64: return make<cfReal>(true, v.Float());
    case Kind::kString: return make<cfString>(v.Str(), nullptr);
    case Kind::kBytes: return make<cfData>(v.Str(), nullptr);
    case Kind::kList:
    case Kind::kArray: return marshalList(v);
    case Kind::kMap: return marshalMap(v);
    default: failUnknownType(t);
  }
}

Node Encoder::marshalPlistInterface(Ref v) {
  base::Result<Any> replacement = HooksOf(v.GetType())->marshal(v.Ptr());
  if (!replacement) abortEncode(replacement.error());
  // The tree may view the replacement's texts: it lives as long as the tree.
  keep_.push_back(std::move(*replacement));
  return marshal(keep_.back().GetRef());
}

Node Encoder::marshalTextInterface(Ref v) {
  base::Result<std::string> text = v.GetType()->hooks.marshal_text(v.Ptr());
  if (!text) abortEncode(text.error());
  return make<cfString>(std::move(*text));
}

Node Encoder::marshalTime(Ref v) {
  return make<cfDate>(*reinterpret_cast<const base::Time*>(timeAt(v)));
}

Node Encoder::marshalList(Ref v) {
  size_t n = v.Len();
  if (v.GetType()->elem->kind == Kind::kUint8) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(v.Index(i).Uint());
    return make<cfData>(std::move(bytes));
  }
  auto arr = make<cfArray>();
  arr->values.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (Node node = marshal(v.Index(i))) arr->values.push_back(std::move(node));
  }
  return arr;
}

Node Encoder::marshalMap(Ref v) {
  // Only text keys have a dictionary key to stand for them, even in an
  // empty map.
  if (v.GetType()->key->kind != Kind::kString) failUnknownType(v.GetType());
  std::vector<Ref> keys = v.MapKeys();
  auto dict = make<cfDictionary>();
  dict->keys.reserve(keys.size());
  dict->values.reserve(keys.size());
  for (Ref key : keys) {
    Node node = marshal(v.MapGet(key));
    if (node) dict->Add(std::string(key.Str()), std::move(node));
  }
  return dict;
}

Node Encoder::marshalStruct(Ref v) {
  const typeInfo* info = recentTypeInfo(v.GetType());
  // The fields are encoded in their own order (a failure is that of the
  // first field that fails) and entered in key order, which the writers
  // then find sorted. Nested records stack their fields above these.
  const size_t n = info->fields.size();
  const size_t base = fieldNodes_.size();
  fieldNodes_.resize(base + n);
  size_t present = 0;
  for (size_t i = 0; i < n; ++i) {
    const fieldInfo& f = info->fields[i];
    Ref field = f.value(v, false);
    if (!field.IsValid()) {
      // The field lies in an embedded record that is absent: it reads as the
      // field of an empty record.
      keep_.push_back(Any::Zero(f.type));
      field = keep_.back().GetRef();
    }
    if (f.omitEmpty && isEmptyValue(field)) continue;
    Node node = marshal(field);
    present += node != nullptr;
    fieldNodes_[base + i] = std::move(node);
  }
  auto dict = make<cfDictionary>();
  dict->keys.reserve(present);
  dict->values.reserve(present);
  for (size_t at : info->byKey) {
    if (Node& node = fieldNodes_[base + at]) dict->Add(*info->fields[at].key, std::move(node));
  }
  fieldNodes_.resize(base);
  return dict;
}

}  // namespace common::plist
