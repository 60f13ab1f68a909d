// Bills of materials: the block-structured file (signature "BOMStore") that
// lists every path of an installer package's payload with its type, mode,
// owner, time, size and checksum.
//
//   common::apple::pkg::bom::Writer b;
//   QK_RETURN_IF_ERROR(b.AddDirectory(".", 0755, 0, 80, {}));
//   QK_RETURN_IF_ERROR(b.AddFile("./a", 0644, 0, 80, mtime, 5, crc, 15));
//   std::string file = QK_TRY(b.Bytes());
//
// The first item added is the root; every later item's parent directory
// must have been added before it. The paths tree is one leaf node, so at
// most 65535 items fit. Everything is built in memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/filemode.h"
#include "base/io/io.h"
#include "base/time.h"

namespace common::apple::pkg::bom {

extern const base::Error ErrDuplicateFullPath;     // "duplicate full path"
extern const base::Error ErrMaxFilesExceeded;      // "maximum number of files exceeded"
extern const base::Error ErrMissingParent;         // "missing parent"
extern const base::Error ErrMaxFileSizeExceeded;   // "maximum file size exceeded"
extern const base::Error ErrMaxTreeNodeExceeded;   // "maximum tree node size exceeded"

// A refused add: "add item ./a: missing parent".
struct OpError : base::ErrorImpl {
  OpError(std::string op, std::string path, base::Error err) : op(std::move(op)), path(std::move(path)), err(err) {}
  std::string Message() const override { return op + " " + path + ": " + err.Message(); }
  base::Error Unwrap() const override { return err; }
  std::string op, path;
  base::Error err;
};

enum class ItemType : uint8_t { kFile = 1, kDirectory = 2, kLink = 3, kDevice = 4 };

// The 31 bytes stored for each path.
struct Attributes {
  ItemType type = ItemType::kFile;
  uint16_t architecture = 0;
  uint16_t mode = 0;
  uint32_t user = 0, group = 0;
  uint32_t modTime = 0;
  uint32_t size = 0;
  uint32_t checksum = 0;  // the file's cksum value, a device's number
};

struct pathsItem {
  uint32_t id = 0;
  std::string name;
  uint32_t parent = 0;
  Attributes info;
  std::string path;
};

class Writer {
 public:
  // A directory (the directory flag is added to mode).
  base::Error AddDirectory(std::string_view path, base::FileMode mode, uint32_t uid, uint32_t gid, base::Time mtime);
  // A file of size bytes (at most 4294967294) whose content has checksum;
  // architecture 0 is stored as 15.
  base::Error AddFile(std::string_view path, base::FileMode mode, uint32_t uid, uint32_t gid, base::Time mtime,
                      int64_t size, uint32_t checksum, uint16_t architecture);
  // What both adders share: item's type, path, size and architecture come
  // from the caller, the rest is filled here.
  base::Error AddItem(pathsItem item, base::FileMode mode, uint32_t uid, uint32_t gid, base::Time mtime,
                      uint32_t checksumOrDevice);

  size_t Count() const { return items_.size(); }
  // The items' sizes added up.
  int64_t Size() const;

  base::Result<int64_t> WriteTo(base::io::Writer& dst) const;
  base::Result<std::string> Bytes() const;

 private:
  std::map<std::string, pathsItem> items_;  // by full path, in byte order
};

// The checksum of the POSIX cksum command, fed in pieces.
class CRC final : public base::io::Writer {
 public:
  base::io::IOResult Write(std::string_view p) override;
  uint32_t Sum32() const;
  // in followed by Sum32, big-endian.
  std::string Sum(std::string in) const;
  void Reset() { *this = CRC(); }
  static constexpr int Size() { return 4; }
  static constexpr int BlockSize() { return 1; }

 private:
  uint32_t crc_ = 0;
  uint32_t totalBytes_ = 0;  // wraps at 32 bits: the files summed are smaller
};

inline CRC NewCRC() { return CRC(); }

}  // namespace common::apple::pkg::bom
