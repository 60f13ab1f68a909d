// A region for the many small records of one large tree: while a
// RegionScope lives on a thread, MakeShared makes records there in a few
// large blocks, each next to the one made before it, instead of one heap
// call per record (and one more to free it). A tree that is written and
// freed in the order it was made then walks its blocks in turn. The blocks
// go back to the heap with the last record made in them, on whichever
// thread drops it; a record kept longer keeps its block.
//
//   {
//     base::RegionScope region;
//     auto row = base::MakeShared<Row>();  // in the region
//   }
//   auto other = base::MakeShared<Row>();  // std::make_shared
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace base {

class Region {
 public:
  Region() = default;
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  // Room for size bytes at the alignment (a power of two); a record larger
  // than a block gets a block of its own.
  void* Allocate(size_t size, size_t align) {
    size_t skip = (align - reinterpret_cast<uintptr_t>(at_) % align) % align;
    if (!at_ || skip + size > left_) {
      const size_t bytes = std::max(size + align, kBlock);
      // Left uninitialised: every record is made over its room.
      blocks_.emplace_back(new std::byte[bytes]);
      at_ = blocks_.back().get();
      left_ = bytes;
      skip = (align - reinterpret_cast<uintptr_t>(at_) % align) % align;
    }
    void* p = at_ + skip;
    at_ += skip + size;
    left_ -= skip + size;
    return p;
  }

 private:
  // Below the heap's threshold for a mapping of its own, so that the blocks
  // come from the heap (and go back to it) rather than as new pages each
  // time.
  static constexpr size_t kBlock = 60 << 10;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* at_ = nullptr;
  size_t left_ = 0;
};

// Holds its region: a record's control block keeps a copy, so the region
// lives as long as the last record made in it. Freeing a record returns
// nothing; its room goes with its block.
template <class T>
class RegionAllocator {
 public:
  using value_type = T;
  explicit RegionAllocator(std::shared_ptr<Region> region) : region_(std::move(region)) {}
  template <class U>
  RegionAllocator(const RegionAllocator<U>& other) : region_(other.region()) {}

  T* allocate(size_t n) { return static_cast<T*>(region_->Allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T*, size_t) noexcept {}

  const std::shared_ptr<Region>& region() const { return region_; }
  template <class U>
  bool operator==(const RegionAllocator<U>& other) const {
    return region_ == other.region();
  }

 private:
  std::shared_ptr<Region> region_;
};

// Within its lifetime MakeShared makes records in a region of its own on
// this thread (the scope before it comes back at its end).
class RegionScope {
 public:
  RegionScope() : outer_(std::exchange(Current(), std::make_shared<Region>())) {}
  ~RegionScope() { Current() = std::move(outer_); }
  RegionScope(const RegionScope&) = delete;
  RegionScope& operator=(const RegionScope&) = delete;

  static std::shared_ptr<Region>& Current() {
    thread_local std::shared_ptr<Region> current;
    return current;
  }

 private:
  std::shared_ptr<Region> outer_;
};

// A new value-initialised T, in the thread's region when a scope is open.
template <class T>
std::shared_ptr<T> MakeShared() {
  if (const std::shared_ptr<Region>& region = RegionScope::Current()) {
    return std::allocate_shared<T>(RegionAllocator<T>(region));
  }
  return std::make_shared<T>();
}

}  // namespace base
