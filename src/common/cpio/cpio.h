// Writing cpio archives in the portable ASCII form of POSIX (magic
// "070707"), the form of an installer package's payload and scripts.
//
//   common::cpio::Writer w(sink);
//   QK_RETURN_IF_ERROR(w.WriteDirectory(".", 0755, 0, 80, {}));
//   QK_RETURN_IF_ERROR(w.WriteHeader("./a", 0644, 0, 80, mtime, 5));
//   (void)w.Write("hello");
//   QK_RETURN_IF_ERROR(w.Close());   // the trailer; sink stays open
//
// The writer streams: it never seeks, and holds only what the open entry
// still owes. Every entry's link count is 0 and its inode the entry's
// number from 1 (the trailer takes the next); nothing pads anything.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/filemode.h"
#include "base/io/io.h"
#include "base/time.h"

namespace common::cpio {

// "cpio: value too large": a header number does not fit its field.
extern const base::Error ErrValueTooLarge;
// "cpio: write too long": a body write beyond the declared size.
extern const base::Error ErrWriteTooLong;
// "cpio: write after close".
extern const base::Error ErrWriteAfterClose;
// "invalid argument": a body write before any header.
extern const base::Error ErrInvalidArgument;

// The POSIX mode (type bits, special bits and permissions) of mode.
uint32_t FromFileMode(base::FileMode mode);

class Writer final : public base::io::Writer {
 public:
  explicit Writer(base::io::Writer& dst) : dst_(&dst) {}

  // Starts an entry whose body is size bytes. An open entry that is owed
  // bytes fails it with base::io::ErrShortWrite and stays open. A zero
  // time is written as 0 (1970-01-01).
  base::Error WriteHeader(std::string_view name, base::FileMode mode, uint32_t uid, uint32_t gid, base::Time mtime,
                          int64_t size);
  // Bytes of the open entry's body.
  base::io::IOResult Write(std::string_view p) override;
  // A directory entry: the permission bits only (no special bits).
  base::Error WriteDirectory(std::string_view name, base::FileMode mode, uint32_t uid, uint32_t gid,
                             base::Time mtime);
  // A symbolic link to target: the permission bits only; the body is the
  // target's bytes.
  base::Error WriteSymlink(std::string_view name, std::string_view target, base::FileMode mode, uint32_t uid,
                           uint32_t gid, base::Time mtime);
  // Finishes the open entry and writes the trailer; the destination is
  // never closed. Everything after it fails with ErrWriteAfterClose.
  base::Error Close();

 private:
  base::Error finishEntry();
  base::Error writeOctal(uint64_t value, size_t width);

  base::io::Writer* dst_;  // nullptr once closed
  uint32_t count_ = 0;
  bool body_open_ = false;
  uint64_t remaining_ = 0;
};

inline std::unique_ptr<Writer> NewWriter(base::io::Writer& dst) { return std::make_unique<Writer>(dst); }

}  // namespace common::cpio
