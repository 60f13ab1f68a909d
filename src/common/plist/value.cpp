/*
 * Gives property-list values their lookup keys, keeps dictionaries ordered, converts between UIDs
 * and their dictionary form, and builds error messages. Scalars, strings and data key by content,
 * while dictionaries and arrays key by address. A dictionary is two parallel lists, so code that
 * reorders one must reorder the other in step. Out-of-memory errors are built ahead of use, and a
 * failed write leaves the encoder as an exception.
 */
#include "common/plist/value.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <numeric>
#include <ostream>

namespace common::plist {

size_t hashKey::longHash(uint64_t seed) const {
  if (type == Type::kString) return std::hash<std::string_view>{}(bytes) ^ seed;
  return mix(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())) ^ seed);
}

// Two dictionaries with equal contents still get different keys. The key means something only
// while this object is alive, since a later object may reuse the address.
hashKey cfDictionary::hash() const {
  return {hashKey::Type::kIdentity, reinterpret_cast<uintptr_t>(this), 0, nullptr, {}};
}

hashKey cfArray::hash() const {
  return {hashKey::Type::kIdentity, reinterpret_cast<uintptr_t>(this), 0, nullptr, {}};
}

hashKey cfString::hash() const { return {hashKey::Type::kString, 0, 0, nullptr, text_}; }

// Signedness is part of the key type, so a signed 5 and an unsigned 5 carry different types with
// the same value.
hashKey cfNumber::hash() const {
  return {signed_ ? hashKey::Type::kSigned : hashKey::Type::kUnsigned, value, 0, nullptr, {}};
}

// Reals key by bit pattern: -0 and +0 are two keys, and a NaN finds only a NaN
// of the same bits, so a looked-up object always holds the child's own value.
hashKey cfReal::hash() const {
  if (wide) return {hashKey::Type::kDouble, std::bit_cast<uint64_t>(value), 0, nullptr, {}};
  // Narrowing comes before the bit cast, so the key holds the 32 bits of the float: 1.0 gives
  // 0x3F800000 here but 0x3FF0000000000000 when wide.
  return {hashKey::Type::kSingle, std::bit_cast<uint32_t>(static_cast<float>(value)), 0, nullptr, {}};
}

hashKey cfBoolean::hash() const { return {hashKey::Type::kBoolean, value ? 1u : 0u, 0, nullptr, {}}; }

hashKey cfUID::hash() const { return {hashKey::Type::kUID, value, 0, nullptr, {}}; }

// The location takes part in the key, so one instant expressed in two different locations gives
// two keys.
hashKey cfDate::hash() const {
  return {hashKey::Type::kDate, static_cast<uint64_t>(value.Unix()), value.Nanosecond(), value.Location().impl(), {}};
}

hashKey cfData::hash() const { return {hashKey::Type::kData, 0, 0, nullptr, bytes_}; }

std::ostream& operator<<(std::ostream& os, const cfKey& key) { return os << key.text(); }

std::shared_ptr<cfDictionary> cfUID::toDict() const {
  auto d = std::make_shared<cfDictionary>();
  d->Add("CF$UID", cfNumber::Unsigned(value));
  return d;
}

void cfDictionary::Swap(size_t i, size_t j) {
  std::swap(keys[i], keys[j]);
  std::swap(values[i], values[j]);
}

void cfDictionary::sort() {
  size_t n = Len();
  if (n < 2) return;
  bool sorted = true;
  // Only a strictly descending neighbour pair counts as unsorted, so equal keys do not force a
  // sort.
  for (size_t i = 1; i < n && sorted; ++i) sorted = !Less(i, i - 1);
  if (sorted) return;
  // Sort a permutation, then apply it to both lists.
  std::vector<uint32_t> perm(n);
  std::iota(perm.begin(), perm.end(), 0);
  // The comparator reads keys, so nothing may be moved out until the sort ends. Keys b, c, a give
  // the permutation 2, 0, 1.
  std::sort(perm.begin(), perm.end(), [this](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  std::vector<cfKey> k;
  std::vector<Node> v;
  k.reserve(n);
  v.reserve(n);
  for (uint32_t i : perm) {
    k.push_back(std::move(keys[i]));
    v.push_back(std::move(values[i]));
  }
  keys = std::move(k);
  values = std::move(v);
}

namespace {

// An unsigned decimal number of at most 64 bits: digits only, not empty.
bool ParseUIDText(std::string_view s, uint64_t* out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161, a next digit of 5
    // gives exactly UINT64_MAX and passes, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

}  // namespace

// Reverses toDict: a dictionary whose sole entry is CF$UID with a number becomes a UID. Decimal
// text such as "7" is accepted only when lax is set; anything else returns the same dictionary
// unchanged.
Node cfDictionary::maybeUID(std::shared_ptr<cfDictionary> dict, bool lax) {
  if (dict->keys.size() != 1 || dict->values.size() != 1 || dict->keys[0] != "CF$UID" || !dict->values[0]) {
    return dict;
  }
  const cfValue& v = *dict->values[0];
  if (v.kind() == Kind::kNumber) return std::make_shared<cfUID>(static_cast<const cfNumber&>(v).value);
  uint64_t n = 0;
  if (lax && v.kind() == Kind::kString && ParseUIDText(static_cast<const cfString&>(v).text(), &n)) {
    return std::make_shared<cfUID>(n);
  }
  return dict;
}

std::string invalidPlistError::Message() const {
  std::string m = "plist: invalid " + format + " property list";
  if (err) m += ": " + err.Message();
  return m;
}

std::string plistParseError::Message() const {
  std::string m = "plist: error parsing " + format + " property list";
  if (err) m += ": " + err.Message();
  return m;
}

namespace detail {
namespace {

const base::Error kBinaryOutOfMemory = base::MakeError<plistParseError>("binary", base::New("out of memory"));
const base::Error kXMLOutOfMemory = base::MakeError<plistParseError>("XML", base::New("out of memory"));
const base::Error kTextOutOfMemory = base::MakeError<plistParseError>("text", base::New("out of memory"));
const base::Error kWriteOutOfMemory = base::New("plist: out of memory writing a property list");
const base::Error kEncodeOutOfMemory = base::New("plist: out of memory encoding a value");
const base::Error kDecodeOutOfMemory = base::New("plist: out of memory decoding a document");

}  // namespace

// Returns a reference to an error that already exists, so reporting exhausted memory need not
// build one. Any name not matched here gets the writing error.
const base::Error& outOfMemory(std::string_view which) {
  if (which == "binary") return kBinaryOutOfMemory;
  if (which == "XML") return kXMLOutOfMemory;
  if (which == "text") return kTextOutOfMemory;
  if (which == "encode") return kEncodeOutOfMemory;
  if (which == "decode") return kDecodeOutOfMemory;
  return kWriteOutOfMemory;
}

}  // namespace detail

base::io::IOResult mustWriter::Write(std::string_view p) {
  base::io::IOResult r = dest_.Write(p);
  // Throwing spares callers a check after each write; whoever starts the encoding has to catch
  // encodeAbort to recover the error.
  if (r.err) throw encodeAbort{r.err};
  return r;
}

}  // namespace common::plist
