/*
 * Streams a cpio archive as a chain of entries: a header of octal text, the name with its NUL,
 * then the body. WriteHeader opens an entry and sets remaining_ to the bytes it owes, Write counts
 * them down, and finishEntry refuses to move on until none are left. Directories, links and the
 * trailer all go through WriteHeader, so they share its checks and its inode count. dst_ doubles
 * as the closed flag.
 */
#include "common/cpio/cpio.h"

#include <array>
#include <string>

namespace common::cpio {

using base::Error;
using base::FileMode;

const Error ErrValueTooLarge = base::New("cpio: value too large");
const Error ErrWriteTooLong = base::New("cpio: write too long");
const Error ErrWriteAfterClose = base::New("cpio: write after close");
const Error ErrInvalidArgument = base::New("invalid argument");

uint32_t FromFileMode(FileMode mode) {
  uint32_t out = mode.Bits() & FileMode::kPerm;
  // Any type bit turns off the regular-file default, so a mode whose type has no branch below,
  // such as kIrregular, gets no type code: 0644 stays 0644.
  if ((mode.Bits() & FileMode::kType) == 0) out |= 0100000;
  // One chain, so that the codes of two types are never merged.
  if (mode.Has(FileMode::kDir)) out |= 0040000;
  else if (mode.Has(FileMode::kSymlink)) out |= 0120000;
  else if (mode.Has(FileMode::kDevice)) out |= mode.Has(FileMode::kCharDevice) ? 0020000 : 0060000;
  else if (mode.Has(FileMode::kNamedPipe)) out |= 0010000;
  else if (mode.Has(FileMode::kSocket)) out |= 0140000;
  if (mode.Has(FileMode::kSetuid)) out |= 04000;
  if (mode.Has(FileMode::kSetgid)) out |= 02000;
  if (mode.Has(FileMode::kSticky)) out |= 01000;
  return out;
}

Error Writer::finishEntry() {
  // body_open_ stays set here, so the caller can write the owed bytes and try again.
  if (body_open_ && remaining_ > 0) return base::io::ErrShortWrite;
  body_open_ = false;
  return {};
}

// Digits come out lowest first and are then reversed: 80 yields 0, 2, 1 and fills six places as
// 000120. The do loop gives zero its one digit, and the array has room for the 22 digits a 64-bit
// value can need.
Error Writer::writeOctal(uint64_t value, size_t width) {
  std::array<char, 24> digits;
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  } while (value != 0);
  if (n > width) return ErrValueTooLarge;
  std::string field(width - n, '0');
  while (n > 0) field += digits[--n];
  base::io::IOResult w = dst_->Write(field);
  if (w.err) return w.err;
  return {};
}

Error Writer::WriteHeader(std::string_view name, FileMode mode, uint32_t uid, uint32_t gid, base::Time mtime,
                          int64_t size) {
  if (dst_ == nullptr) return ErrWriteAfterClose;
  QK_RETURN_IF_ERROR(finishEntry());
  int64_t secs = mtime.IsZero() ? 0 : mtime.Unix();
  uint32_t posix = FromFileMode(mode);
  ++count_;
  if (base::io::IOResult w = dst_->Write("070707"); w.err) return w.err;
  // A negative time or size is too large for the field as any number is.
  constexpr uint64_t kNegative = UINT64_MAX;
  // The order is the format's. UINT64_MAX has 22 octal digits, so it cannot pass for 11. The name
  // size counts the NUL added below.
  const std::pair<uint64_t, size_t> fields[] = {
      {0, 6},                                                       // device
      {count_, 6},                                                  // inode
      {posix, 6},                                                   // mode
      {uid, 6},                                                     // user
      {gid, 6},                                                     // group
      {0, 6},                                                       // links
      {0, 6},                                                       // special device
      {secs < 0 ? kNegative : static_cast<uint64_t>(secs), 11},     // modification time
      {name.size() + 1, 6},                                         // name size
      {size < 0 ? kNegative : static_cast<uint64_t>(size), 11},     // file size
  };
  for (auto [value, width] : fields) QK_RETURN_IF_ERROR(writeOctal(value, width));
  std::string named(name);
  named += '\0';
  if (base::io::IOResult w = dst_->Write(named); w.err) return w.err;
  // Set only once the whole header is out; after a failed one, Write gives ErrInvalidArgument.
  body_open_ = true;
  remaining_ = static_cast<uint64_t>(size);
  return {};
}

base::io::IOResult Writer::Write(std::string_view p) {
  if (dst_ == nullptr) return {0, ErrWriteAfterClose};
  if (!body_open_) return {0, ErrInvalidArgument};
  if (p.size() > remaining_) return {0, ErrWriteTooLong};
  base::io::IOResult w = dst_->Write(p);
  // Only what the destination took is paid off, so after a partial write the rest is still owed.
  remaining_ -= w.n;
  return w;
}

Error Writer::WriteDirectory(std::string_view name, FileMode mode, uint32_t uid, uint32_t gid, base::Time mtime) {
  return WriteHeader(name, mode.Perm() | FileMode::kDir, uid, gid, mtime, 0);
}

Error Writer::WriteSymlink(std::string_view name, std::string_view target, FileMode mode, uint32_t uid, uint32_t gid,
                           base::Time mtime) {
  QK_RETURN_IF_ERROR(WriteHeader(name, mode.Perm() | FileMode::kSymlink, uid, gid, mtime,
                                 static_cast<int64_t>(target.size())));
  base::io::IOResult w = Write(target);
  return w.err;
}

Error Writer::Close() {
  if (dst_ == nullptr) return ErrWriteAfterClose;
  QK_RETURN_IF_ERROR(finishEntry());
  QK_RETURN_IF_ERROR(WriteHeader("TRAILER!!!", 0, 0, 0, {}, 0));
  // Cleared only after the trailer is out, so a Close refused for owed bytes can be repeated once
  // they are written.
  dst_ = nullptr;
  body_open_ = false;
  return {};
}

}  // namespace common::cpio
