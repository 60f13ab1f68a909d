// The binary form's writer and reader (binary.h): bplistGenerator lays out
// a document's objects, offsets and trailer for the tree's encoder and for
// the binary walker alike, and bplistParser reads one back within its bounds.
#include "common/plist/binary.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/budget.h"
#include "base/format.h"
#include "base/utf8.h"
#include "common/plist/dates_internal.h"
#include "common/plist/fetch_internal.h"

namespace common::plist {
namespace {

using u128 = unsigned __int128;

// Seconds between 1970-01-01 and 2001-01-01, the epoch of binary dates.
constexpr int64_t kReferenceDateEpoch = 978307200;

// The high nibbles of the container markers (the low nibble is a count):
// an array, whose references follow its count, and a dictionary, whose
// keys' references follow it and then its values'.
constexpr uint8_t kArrayKind = 0xA;
constexpr uint8_t kDictionaryKind = 0xD;

int bplistMinimumIntSize(uint64_t n) {
  if (n <= 0xFF) return 1;
  if (n <= 0xFFFF) return 2;
  if (n <= 0xFFFFFFFFULL) return 4;
  return 8;
}

std::string U128String(u128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

// Ends a parse; caught in parseDocument.
struct parseFail {
  base::Error err;
};

template <class... Args>
[[noreturn]] void Fail(std::string_view format, const Args&... args) {
  throw parseFail{base::New(base::Sprintf(format, args...))};
}

[[noreturn]] void FailText(std::string text) { throw parseFail{base::New(std::move(text))}; }

// Ends a parse of a document that expands past what its reader may build.
template <class... Args>
[[noreturn]] void FailTooLarge(std::string_view format, const Args&... args) {
  throw parseFail{base::MakeError<base::DocumentTooLargeError>(base::Sprintf(format, args...))};
}

void PutBigEndian(char* out, uint64_t n, int size) {
  for (int i = size - 1; i >= 0; --i) {
    out[i] = static_cast<char>(n & 0xFF);
    n >>= 8;
  }
}

}  // namespace

// ---- Writer -------------------------------------------------------------------

namespace {

// Tables beyond this size are freed after the document rather than kept.
constexpr size_t kMaxKeptTables = size_t{48} << 20;

// The document as it is written: its bytes up to used, in a buffer kept
// at least that long (its memory reused from one document to the next, with
// nothing cleared or filled twice).
struct docOut {
  std::string& buf;
  size_t& used;

