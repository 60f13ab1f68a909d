// The budget of request bodies over every connection, and the bodies read
// whole before their handlers run.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "base/heap.h"
#include "base/http/io.h"
#include "base/http/status.h"
#include "base/url/url.h"
#include "network/http/server_internal.h"

namespace network::http {

namespace {

// A body's first piece, and its largest: a body that trickles holds little
// until its bytes come, and a large one needs no copy to grow (pieces of
// the largest size are mapped and unmapped on their own).
constexpr std::size_t kFirstPiece = 4 << 10;
constexpr std::size_t kLargestPiece = 1 << 20;

}  // namespace

const base::Error ErrBodyBudget = base::New("http: request bodies over the server's budget");

BodyBudget::BodyBudget(int64_t limit)
    : limit_(limit), share_(limit - limit / 4), shares_(limit, limit > 0 ? limit - limit / 4 : 0) {}

bool BodyBudget::Take(BodyBuffer& body, int64_t n) {
  if (n <= 0) return true;
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    if (body.ended_) return false;
    auto self = bodies_.find(body.order_);
    if (self == bodies_.end()) {
      self = bodies_.emplace(body.order_ = ++made_, std::pair{&body, held{.principal = body.principal_}}).first;
    }
    held& own = self->second.second;
    const std::string& principal = own.principal;
    // Bodies that would make room, given back only once this one is
    // admitted: a body refused in the end ends nobody's.
    struct making {
      BodyBuffer* body;
      held* entry;
      int64_t bytes;
    };
    std::vector<making> room;
    // The newest body of the principal holding most that is still being
    // read goes; with none, the next holder's.
    auto v = shares_.Seek(principal, n, [&](const std::string& from) {
      auto victim = std::find_if(bodies_.rbegin(), bodies_.rend(), [&](const auto& entry) {
        const held& h = entry.second.second;
        return h.principal == from && !h.whole && h.bytes > 0;
      });
      if (victim == bodies_.rend()) return false;
      held& entry = victim->second.second;
      room.push_back({victim->second.first, &entry, release(entry)});
      return true;
    }, true);
    bool admitted = v.kind == base::http::Shares::kAdmit;
    if (!admitted) {
      // Refused, or only the principal's own would go (this body is its
      // newest or as good as it): but a small body of a principal within
      // its even share fits in the room kept for such bodies.
      const int64_t after = shares_.Held(principal) + n;
      admitted = own.bytes + n <= kSmallBody && after <= shares_.Even(principal) && after <= share_ &&
                 shares_.Total() + n <= limit_ + kSmallRoom;
    }
    for (making& m : room) {
      if (!admitted) {
        m.entry->bytes = m.bytes;
        shares_.Add(m.entry->principal, m.bytes);
        continue;
      }
      // Its bytes stay counted held (kept_) until its buffer goes.
      m.body->ended_ = true;
      if (m.body->ended_call_) wake.push_back(m.body->ended_call_);
    }
    if (!admitted) return false;
    shares_.Add(principal, n);
    own.bytes += n;
    own.kept += n;
    kept_.Add(n);
  }
  for (const auto& call : wake) call();
  return true;
}

int64_t BodyBudget::release(held& entry) {
  shares_.Remove(entry.principal, entry.bytes);
  return std::exchange(entry.bytes, 0);
}

bool BodyBudget::Whole(BodyBuffer& body) {
  std::lock_guard lock(mu_);
  if (body.ended_) return false;
  if (auto it = bodies_.find(body.order_); it != bodies_.end()) it->second.second.whole = true;
  return true;
}

void BodyBudget::Forget(BodyBuffer& body) {
  int64_t freed = 0;
  {
    std::lock_guard lock(mu_);
    auto it = bodies_.find(body.order_);
    if (it == bodies_.end()) return;
    release(it->second.second);
    freed = it->second.second.kept;
    bodies_.erase(it);
  }
  // Most of a peak given back: what the bodies' decoding left in the heap's
  // free lists goes back to the system too. The body's pieces are free by
  // now (~BodyBuffer), those of bodies ended for others' too.
  kept_.Add(-freed);
}

int64_t BodyBudget::InUse() {
  std::lock_guard lock(mu_);
  return shares_.Total();
}

