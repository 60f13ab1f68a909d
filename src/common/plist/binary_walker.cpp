// The binary form written straight from a value, without its tree: the
// walker must stay byte-identical to the tree's writer (bplistGenerator over
// the tree that Encoder builds in marshal.cpp) for every value, so that the
// encoder may take either way. MarshalTest.WithoutTreeIsTheTreesBytes
// (marshal_test.cpp) holds the two equal, byte for byte, across the widths
// of references and offsets; a value the walker cannot write it gives up on,
// and the tree's encoder writes it or reports the error.
#include "common/plist/walker_internal.h"

namespace common::plist::detail {
namespace {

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

}  // namespace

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

}  // namespace common::plist::detail