  // n bytes at the end of the document, to be written.
  [[gnu::always_inline]] char* room(size_t n) {
    if (buf.size() - used < n) buf.resize(std::max(buf.size() * 2, used + n + 4096));
    char* at = buf.data() + used;
    used += n;
    return at;
  }
  // Empty data's view may hold no pointer at all, and memcpy's arguments
  // must be valid even for no bytes.
  void append(const char* p, size_t n) {
    if (n != 0) std::memcpy(room(n), p, n);
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void push_back(char c) { *room(1) = c; }
};

// The marker of an integer and its bytes.
void AppendIntTag(docOut& out, bool is_signed, uint64_t n) {
  char b[17];
  size_t len;
  if (n <= 0xFF) {
    b[0] = 0x10;
    PutBigEndian(b + 1, n, 1);
    len = 2;
  } else if (n <= 0xFFFF) {
    b[0] = 0x11;
    PutBigEndian(b + 1, n, 2);
    len = 3;
  } else if (n <= 0xFFFFFFFFULL) {
    b[0] = 0x12;
    PutBigEndian(b + 1, n, 4);
    len = 5;
  } else if (n > 0x7FFFFFFFFFFFFFFFULL && !is_signed) {
    b[0] = 0x14;
    std::memset(b + 1, 0, 8);
    PutBigEndian(b + 9, n, 8);
    len = 17;
  } else {
    b[0] = 0x13;
    PutBigEndian(b + 1, n, 8);
    len = 9;
  }
  out.append(b, len);
}

// A marker with a count: in its low nibble, or after it as an integer.
void AppendCountedTag(docOut& out, uint8_t marker, uint64_t count) {
  if (count < 15) {
    out.push_back(static_cast<char>(marker | count));
    return;
  }
  out.push_back(static_cast<char>(marker | 0x0F));
  AppendIntTag(out, false, count);
}

// A text: as its bytes when it is ASCII, else as UTF-16 code units.
// Whether every byte of s is below 0x80, eight at a time.
bool IsASCII(std::string_view s) {
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    high |= w;
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

void AppendStringTag(docOut& out, std::string_view s) {
  if (IsASCII(s)) {
    AppendCountedTag(out, 0x50, s.size());
    out.append(s);
    return;
  }
  std::string units;
  units.reserve(s.size() * 2);
  auto unit = [&units](char32_t u) {
    units.push_back(static_cast<char>(u >> 8));
    units.push_back(static_cast<char>(u & 0xFF));
  };
  for (size_t i = 0; i < s.size();) {
    auto [r, width] = base::DecodeRune(s.substr(i));
    i += width;
    if (r > 0xFFFF) {
      r -= 0x10000;
      unit(0xD800 + (r >> 10));
      unit(0xDC00 + (r & 0x3FF));
    } else {
      unit(r);
    }
  }
  AppendCountedTag(out, 0x60, units.size() / 2);
  out.append(units);
}

uint64_t AddressHash(const void* p) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C15ULL;
}

// A UID: its marker and its bytes, as few as hold it.
void AppendUIDTag(docOut& out, uint64_t v) {
  int size = bplistMinimumIntSize(v);
  char b[9];
  b[0] = static_cast<char>(0x80 | (size - 1));
  PutBigEndian(b + 1, v, size);
  out.append(b, static_cast<size_t>(size) + 1);
}

void AppendRealTag(docOut& out, bool wide, double v) {
  char b[9];
  if (wide) {
    b[0] = 0x23;
    PutBigEndian(b + 1, std::bit_cast<uint64_t>(v), 8);
    out.append(b, 9);
  } else {
    b[0] = 0x22;
    PutBigEndian(b + 1, std::bit_cast<uint32_t>(static_cast<float>(v)), 4);
    out.append(b, 5);
  }
}

// A date of sec seconds since 1970 and nsec nanoseconds. The reader cuts
// the double it reads toward zero to whole seconds since 1970; the double
// keeps the fraction where its rounding leaves that second as it is, and
// is the whole second itself (exact in a double) where it would not: near
// the year 9999 a double's step is some 30 microseconds, and
// 9999-12-31T23:59:59.99999Z rounded up would read back as the year 10000.
// What reads back must have a text form, as the reader requires.
void AppendDateParts(docOut& out, int64_t sec, int64_t nsec) {
  const int64_t whole = sec < 0 && nsec > 0 ? sec + 1 : sec;
  if (whole < base::kFirstTextSecond || whole > base::kLastTextSecond) {
    throw encodeAbort{base::Errorf("plist: cannot write a date in the year %d (only years 0 to 9999 have a text form)",
                                   base::Time::FromUnix(sec, nsec, base::UTC()).Year())};
  }
  double d;
  // Exact as a count of nanoseconds where that fits 64 bits; beyond it,
  // from the seconds and their fraction.
  if (sec > -9223372036LL && sec < 9223372036LL) {
    d = static_cast<double>(sec * 1000000000LL + nsec) / 1e9 - static_cast<double>(kReferenceDateEpoch);
  } else {
    d = static_cast<double>(sec - kReferenceDateEpoch) + static_cast<double>(nsec) / 1e9;
  }
  // As the reader computes it.
  if (std::trunc(d + static_cast<double>(kReferenceDateEpoch)) != static_cast<double>(whole)) {
    d = static_cast<double>(whole - kReferenceDateEpoch);
  }
  char b[9];
  b[0] = 0x33;
  PutBigEndian(b + 1, std::bit_cast<uint64_t>(d), 8);
  out.append(b, 9);
}

void AppendDateTag(docOut& out, const base::Time& t) { AppendDateParts(out, t.Unix(), t.Nanosecond()); }

}  // namespace

void bplistGenerator::indexTable::clear(size_t expected) {
  // Half full at most: room for expected entries without growing.
  size_t n = 16;
  while (n < 2 * expected + 2) n *= 2;
  slots_.assign(n, Slot{});
  used_ = 0;
  shift_ = 64 - std::countr_zero(n);
}

template <class Match>
bplistGenerator::indexTable::Slot* bplistGenerator::indexTable::find(uint64_t h, Match&& match) {
  const size_t mask = slots_.size() - 1;
  const auto tag = static_cast<uint32_t>(h >> 32);
  for (size_t i = home(tag);; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.index == 0 || (s.tag == tag && match(s.index - 1))) return &s;
  }
}

void bplistGenerator::indexTable::put(Slot* slot, uint64_t h, uint64_t index) {
  if (index >= UINT32_MAX) throw std::length_error("plist: too many objects for a binary document");
  slot->tag = static_cast<uint32_t>(h >> 32);
  slot->index = static_cast<uint32_t>(index + 1);
  if (++used_ * 2 > slots_.size()) grow();
}

void bplistGenerator::indexTable::grow() {
  spare_.assign(slots_.size() * 2, Slot{});
  --shift_;
  const size_t mask = spare_.size() - 1;
  for (const Slot& s : slots_) {
    if (s.index == 0) continue;
    size_t i = home(s.tag);
    while (spare_[i].index != 0) i = (i + 1) & mask;
    spare_[i] = s;
  }
  slots_.swap(spare_);
}

size_t bplistGenerator::tables::capacityBytes() const {
  return byNode.capacityBytes() + byContent.capacityBytes() + unique.capacity() * sizeof(Unique) +
         shared.capacity() * sizeof(Shared) + lateRefs.capacity() * sizeof(LateRef) +
         offsets.capacity() * sizeof(uint64_t) + lastUID.size() * 32 + out.capacity() + spare.capacity();
}

bplistGenerator::bplistGenerator(base::io::Writer& dest, tables* kept) : dest_(dest), must_(dest), kept_(kept) {
  if (kept_ != nullptr) std::swap(t_, *kept_);
}

bplistGenerator::~bplistGenerator() {
  if (kept_ != nullptr && t_.capacityBytes() <= kMaxKeptTables) std::swap(t_, *kept_);
}

std::unique_ptr<bplistGenerator> newBplistGenerator(base::io::Writer& dest) { return std::make_unique<bplistGenerator>(dest); }

base::Error bplistGenerator::generateDocument(const Node& root) {
  if (!root) return base::New("plist: no root element to encode");
  if (base::Error err = detail::writeGuarded([&] {
        do {
          begin();
          flattenPlistValue(root.get(), root.use_count() > 1, kRootRef);
        } while (!refsFit());
      })) {
    return err;
  }
  return end();
}

void bplistGenerator::begin() {
  // A document is often followed by one of about its size: the uniquing
  // table starts with room for as many values as the last one held.
  const size_t lastUnique = t_.unique.size();
  t_.unique.clear();
  t_.shared.clear();
  t_.lateRefs.clear();
  t_.lastUID.clear();
  t_.offsets.clear();
  t_.spare.clear();
  lastBool_[0] = lastBool_[1] = 0;
  refSize_ = t_.refSize;
  t_.byNode.clear(0);
  t_.byContent.clear(lastUnique);
  docOut out{t_.out, t_.used};
  t_.used = 0;
  out.append("bplist00");
}

namespace {

// Writes each of values big-endian in size bytes from out on; the end.
template <int Size, class T>
char* putSized(char* out, const T* values, size_t count) {
  for (size_t i = 0; i < count; ++i, out += Size) PutBigEndian(out, static_cast<uint64_t>(values[i]), Size);
  return out;
}

template <class T>
char* putSized(char* out, const T* values, size_t count, int size) {
  switch (size) {
    case 1: return putSized<1>(out, values, count);
    case 2: return putSized<2>(out, values, count);
    case 4: return putSized<4>(out, values, count);
    default: return putSized<8>(out, values, count);
  }
}

}  // namespace

namespace {

// The width of a reference for count objects.
int refWidth(uint64_t count) { return bplistMinimumIntSize(count); }

// Documents in a row that need narrower references before the tables
// write the next at a narrower width.
constexpr uint8_t kNarrowAfter = 8;

}  // namespace

bool bplistGenerator::refsFit() {
  const uint64_t count = t_.offsets.size();
  const int need = refWidth(count);
  // Every index below count: they fit refSize_ bytes unless count passes
  // what those hold.
  const bool fit = refSize_ >= 4 || count <= (uint64_t{1} << (8 * refSize_));
  // The next documents start at the widest that the last ones needed.
  if (need >= t_.refSize) {
    t_.refSize = static_cast<uint8_t>(need);
    t_.narrowerRun = 0;
    t_.runWidest = 0;
  } else {
    t_.runWidest = std::max<uint8_t>(t_.runWidest, static_cast<uint8_t>(need));
    if (++t_.narrowerRun >= kNarrowAfter) {
      t_.refSize = t_.runWidest;
      t_.narrowerRun = 0;
      t_.runWidest = 0;
    }
  }
  return fit;
}

void bplistGenerator::relayout(int size) {
  const std::string_view from(t_.out.data(), t_.used);
  std::string& to = t_.spare;
  to.clear();
  to.reserve(from.size() + from.size() / 2);
  to.append(from.substr(0, 8));
  // Leaves move as they are; each container takes its marker and count,
  // then its references at the new width.
  const size_t count = t_.offsets.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(from.data());
  for (size_t i = 0; i < count; ++i) {
    const uint64_t start = t_.offsets[i];
    const uint64_t stop = i + 1 < count ? t_.offsets[i + 1] : from.size();
    t_.offsets[i] = to.size();
    const unsigned char marker = bytes[start];
    if ((marker >> 4) != kArrayKind && (marker >> 4) != kDictionaryKind) {
      to.append(from.substr(start, stop - start));
      continue;
    }
    uint64_t n = marker & 0x0F;
    uint64_t header = 1;
    if (n == 0x0F) {
      const int width = 1 << (bytes[start + 1] & 0x0F);
      n = 0;
      for (int b = 0; b < width; ++b) n = (n << 8) | bytes[start + 2 + b];
      header = 2 + static_cast<uint64_t>(width);
    }
    if ((marker >> 4) == kDictionaryKind) n *= 2;
    to.append(from.substr(start, header));
    const size_t was = to.size();
    to.resize(was + n * static_cast<size_t>(size));
    char* out = to.data() + was;
    const unsigned char* ref = bytes + start + header;
    for (uint64_t r = 0; r < n; ++r, ref += refSize_, out += size) {
      uint64_t v = 0;
      for (int b = 0; b < refSize_; ++b) v = (v << 8) | ref[b];
      PutBigEndian(out, v, size);
    }
  }
  t_.used = to.size();
  std::swap(t_.out, t_.spare);
  t_.spare = std::string();
}

base::Error bplistGenerator::end() {
  return detail::writeGuarded([&] {
    for (const LateRef& late : t_.lateRefs) {
      setRef(late.ref, late.uid ? t_.lastUID[late.value] : lastBool_[late.value]);
    }

    trailer = bplistTrailer{};
    trailer.NumObjects = t_.offsets.size();
    trailer.ObjectRefSize = static_cast<uint8_t>(refWidth(trailer.NumObjects));
    if (trailer.ObjectRefSize != refSize_) relayout(trailer.ObjectRefSize);

    docOut out{t_.out, t_.used};
    trailer.OffsetTableOffset = t_.used;
    trailer.OffsetIntSize = static_cast<uint8_t>(bplistMinimumIntSize(trailer.OffsetTableOffset));
    trailer.TopObject = 0;  // the root is added first

    char* t = putSized(out.room(t_.offsets.size() * trailer.OffsetIntSize + 32), t_.offsets.data(),
                       t_.offsets.size(), trailer.OffsetIntSize);
    std::memset(t, 0, 32);
    t[5] = static_cast<char>(trailer.SortVersion);
    t[6] = static_cast<char>(trailer.OffsetIntSize);
    t[7] = static_cast<char>(trailer.ObjectRefSize);
    PutBigEndian(t + 8, trailer.NumObjects, 8);
    PutBigEndian(t + 16, trailer.TopObject, 8);
    PutBigEndian(t + 24, trailer.OffsetTableOffset, 8);
    must_.Put(std::string_view(t_.out.data(), t_.used));
  });
}

template <class Append>
uint64_t bplistGenerator::addUnique(const hashKey& key, uint64_t h, Append&& append, uint64_t ref) {
  std::vector<Unique>& unique = t_.unique;
  auto* slot = t_.byContent.find(h, [&](uint64_t i) { return unique[i] == key; });
  if (slot->index != 0) {
    const uint64_t index = unique[slot->index - 1].object;
    setRef(ref, index);
    return index;
  }
  const uint64_t index = addObject(ref);
  docOut out{t_.out, t_.used};
  append(out);
  t_.byContent.put(slot, h, unique.size());
  // Filled in place: an entry built aside and copied in would be read back
  // in wider pieces than it was written, which stalls.
  Unique& u = unique.emplace_back();
  u.bytes = key.bytes.data();
  u.num = key.num;
  u.zone = key.zone;
  u.size = static_cast<uint32_t>(key.bytes.size());
  u.num2 = static_cast<int32_t>(key.num2);
  u.object = static_cast<uint32_t>(index);
  u.type = key.type;
  return index;
}

// Reals key by bit pattern: -0 and +0 are two objects, and a NaN finds only
// a NaN of the same bits.
hashKey bplistGenerator::realKey(bool wide, double value) {
  if (wide) return {hashKey::Type::kDouble, std::bit_cast<uint64_t>(value), 0, nullptr, {}};
  return {hashKey::Type::kSingle, std::bit_cast<uint32_t>(static_cast<float>(value)), 0, nullptr, {}};
}

hashKey bplistGenerator::dateKey(const base::Time& t) {
  return {hashKey::Type::kDate, static_cast<uint64_t>(t.Unix()), t.Nanosecond(), t.Location().impl(), {}};
}

uint64_t bplistGenerator::addText(std::string_view text, uint64_t ref) {
  return addUnique(textKey(text), [&](docOut& out) { AppendStringTag(out, text); }, ref);
}

uint64_t bplistGenerator::addInteger(bool is_signed, uint64_t value, uint64_t ref) {
  return addUnique(integerKey(is_signed, value), [&](docOut& out) { AppendIntTag(out, is_signed, value); }, ref);
}

uint64_t bplistGenerator::addReal(bool wide, double value, uint64_t ref) {
  return addUnique(realKey(wide, value), [&](docOut& out) { AppendRealTag(out, wide, value); }, ref);
}

uint64_t bplistGenerator::addDate(const base::Time& t, uint64_t ref) {
  return addUnique(dateKey(t), [&](docOut& out) { AppendDateTag(out, t); }, ref);
}

uint64_t bplistGenerator::addData(std::string_view bytes, uint64_t ref) {
  return addUnique(dataKey(bytes), [&](docOut& out) {
    AppendCountedTag(out, 0x40, bytes.size());
    out.append(bytes);
  }, ref);
}

void bplistGenerator::fetchAhead(const hashKey& key) const { t_.byContent.fetchAhead(key.Hash()); }


uint64_t bplistGenerator::addKeyed(const hashKey& key, uint64_t hash, uint64_t ref) {
  return addUnique(key, hash, [&](docOut& out) {
    switch (key.type) {
      case hashKey::Type::kString: AppendStringTag(out, key.bytes); break;
      case hashKey::Type::kData:
        AppendCountedTag(out, 0x40, key.bytes.size());
        out.append(key.bytes);
        break;
      case hashKey::Type::kSigned:
      case hashKey::Type::kUnsigned: AppendIntTag(out, key.type == hashKey::Type::kSigned, key.num); break;
      case hashKey::Type::kDouble: AppendRealTag(out, true, std::bit_cast<double>(key.num)); break;
      case hashKey::Type::kSingle:
        AppendRealTag(out, false, std::bit_cast<float>(static_cast<uint32_t>(key.num)));
        break;
      case hashKey::Type::kDate: AppendDateParts(out, static_cast<int64_t>(key.num), key.num2); break;
      default: throw std::logic_error("plist: a value of this type is not uniqued");
    }
  }, ref);
}

void bplistGenerator::addBoolean(bool value, uint64_t ref) {
  lastBool_[value ? 1 : 0] = addObject(ref);
  docOut{t_.out, t_.used}.push_back(value ? 0x09 : 0x08);
  t_.lateRefs.push_back({ref, value ? 1u : 0u, false});
}

void bplistGenerator::addUID(uint64_t value, uint64_t ref) {
  t_.lastUID[value] = addObject(ref);
  docOut out{t_.out, t_.used};
  AppendUIDTag(out, value);
  t_.lateRefs.push_back({ref, value, true});
}

uint64_t bplistGenerator::addArray(size_t count, uint64_t ref) {
  return addContainer(kArrayKind << 4, count, count, ref);
}

uint64_t bplistGenerator::addDictionary(size_t count, uint64_t ref) {
  return addContainer(kDictionaryKind << 4, count, 2 * count, ref);
}

uint64_t bplistGenerator::addObject(uint64_t ref) {
  const uint64_t index = t_.offsets.size();
  // Object indexes are kept in 32 bits.
  if (index >= UINT32_MAX) throw std::length_error("plist: too many objects for a binary document");
  t_.offsets.push_back(t_.used);
  setRef(ref, index);
  return index;
}

uint64_t bplistGenerator::addContainer(uint8_t marker, size_t count, size_t refCount, uint64_t ref) {
  if (refCount > UINT32_MAX) throw std::length_error("plist: too many objects for a binary document");
  addObject(ref);
  docOut out{t_.out, t_.used};
  AppendCountedTag(out, marker, count);
  const uint64_t first = t_.used;
  // Filled as the objects they name are added.
  const size_t slots = refCount * static_cast<size_t>(refSize_);
  std::memset(out.room(slots), 0, slots);
  return first;
}

void bplistGenerator::flattenPlistValue(const cfValue* v, bool held_elsewhere, uint64_t ref) {
  const cfValue::Kind kind = v->kind();
  // Only a node held by more than one parent can be met again; its index is
  // found by its address, without hashing its content again.
  indexTable::Slot* seen = nullptr;
  const bool shared = held_elsewhere && kind != cfValue::Kind::kBoolean && kind != cfValue::Kind::kUID;
  const uint64_t addr = AddressHash(v);
  if (shared) {
    seen = t_.byNode.find(addr, [&](uint64_t i) { return t_.shared[i].node == v; });
    if (seen->index != 0) {
      setRef(ref, t_.shared[seen->index - 1].object);
      return;
    }
  }
  auto remember = [&](uint64_t object) {
    t_.byNode.put(seen, addr, t_.shared.size());
    t_.shared.push_back({v, object});
  };

  const uint64_t index = t_.offsets.size();
  uint64_t object = 0;  // of a uniqued value: an equal one added before, or index
  switch (kind) {
    case cfValue::Kind::kString: object = addText(static_cast<const cfString*>(v)->text(), ref); break;
    case cfValue::Kind::kNumber: {
      auto* n = static_cast<const cfNumber*>(v);
      object = addInteger(n->signed_, n->value, ref);
      break;
    }
    case cfValue::Kind::kReal: {
      auto* r = static_cast<const cfReal*>(v);
      object = addReal(r->wide, r->value, ref);
      break;
    }
    case cfValue::Kind::kDate: {
      auto* d = static_cast<const cfDate*>(v);
      if (d->unreadable) throw encodeAbort{d->unreadable};
      object = addDate(d->value, ref);
      break;
    }
    case cfValue::Kind::kData: object = addData(static_cast<const cfData*>(v)->bytes(), ref); break;
    case cfValue::Kind::kBoolean: addBoolean(static_cast<const cfBoolean*>(v)->value, ref); break;
    case cfValue::Kind::kUID: addUID(static_cast<const cfUID*>(v)->value, ref); break;
    case cfValue::Kind::kDictionary: {
      // The writer sorts dictionaries in place; the tree is ours for the write.
      auto* dict = const_cast<cfDictionary*>(static_cast<const cfDictionary*>(v));
      dict->sort();
      detail::fetchAhead(dict->values);
      const size_t n = dict->keys.size();
      const uint64_t first = addDictionary(n, ref);
      if (shared) remember(index);
      for (size_t i = 0; i < n; ++i) {
        const std::shared_ptr<const cfString>& k = dict->keys[i].node();
        if (k) {
          flattenPlistValue(k.get(), k.use_count() > 1, refAt(first, i));
        } else {
          addText(dict->keys[i].text(), refAt(first, i));
        }
      }
      for (size_t i = 0; i < n; ++i) {
        const Node& child = dict->values[i];
        if (!child) throw encodeAbort{base::New("failed to find value in object map during serialization")};
        flattenPlistValue(child.get(), child.use_count() > 1, refAt(first, n + i));
      }
      return;
    }
    case cfValue::Kind::kArray: {
      const auto* arr = static_cast<const cfArray*>(v);
      detail::fetchAhead(arr->values);
      size_t n = 0;
      for (const Node& child : arr->values) n += child != nullptr;  // an empty slot is left out
      const uint64_t first = addArray(n, ref);
      if (shared) remember(index);
      size_t i = 0;
      for (const Node& child : arr->values) {
        if (child) flattenPlistValue(child.get(), child.use_count() > 1, refAt(first, i++));
      }
      return;
    }
  }
  if (shared) remember(object);
}

// ---- Reader -------------------------------------------------------------------

bplistParser::bplistParser(base::io::Reader& src) : reader(&src) {}

bplistParser::bplistParser(std::shared_ptr<const std::string> document) : buffer(std::move(document)) {}

std::unique_ptr<bplistParser> newBplistParser(base::io::Reader& src) { return std::make_unique<bplistParser>(src); }

uint8_t bplistParser::byteAt(offset off) const {
  if (off >= buffer->size()) FailText("not enough data");
  return static_cast<uint8_t>((*buffer)[off]);
}

void bplistParser::readDocument() {
  if (!buffer) {
    // A read error ends the reading; what was read before it is parsed.
    base::io::StringWriter all;
    (void)base::io::Copy(all, *reader);
    buffer = std::make_shared<const std::string>(all.Take());
  }
  const std::string& b = *buffer;
  if (b.size() < 40) FailText("not enough data");
  if (b.compare(0, 6, "bplist") != 0) FailText("incomprehensible magic");
  version = static_cast<uint8_t>(static_cast<uint8_t>(static_cast<uint8_t>(b[6]) - 0x30) * 10 +
                                 static_cast<uint8_t>(static_cast<uint8_t>(b[7]) - 0x30));
  if (version > 1) Fail("unexpected version %d", version);

  trailerOffset = b.size() - 32;
  trailer.SortVersion = byteAt(trailerOffset + 5);
  trailer.OffsetIntSize = byteAt(trailerOffset + 6);
  trailer.ObjectRefSize = byteAt(trailerOffset + 7);
  trailer.NumObjects = parseSizedInteger(trailerOffset + 8, 8).low;
  trailer.TopObject = parseSizedInteger(trailerOffset + 16, 8).low;
  trailer.OffsetTableOffset = parseSizedInteger(trailerOffset + 24, 8).low;

  validateDocumentTrailer();
}

base::Result<Node> bplistParser::parseDocument() {
  try {
    readDocument();
    const std::string& b = *buffer;
    objects.assign(trailer.NumObjects, nullptr);
    sizes_.assign(trailer.NumObjects, {});
    // A legitimate document holds fewer values than bytes; shared
    // collections may multiply that a little, not without end. Texts and
    // data are bounded by their bytes, as one long text named from many
    // places costs its length at every place a consumer copies it.
    maxExpanded_ = 8 * static_cast<uint64_t>(b.size()) + 1024;
    maxBytes_ = std::max({kMinExpansion, kExpansionPerByte * static_cast<uint64_t>(b.size()), allowedBytes_});
    containerStack.clear();
    return objectAtIndex(trailer.TopObject);
  } catch (parseFail& f) {
    return std::unexpected(base::MakeError<plistParseError>("binary", f.err));
  } catch (const std::bad_alloc&) {
    return std::unexpected(detail::outOfMemory("binary"));
  } catch (const std::length_error&) {
    return std::unexpected(detail::outOfMemory("binary"));
  }
}

void bplistParser::validateDocumentTrailer() {
  const bplistTrailer& t = trailer;
  if (t.OffsetTableOffset >= trailerOffset) {
    Fail("offset table beyond beginning of trailer (0x%x, trailer@0x%x)", t.OffsetTableOffset, trailerOffset);
  }
  if (t.OffsetTableOffset < 9) Fail("offset table begins inside header (0x%x)", t.OffsetTableOffset);
  u128 end = u128(t.OffsetTableOffset) + u128(t.OffsetIntSize) * u128(t.NumObjects);
  if (u128(trailerOffset) > end) FailText("garbage between offset table and trailer");
  if (u128(trailerOffset) < end) FailText("offset table isn't long enough to address every object");
  if (t.ObjectRefSize < 8 && u128(t.NumObjects) > (u128(1) << (8 * t.ObjectRefSize))) {
    Fail("more objects (%v) than object ref size (%v bytes) can support", t.NumObjects, t.ObjectRefSize);
  }
  if (t.OffsetIntSize < 8 && u128(t.OffsetTableOffset) >= (u128(1) << (8 * t.OffsetIntSize))) {
    FailText("offset size isn't big enough to address entire file");
  }
  if (t.TopObject >= t.NumObjects) Fail("top object #%d is out of range (only %d exist)", t.TopObject, t.NumObjects);
}

Node bplistParser::objectAtIndex(uint64_t index) {
  if (index >= trailer.NumObjects) Fail("invalid object#%d (max %d)", index, trailer.NumObjects);
  if (objects[index]) {
    last_ = sizes_[index];
    return objects[index];
  }
  offset off = parseOffsetAtOffset(trailer.OffsetTableOffset + index * trailer.OffsetIntSize);
  if (off >= trailer.OffsetTableOffset) {
    Fail("object#%d starts beyond beginning of object table (0x%x, table@0x%x)", index, off, trailer.OffsetTableOffset);
  }
  last_ = {1, 0};
  Node node = parseTagAtOffset(off);
  objects[index] = node;
  sizes_[index] = last_;
  return node;
}

offset bplistParser::parseOffsetAtOffset(offset off) { return parseSizedInteger(off, trailer.OffsetIntSize).low; }

bplistParser::Sized bplistParser::parseSizedInteger(offset off, int size) {
  if (size == 16) {
    if (u128(off) + 16 > buffer->size()) FailText("not enough data");
    const auto* p = reinterpret_cast<const uint8_t*>(buffer->data()) + off;
    uint64_t high = 0, low = 0;
    for (int i = 0; i < 8; ++i) high = (high << 8) | p[i];
    for (int i = 8; i < 16; ++i) low = (low << 8) | p[i];
    return {low, high, off + 16};
  }
  if (size < 0 || size > 8) FailText("illegal integer size");
  if (u128(off) + static_cast<unsigned>(size) > buffer->size()) FailText("not enough data");
  const auto* p = reinterpret_cast<const uint8_t*>(buffer->data()) + off;
  uint64_t low = 0;
  for (int i = 0; i < size; ++i) low = (low << 8) | p[i];
  uint64_t high = (size == 8 && (p[0] & 0x80)) ? ~uint64_t{0} : 0;
  return {low, high, off + static_cast<unsigned>(size)};
}

bplistParser::Sized bplistParser::parseIntegerAtOffset(offset off) {
  int nibble = byteAt(off) & 0x0F;
  // 2^nibble bytes; anything past 16 is refused by parseSizedInteger.
  return parseSizedInteger(off + 1, nibble <= 4 ? (1 << nibble) : 32);
}

std::pair<uint64_t, offset> bplistParser::countForTagAtOffset(offset off) {
  uint8_t nibble = byteAt(off) & 0x0F;
  if (nibble < 15) return {nibble, off + 1};
  Sized s = parseIntegerAtOffset(off + 1);
  return {s.low, s.next};
}

Node bplistParser::parseTagAtOffset(offset off) {
  uint8_t marker = byteAt(off);
  switch (marker >> 4) {
    case 0x0:
      if (marker == 0x08) return std::make_shared<cfBoolean>(false);
      if (marker == 0x09) return std::make_shared<cfBoolean>(true);
      break;
    case 0x1: {
      Sized s = parseIntegerAtOffset(off);
      return std::make_shared<cfNumber>(s.high == ~uint64_t{0}, s.low);
    }
    case 0x2:
      if (marker == 0x22) {
        Sized s = parseSizedInteger(off + 1, 4);
        return std::make_shared<cfReal>(false, static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(s.low))));
      }
      if (marker == 0x23) {
        Sized s = parseSizedInteger(off + 1, 8);
        return std::make_shared<cfReal>(true, std::bit_cast<double>(s.low));
      }
      FailText("illegal float size");
    case 0x3: {
      double d = std::bit_cast<double>(parseSizedInteger(off + 1, 8).low);
      double s = std::trunc(d + static_cast<double>(kReferenceDateEpoch));
      // A NaN has no instant; a date outside the years 0 to 9999 could not
      // be written in the other forms.
      if (!(s >= static_cast<double>(base::kFirstTextSecond) && s <= static_cast<double>(base::kLastTextSecond))) {
        auto unreadable = std::make_shared<cfDate>(base::Time());
        unreadable->unreadable = base::MakeError<plistParseError>(
            "binary", base::New(base::Sprintf("invalid date@0x%x (only years 0 to 9999 have a text form)", off)));
        return unreadable;
      }
      return std::make_shared<cfDate>(base::Time::FromUnix(static_cast<int64_t>(s), 0, base::UTC()));
    }
    case 0x4:
      return parseDataAtOffset(off);
    case 0x5:
      return parseASCIIStringAtOffset(off);
    case 0x6:
      return parseUTF16StringAtOffset(off);
    case 0x8: {
      Sized s = parseSizedInteger(off + 1, (marker & 0x0F) + 1);
      return std::make_shared<cfUID>(s.low);
    }
    case kArrayKind:
      return parseArrayAtOffset(off);
    case kDictionaryKind:
      return parseDictionaryAtOffset(off);
    default:
      break;
  }
  Fail("unexpected atom 0x%2.02x at offset 0x%x", marker, off);
}