int64_t BodyBudget::InUse(const std::string& principal) {
  std::lock_guard lock(mu_);
  return shares_.Held(principal);
}

int64_t BodyBudget::Cap(int64_t max_body) const { return limit_ > 0 ? std::min(max_body, share_) : max_body; }

std::optional<int64_t> DeclaredLength(const base::http::Header& header, int64_t max_body) {
  const std::string length = header.Get("Content-Length");
  if (length.empty()) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  if (ec != std::errc() || end != length.data() + length.size() || n < 0) return std::nullopt;
  if (max_body > 0 && n > max_body) return std::nullopt;
  return n;
}

int64_t BodyLimit(const ServerOptions& opts, std::string_view target, int64_t max_body) {
  if (!opts.body_cap) return max_body;
  auto u = base::url::ParseRequestURI(target);
  if (!u) return max_body;  // refused as malformed before any body is read
  const int64_t cap = opts.body_cap(u->path);
  return cap > 0 && (max_body <= 0 || cap < max_body) ? cap : max_body;
}

std::string TooLargeText(int64_t limit) {
  return base::http::StatusText(base::http::kStatusRequestEntityTooLarge) + ": " +
         base::MakeError<base::http::MaxBytesError>(limit).Message();
}

namespace {

int64_t MostKept(int64_t max_body, std::optional<int64_t> declared) {
  if (declared) return *declared;
  return max_body > 0 ? max_body + 1 : std::numeric_limits<int64_t>::max();
}

}  // namespace

BodyBuffer::BodyBuffer(BodyBudget& budget, std::string principal, int64_t max_body, std::optional<int64_t> declared,
                       std::function<void()> ended)
    : budget_(budget),
      principal_(std::move(principal)),
      ended_call_(std::move(ended)),
      max_(MostKept(max_body, declared)) {}

BodyBuffer::~BodyBuffer() {
  // Freed before the budget hears of it: what it counts out may ask for a
  // trim, which must find them free.
  pieces_.clear();
  pieces_.shrink_to_fit();
  budget_.Forget(*this);
}

bool BodyBuffer::Full() const { return size_ >= max_; }

std::span<char> BodyBuffer::Room() {
  if (ended_) refused_ = true;
  if (refused_ || Full()) return {};
  if (!pieces_.empty() && pieces_.back().len < pieces_.back().cap) {
    piece& last = pieces_.back();
    return {last.data.get() + last.len, last.cap - last.len};
  }
  // Each piece as large as what came before it, within the bounds.
  std::size_t cap = std::clamp(static_cast<std::size_t>(size_), kFirstPiece, kLargestPiece);
  cap = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(cap), max_ - size_));
  if (!budget_.Take(*this, static_cast<int64_t>(cap))) {
    refused_ = true;
    return {};
  }
  pieces_.push_back({std::unique_ptr<char[]>(new char[cap]), cap, 0});
  return {pieces_.back().data.get(), cap};
}

void BodyBuffer::Commit(std::size_t n) {
  if (n == 0) return;
  pieces_.back().len += n;
  size_ += static_cast<int64_t>(n);
}

bool BodyBuffer::Append(std::string_view data) {
  while (!data.empty()) {
    std::span<char> room = Room();
    if (room.empty()) return false;
    std::size_t n = std::min(room.size(), data.size());
    std::memcpy(room.data(), data.data(), n);
    Commit(n);
    data.remove_prefix(n);
  }
  return true;
}

base::io::IOResult BodyBuffer::Read(std::span<char> p) {
  if (p.empty()) return {};
  std::size_t n = 0;
  while (n < p.size() && read_piece_ < pieces_.size()) {
    piece& at = pieces_[read_piece_];
    std::size_t m = std::min(p.size() - n, at.len - read_off_);
    std::memcpy(p.data() + n, at.data.get() + read_off_, m);
    n += m;
    read_off_ += m;
    if (read_off_ < at.len) break;
    // A piece read through goes; its share of the budget stays while the
    // request, which holds what it read, runs.
    at = piece{};
    ++read_piece_;
    read_off_ = 0;
  }
  if (n > 0) return {n, base::Error()};
  return {0, base::io::ErrEOF};
}

}  // namespace network::http
