// A file's mode independent of the platform: the nine permission bits plus
// flags for the file's type and its special bits, each in a bit of its own
// above the permissions (the layout Go's io/fs uses). Writers of archive
// formats turn it into the POSIX form they store.
#pragma once

#include <cstdint>

namespace base {

class FileMode {
 public:
  static constexpr uint32_t kDir = 1u << 31;
  static constexpr uint32_t kSymlink = 1u << 27;
  static constexpr uint32_t kDevice = 1u << 26;
  static constexpr uint32_t kNamedPipe = 1u << 25;
  static constexpr uint32_t kSocket = 1u << 24;
  static constexpr uint32_t kSetuid = 1u << 23;
  static constexpr uint32_t kSetgid = 1u << 22;
  static constexpr uint32_t kCharDevice = 1u << 21;  // with kDevice
  static constexpr uint32_t kSticky = 1u << 20;
  static constexpr uint32_t kIrregular = 1u << 19;
  // rwx for owner, group and others.
  static constexpr uint32_t kPerm = 0777;
  static constexpr uint32_t kType = kDir | kSymlink | kNamedPipe | kSocket | kDevice | kCharDevice | kIrregular;

  constexpr FileMode() = default;
  constexpr FileMode(uint32_t bits) : bits_(bits) {}  // NOLINT: modes are written as numbers (0644 | kDir)

  constexpr uint32_t Bits() const { return bits_; }
  constexpr FileMode Perm() const { return bits_ & kPerm; }
  constexpr FileMode Type() const { return bits_ & kType; }
  constexpr bool IsDir() const { return (bits_ & kDir) != 0; }
  constexpr bool IsRegular() const { return (bits_ & kType) == 0; }
  constexpr bool Has(uint32_t flags) const { return (bits_ & flags) == flags; }

  friend constexpr FileMode operator|(FileMode a, FileMode b) { return a.bits_ | b.bits_; }
  friend constexpr FileMode operator&(FileMode a, FileMode b) { return a.bits_ & b.bits_; }
  friend constexpr bool operator==(FileMode a, FileMode b) = default;

 private:
  uint32_t bits_ = 0;
};

}  // namespace base