Node bplistParser::parseDataAtOffset(offset off) {
  auto [n, start] = countForTagAtOffset(off);
  if (u128(start) + n > trailer.OffsetTableOffset) {
    Fail("data@0x%x too long (%v bytes, max is %v)", off, n, trailer.OffsetTableOffset - start);
  }
  last_.bytes = n;
  return std::make_shared<cfData>(std::string_view(buffer->data() + start, n), buffer);
}

Node bplistParser::parseASCIIStringAtOffset(offset off) {
  auto [n, start] = countForTagAtOffset(off);
  if (u128(start) + n > trailer.OffsetTableOffset) {
    Fail("ascii string@0x%x too long (%v bytes, max is %v)", off, n, trailer.OffsetTableOffset - start);
  }
  // zeroCopy8BitString: the text views the document's bytes as they are.
  last_.bytes = n;
  return std::make_shared<cfString>(std::string_view(buffer->data() + start, n), buffer);
}

Node bplistParser::parseUTF16StringAtOffset(offset off) {
  auto [n, start] = countForTagAtOffset(off);
  u128 bytes = u128(n) * 2;
  if (u128(start) + bytes > trailer.OffsetTableOffset) {
    FailText(base::Sprintf("utf16 string@0x%x too long (", off) + U128String(bytes) +
             base::Sprintf(" bytes, max is %v)", trailer.OffsetTableOffset - start));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(buffer->data()) + start;
  auto text = std::make_shared<cfString>(base::UTF16ToUTF8(p, n, false));
  last_.bytes = text->text().size();
  return text;
}

uint64_t bplistParser::parseObjectRefAtOffset(offset off) { return parseSizedInteger(off, trailer.ObjectRefSize).low; }

void bplistParser::checkObjectList(offset start, unsigned __int128 count) {
  if (u128(start) + u128(trailer.ObjectRefSize) * count > trailer.OffsetTableOffset) {
    FailText(base::Sprintf("list@0x%x length (", start) + U128String(count) +
             base::Sprintf(") puts its end beyond the offset table at 0x%x", trailer.OffsetTableOffset));
  }
  // References of no width bound no count: refuse any before making room.
  if (trailer.ObjectRefSize == 0 && count > 0) {
    FailText(base::Sprintf("list@0x%x length (", start) + U128String(count) +
             ") has no room for its object references (object ref size 0)");
  }
}

std::vector<Node> bplistParser::parseObjectListAtOffset(offset start, unsigned __int128 count) {
  checkObjectList(start, count);
  std::vector<Node> list;
  list.reserve(static_cast<size_t>(count));
  expansion expanded{1, 0};
  for (uint64_t i = 0; i < count; ++i) {
    list.push_back(objectAtIndex(parseObjectRefAtOffset(start + i * trailer.ObjectRefSize)));
    expanded.values += last_.values;
    expanded.bytes += last_.bytes;
    if (expanded.values > maxExpanded_) {
      FailTooLarge("list@0x%x expands to more than %v values through shared collections", start, maxExpanded_);
    }
    if (expanded.bytes > maxBytes_) {
      FailTooLarge("list@0x%x expands to more than %v bytes of text and data through shared values", start, maxBytes_);
    }
  }
  last_ = expanded;
  return list;
}

void bplistParser::pushNestedObject(offset off) {
  for (offset o : containerStack) {
    if (o == off) panicNestedObject(off);
  }
  if (containerStack.size() >= static_cast<size_t>(kMaxDepth)) {
    Fail("collection@0x%x nested too deeply (more than %d levels)", off, kMaxDepth);
  }
  containerStack.push_back(off);
}

void bplistParser::popNestedObject() { containerStack.pop_back(); }

void bplistParser::panicNestedObject(offset off) {
  std::string path;
  for (offset o : containerStack) path += base::Sprintf("0x%x > ", o);
  Fail("self-referential collection@0x%x (%s0x%x) cannot be deserialized", off, path, off);
}

Node bplistParser::parseArrayAtOffset(offset off) {
  pushNestedObject(off);
  auto [n, start] = countForTagAtOffset(off);
  auto arr = std::make_shared<cfArray>(parseObjectListAtOffset(start, n));
  popNestedObject();
  return arr;
}

Node bplistParser::parseDictionaryAtOffset(offset off) {
  pushNestedObject(off);
  auto [n, start] = countForTagAtOffset(off);
  std::vector<Node> list = parseObjectListAtOffset(start, u128(n) * 2);
  auto dict = std::make_shared<cfDictionary>();
  dict->keys.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    if (list[i]->kind() != cfValue::Kind::kString) {
      Fail("dictionary@0x%x contains non-string key at index %d", off, i);
    }
    // The key is the text object itself, shared with every other reference.
    dict->keys.emplace_back(std::static_pointer_cast<const cfString>(list[i]));
  }
  dict->values.assign(std::make_move_iterator(list.begin() + static_cast<ptrdiff_t>(n)),
                      std::make_move_iterator(list.end()));
  popNestedObject();
  return dict;
}

