// The XML form written straight from a value, without its tree: the walker
// must stay byte-identical to the tree's XML writer (newXMLPlistGenerator
// over the tree that Encoder builds in marshal.cpp) for every value: the
// same indentation, escaping, numbers and dates. MarshalTest.
// WithoutTreeIsTheTreesBytes (marshal_test.cpp) holds the two equal, flat
// and indented; a value the walker cannot write it gives up on, and the
// tree's encoder writes it or reports the error.
#include "common/plist/walker_internal.h"

#include "common/plist/dates_internal.h"

namespace common::plist::detail {
namespace {

// Writes the XML form of a value without building its tree, into a
// document of its own, byte for byte as the tree's writer writes it (the
// same indentation, escaping, numbers and dates). Like binaryWalker it gives
// up at anything that fails, and the tree's encoder reports the error.
class xmlWalker : valueWalker {
 public:
  // The document goes to the start of buffer, which keeps its size (the
  // memory of the last one, with no bytes to clear).
  xmlWalker(std::string& buffer, std::string_view indent, std::deque<Any>& keep, bool exactDates)
      : valueWalker(keep), buf_(buffer), indent_(indent), exactDates_(exactDates) {}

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
      const auto& at = *reinterpret_cast<const base::Time*>(timeAt(v));
      base::Result<std::string> text = exactDates_ ? detail::FormatExact(at) : detail::FormatUTC(at, true);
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
  bool exactDates_;
  int level_ = 0;
  bool started_ = false;
  std::vector<entry> entries_;  // the entries of the maps being written
  std::string escaped_;         // the escaped rest of a text
  std::string scratch_;         // a value's text, made again for each value
};

}  // namespace

std::optional<std::string_view> writeXMLWithoutTree(std::string& buffer, std::string_view indent,
                                                    std::deque<Any>& keep, Ref v, bool exactDates) {
  return xmlWalker(buffer, indent, keep, exactDates).write(v);
}

}  // namespace common::plist::detail
