#include "common/apple/pkg/bom/bom.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/cpio/cpio.h"

namespace common::apple::pkg::bom {

using base::Error;

const Error ErrDuplicateFullPath = base::New("duplicate full path");
const Error ErrMaxFilesExceeded = base::New("maximum number of files exceeded");
const Error ErrMissingParent = base::New("missing parent");
const Error ErrMaxFileSizeExceeded = base::New("maximum file size exceeded");
const Error ErrMaxTreeNodeExceeded = base::New("maximum tree node size exceeded");

namespace {

constexpr uint32_t kHeaderSize = 154;
constexpr size_t kMaxTreeEntries = 65535;

// The last element of path: a trailing "/" is ignored, "." for nothing.
std::string lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

// The parent's full path: path less its name and then one trailing "/".
std::string_view parentPath(std::string_view path, std::string_view name) {
  if (path.ends_with(name)) path.remove_suffix(name.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

void put8(std::string& b, uint8_t v) { b += static_cast<char>(v); }
void put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v >> 8);
  b += static_cast<char>(v);
}
void put32(std::string& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>(v >> shift);
}

// The data region and its block table as blocks are made.
struct blocks {
  std::string data;
  std::vector<std::pair<uint32_t, uint32_t>> table{{0, 0}};  // offset in data, size

