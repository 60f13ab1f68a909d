// The budget of request bodies over every connection.
#include <malloc.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>

#include "network/http/server_internal.h"

namespace network::http {

namespace {

// A peak of this much makes the bodies' memory go back to the system once
// most of it was given back.
constexpr int64_t kTrimAfter = 8 << 20;

}  // namespace

const base::Error ErrBodyBudget = base::New("http: request bodies over the server's budget");

void ReturnMemory() {
  // At most once a second: a trim walks the whole heap.
  static std::atomic<int64_t> last{0};
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t before = last.load();
  if (now - before < 1000 || !last.compare_exchange_strong(before, now)) return;
  malloc_trim(0);
}

BodyBudget::BodyBudget(int64_t limit) : limit_(limit) {
  // Buffers of a mebibyte and more (bodies, answers) are mapped and
  // unmapped on their own: the allocator's own threshold otherwise rises to
  // the largest buffer freed, after which buffers of that size stay in the
  // heap, and a burst of large uploads kept its gigabytes.
  static std::once_flag fixed;
  std::call_once(fixed, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
}

bool BodyBudget::Take(int64_t n) {
  if (n <= 0) return true;
  std::lock_guard lock(mu_);
  if (limit_ > 0 && used_ + n > limit_) return false;
  used_ += n;
  peak_ = std::max(peak_, used_);
  return true;
}

void BodyBudget::Give(int64_t n) {
  if (n <= 0) return;
  bool trim = false;
  {
    std::lock_guard lock(mu_);
    used_ -= std::min(used_, n);
    if (peak_ >= kTrimAfter && used_ <= peak_ / 4) {
      peak_ = used_;
      trim = true;
    }
  }
  // What the bodies' decoding left in the heap's free lists goes back too.
  if (trim) ReturnMemory();
}

int64_t BodyBudget::InUse() {
  std::lock_guard lock(mu_);
  return used_;
}

std::optional<int64_t> BodyBudget::Declared(const base::http::Header& header, int64_t max_body) {
  const std::string length = header.Get("Content-Length");
  if (length.empty()) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  if (ec != std::errc() || end != length.data() + length.size() || n < 0) return std::nullopt;
  if (max_body > 0 && n > max_body) return std::nullopt;
  return n;
}

base::io::IOResult BudgetedBody::Read(std::span<char> p) {
  base::io::IOResult r = body_->Read(p);
  if (r.n > 0) {
    if (!budget_.Take(static_cast<int64_t>(r.n))) return {0, ErrBodyBudget};
    taken_ += static_cast<int64_t>(r.n);
  }
  return r;
}

}  // namespace network::http
