// The property-list encoder: the tree of a value, as the forms' writers
// take it (value.h), and its entry points. The binary and XML forms are
// written without a tree by the walkers of binary_walker.cpp and
// xml_walker.cpp where they can; the tree is the way of the text forms, of
// what a walker gives up on, and the reference the walkers' bytes are held
// to.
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
#include "common/plist/walker_internal.h"
#include "common/plist/xml.h"

namespace common::plist {

using base::reflect::Any;
using base::reflect::Kind;
using base::reflect::Ref;
using base::reflect::Type;

using detail::abortEncode;
using detail::arenaBlock;
using detail::countingResource;
using detail::failUnknownType;
using detail::kMaxArenaBlock;
using detail::kMaxEncodeDepth;
using detail::outermostGuard;
using detail::recentTypeInfo;
using detail::timeAt;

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
      std::optional<base::Error> written = detail::encodeWithoutTree(*sink_, v, keep_, own ? &block.binary : nullptr);
      keep_.clear();
      if (written) return *written;
    }
    if (format_ == Format::kXML && !throughTree) {
      std::string local;
      std::string& buffer = own ? block.xml : local;
      std::optional<std::string_view> doc = detail::writeXMLWithoutTree(buffer, indent_, keep_, v, exactDates_);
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
      case Format::kXML: {
        auto xml = newXMLPlistGenerator(*sink_);
        xml->ExactDates(exactDates_);
        gen = std::move(xml);
        break;
      }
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