  uint32_t make(std::string_view bytes) {
    table.emplace_back(static_cast<uint32_t>(data.size()), static_cast<uint32_t>(bytes.size()));
    data += bytes;
    return static_cast<uint32_t>(table.size() - 1);
  }
};

std::string treeHeader(uint32_t root, uint32_t rootSize, uint32_t count) {
  std::string b = "tree";
  put32(b, 1);
  put32(b, root);
  put32(b, rootSize);
  put32(b, count);
  put8(b, 0);
  return b;
}

// A leaf node holding the pairs (path entry block, name record block).
std::string leafNode(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  std::string b;
  put16(b, 1);
  put16(b, static_cast<uint16_t>(entries.size()));
  put32(b, 0);
  put32(b, 0);
  for (auto [entry, name] : entries) {
    put32(b, entry);
    put32(b, name);
  }
  put32(b, 0);
  return b;
}

}  // namespace

Error Writer::AddDirectory(std::string_view path, base::FileMode mode, uint32_t uid, uint32_t gid, base::Time mtime) {
  pathsItem item;
  item.info.type = ItemType::kDirectory;
  item.path = std::string(path);
  return AddItem(std::move(item), mode | base::FileMode::kDir, uid, gid, mtime, 0);
}

Error Writer::AddFile(std::string_view path, base::FileMode mode, uint32_t uid, uint32_t gid, base::Time mtime,
                      int64_t size, uint32_t checksum, uint16_t architecture) {
  if (size < 0 || size >= int64_t{UINT32_MAX})
    return base::MakeError<OpError>("add file", std::string(path), ErrMaxFileSizeExceeded);
  pathsItem item;
  item.info.type = ItemType::kFile;
  item.info.architecture = architecture;
  item.info.size = static_cast<uint32_t>(size);
  item.path = std::string(path);
  return AddItem(std::move(item), mode, uid, gid, mtime, checksum);
}

Error Writer::AddItem(pathsItem item, base::FileMode mode, uint32_t uid, uint32_t gid, base::Time mtime,
                      uint32_t checksumOrDevice) {
  if (items_.contains(item.path)) return base::MakeError<OpError>("add item", item.path, ErrDuplicateFullPath);
  if (items_.size() >= UINT32_MAX) return base::MakeError<OpError>("add item", item.path, ErrMaxFilesExceeded);
  item.id = static_cast<uint32_t>(items_.size() + 1);
  item.name = lastElement(item.path);
  item.info.mode = static_cast<uint16_t>(cpio::FromFileMode(mode));
  item.info.user = uid;
  item.info.group = gid;
  if (!mtime.IsZero()) item.info.modTime = static_cast<uint32_t>(mtime.Unix());
  if (item.info.architecture == 0) item.info.architecture = 15;
  item.info.checksum = checksumOrDevice;
  if (!items_.empty()) {
    std::string_view parent = parentPath(item.path, item.name);
    auto it = items_.find(std::string(parent));
    if (it == items_.end()) return base::MakeError<OpError>("add item", std::string(parent), ErrMissingParent);
    item.parent = it->second.id;
  }
  std::string key = item.path;
  items_.emplace(std::move(key), std::move(item));
  return {};
}

int64_t Writer::Size() const {
  int64_t total = 0;
  for (const auto& [path, item] : items_) total += item.info.size;
  return total;
}

base::Result<int64_t> Writer::WriteTo(base::io::Writer& dst) const {
  if (items_.size() > kMaxTreeEntries) return std::unexpected(ErrMaxTreeNodeExceeded);
  blocks b;
  std::string info;
  put32(info, 1);
  put32(info, static_cast<uint32_t>(items_.size()));
  put32(info, 0);
  std::vector<std::pair<std::string_view, uint32_t>> named{{"BomInfo", b.make(info)}};

  std::vector<std::pair<uint32_t, uint32_t>> paths;
  paths.reserve(items_.size());
  for (const auto& [path, item] : items_) {
    const Attributes& a = item.info;
    std::string attrs;
    put8(attrs, static_cast<uint8_t>(a.type));
    put8(attrs, 1);
    put16(attrs, a.architecture);
    put16(attrs, a.mode);
    put32(attrs, a.user);
    put32(attrs, a.group);
    put32(attrs, a.modTime);
    put32(attrs, a.size);
    put8(attrs, 1);
    put32(attrs, a.checksum);
    put32(attrs, 0);  // link name length
    uint32_t attrsBlock = b.make(attrs);
    std::string entry;
    put32(entry, item.id);
    put32(entry, attrsBlock);
    uint32_t entryBlock = b.make(entry);
    std::string name;
    put32(name, item.parent);
    name += item.name;
    name += '\0';
    paths.emplace_back(entryBlock, b.make(name));
  }
  std::string leaf = leafNode(paths);
  uint32_t leafBlock = b.make(leaf);
  named.emplace_back("Paths", b.make(treeHeader(leafBlock, static_cast<uint32_t>(leaf.size()),
                                                static_cast<uint32_t>(items_.size()))));
  uint32_t empty = b.make(leafNode({}));
  std::string emptyTree = treeHeader(empty, 16, 0);
  named.emplace_back("HLIndex", b.make(emptyTree));
  named.emplace_back("Size64", b.make(emptyTree));
  std::string vindex;
  put32(vindex, 1);
  put32(vindex, b.make(emptyTree));
  put32(vindex, 0);
  put8(vindex, 0);
  named.emplace_back("VIndex", b.make(vindex));
  std::sort(named.begin(), named.end());

  std::string namedTable;
  put32(namedTable, static_cast<uint32_t>(named.size()));
  for (auto [name, block] : named) {
    put32(namedTable, block);
    put8(namedTable, static_cast<uint8_t>(name.size()));
    namedTable += name;
  }
  uint32_t tableSize = static_cast<uint32_t>(4 + 8 * b.table.size() + 4);
  uint32_t dataStart = kHeaderSize + tableSize + static_cast<uint32_t>(namedTable.size());
  std::string head = "BOMStore";
  put32(head, 1);
  put32(head, static_cast<uint32_t>(b.table.size()));
  put32(head, kHeaderSize);
  put32(head, tableSize);
  put32(head, kHeaderSize + tableSize);
  put32(head, static_cast<uint32_t>(namedTable.size()));
  head.resize(kHeaderSize, '\0');
  put32(head, static_cast<uint32_t>(b.table.size()));
  for (auto [offset, size] : b.table) {
    put32(head, dataStart + offset);
    put32(head, size);
  }
  put32(head, 0);  // no free blocks

  int64_t written = 0;
  for (std::string_view part : {std::string_view(head), std::string_view(namedTable), std::string_view(b.data)}) {
    base::io::IOResult w = dst.Write(part);
    written += static_cast<int64_t>(w.n);
    if (w.err) return std::unexpected(w.err);
  }
  return written;
}

base::Result<std::string> Writer::Bytes() const {
  base::io::StringWriter out;
  QK_TRY(WriteTo(out));
  return out.Take();
}

namespace {

// The table of the CRC-32 with polynomial 0x04C11DB7, most significant bit
// first.
constexpr std::array<uint32_t, 256> kTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    t[i] = c;
  }
  return t;
}();

inline uint32_t step(uint32_t crc, uint8_t byte) { return (crc << 8) ^ kTable[(crc >> 24) ^ byte]; }

}  // namespace

base::io::IOResult CRC::Write(std::string_view p) {
  uint32_t crc = crc_;
  for (unsigned char c : p) crc = step(crc, c);
  crc_ = crc;
  totalBytes_ += static_cast<uint32_t>(p.size());
  return {p.size(), {}};
}

uint32_t CRC::Sum32() const {
  uint32_t crc = crc_;
  for (uint32_t n = totalBytes_; n != 0; n >>= 8) crc = step(crc, static_cast<uint8_t>(n));
  return ~crc;
}

std::string CRC::Sum(std::string in) const {
  put32(in, Sum32());
  return in;
}

}  // namespace common::apple::pkg::bom
