// A list kept in chunks that copies share: a copy costs one pointer per
// chunk, and a change copies the one chunk it touches when another copy
// still holds it. Inserting or erasing moves the elements of one chunk and
// the chunks' ends, not every later element. Reflects as a list
// (base::reflect): codecs read and write it as they do a std::vector of the
// same elements.
//
// A copy handed to another thread may be read there while this one changes:
// a chunk is changed in place only when no other copy holds it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace events::store {

template <class T, size_t Chunk = 256>
class Chunked {
  static_assert(Chunk > 0);

 public:
  using value_type = T;
  using reflect_list = void;

  Chunked() = default;
  // The elements of all in order, in chunks of Chunk.
  explicit Chunked(std::vector<T> all) {
    for (size_t at = 0; at < all.size(); at += Chunk) {
      const size_t end = std::min(all.size(), at + Chunk);
      chunks_.push_back(std::make_shared<std::vector<T>>(std::make_move_iterator(all.begin() + at),
                                                         std::make_move_iterator(all.begin() + end)));
      ends_.push_back(end);
    }
  }

  size_t size() const { return ends_.empty() ? 0 : ends_.back(); }
  bool empty() const { return size() == 0; }
  const T& operator[](size_t i) const {
    auto [c, j] = locate(i);
    return (*chunks_[c])[j];
  }

  // The first position whose element is not less than key, as
  // std::lower_bound gives it on a sorted list (less(element, key)).
  template <class K, class Less>
  size_t LowerBound(const K& key, Less less) const {
    auto c = std::partition_point(chunks_.begin(), chunks_.end(),
                                  [&](const auto& chunk) { return less(chunk->back(), key); });
    if (c == chunks_.end()) return size();
    const std::vector<T>& v = **c;
    const size_t chunk = static_cast<size_t>(c - chunks_.begin());
    return start(chunk) + static_cast<size_t>(std::lower_bound(v.begin(), v.end(), key, less) - v.begin());
  }

  void Set(size_t i, T value) {
    auto [c, j] = locate(i);
    own(c)[j] = std::move(value);
  }
  // Inserts before position i (i == size() appends).
  void Insert(size_t i, T value) {
    if (chunks_.empty()) {
      chunks_.push_back(std::make_shared<std::vector<T>>());
      ends_.push_back(0);
    }
    size_t c = chunks_.size() - 1;
    size_t j = chunks_[c]->size();
    if (i < size()) std::tie(c, j) = locate(i);
    std::vector<T>& v = own(c);
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(j), std::move(value));
    for (size_t k = c; k < ends_.size(); ++k) ++ends_[k];
    if (v.size() >= 2 * Chunk) split(c);
  }
  void Erase(size_t i) {
    auto [c, j] = locate(i);
    std::vector<T>& v = own(c);
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(j));
    for (size_t k = c; k < ends_.size(); ++k) --ends_[k];
    if (v.empty()) {
      chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
      ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(c));
    }
  }
  // As std::vector's (new elements are value-initialised). Every chunk is
  // this copy's own afterwards, so that reflection may write its elements.
  void resize(size_t n) {
    while (size() > n) {
      const size_t c = chunks_.size() - 1;
      const size_t drop = std::min(size() - n, chunks_[c]->size());
      std::vector<T>& v = own(c);
      v.resize(v.size() - drop);
      ends_[c] -= drop;
      if (v.empty()) {
        chunks_.pop_back();
        ends_.pop_back();
      }
    }
    for (size_t c = 0; c < chunks_.size(); ++c) own(c);
    if (size() == n) return;
    if (chunks_.empty() || chunks_.back()->size() >= Chunk) {
      chunks_.push_back(std::make_shared<std::vector<T>>());
      ends_.push_back(size());
    }
    std::vector<T>& last = *chunks_.back();
    last.resize(last.size() + (n - size()));
    ends_.back() = n;
  }

 private:
  size_t start(size_t c) const { return c == 0 ? 0 : ends_[c - 1]; }
  // The chunk holding position i, and i's place in it.
  std::pair<size_t, size_t> locate(size_t i) const {
    const size_t c = static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), i) - ends_.begin());
    return {c, i - start(c)};
  }
  // Chunk c, copied first when another copy holds it too.
  std::vector<T>& own(size_t c) {
    std::shared_ptr<std::vector<T>>& chunk = chunks_[c];
    if (chunk.use_count() > 1) {
      chunk = std::make_shared<std::vector<T>>(*chunk);
    } else {
      // The last other holder let go on its own thread: what it read there
      // comes before what this changes.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *chunk;
  }
  // Splits chunk c (this copy's own) in two halves.
  void split(size_t c) {
    std::vector<T>& v = *chunks_[c];
    const size_t half = v.size() / 2;
    auto tail = std::make_shared<std::vector<T>>(std::make_move_iterator(v.begin() + static_cast<std::ptrdiff_t>(half)),
                                                 std::make_move_iterator(v.end()));
    v.resize(half);
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(tail));
    ends_.insert(ends_.begin() + static_cast<std::ptrdiff_t>(c), start(c) + half);
  }

  std::vector<std::shared_ptr<std::vector<T>>> chunks_;
  // The position after each chunk's last element.
  std::vector<size_t> ends_;
};

}  // namespace events::store