base::Result<uint64_t> bplistParser::countRecords(uint64_t limit) {
  try {
    readDocument();
    containerStack.clear();
    // Only collections counted above zero: each holds a record of its own
    // (a dictionary, or an item), so they are no more than the count.
    std::unordered_map<uint64_t, uint64_t> known;
    bool dict = false;
    return std::min(recordsAtIndex(trailer.TopObject, limit, known, dict), limit + 1);
  } catch (parseFail& f) {
    return std::unexpected(base::MakeError<plistParseError>("binary", f.err));
  } catch (const std::bad_alloc&) {
    return std::unexpected(detail::outOfMemory("binary"));
  }
}

uint64_t bplistParser::recordsAtIndex(uint64_t index, uint64_t limit, std::unordered_map<uint64_t, uint64_t>& known,
                                      bool& dict) {
  if (index >= trailer.NumObjects) Fail("invalid object#%d (max %d)", index, trailer.NumObjects);
  const offset off = parseOffsetAtOffset(trailer.OffsetTableOffset + index * trailer.OffsetIntSize);
  if (off >= trailer.OffsetTableOffset) {
    Fail("object#%d starts beyond beginning of object table (0x%x, table@0x%x)", index, off, trailer.OffsetTableOffset);
  }
  const uint8_t kind = byteAt(off) >> 4;
  dict = kind == kDictionaryKind;
  if (kind != kArrayKind && kind != kDictionaryKind) return 0;
  if (auto it = known.find(index); it != known.end()) return it->second;
  pushNestedObject(off);
  auto [n, start] = countForTagAtOffset(off);
  const u128 refs = dict ? u128(n) * 2 : u128(n);
  checkObjectList(start, refs);
  // A dictionary's values follow its keys.
  const uint64_t first = dict ? n : 0;
  uint64_t records = dict ? 1 : 0;
  for (uint64_t i = first; i < refs && records <= limit; ++i) {
    bool inner = false;
    const uint64_t in = recordsAtIndex(parseObjectRefAtOffset(start + i * trailer.ObjectRefSize), limit, known, inner);
    records = std::min(records + in + (dict || inner ? 0 : 1), limit + 1);
  }
  popNestedObject();
  if (records > 0) known.emplace(index, records);
  return records;
}

}  // namespace common::plist
