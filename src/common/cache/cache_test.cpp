/*
 * Checks which calls CacheContents makes on each path, using fakes that count them. neverCache
 * misses every read and refuses every write, so it shows both that uncacheable content leaves the
 * cache alone and that a failed write is passed on. memoryCache keeps what it is given; paired
 * with produced, which counts its own reads, it shows that a miss reads the content and a hit does
 * not.
 */
#include "common/cache/cache.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace common::cache {
namespace {

class neverCache final : public Cache {
 public:
  base::Result<std::shared_ptr<base::io::ReadCloser>> Read(const base::Context&, std::string_view) override {
    // One counter serves both methods: 0 means the cache was left alone, 2 means one read and one
    // write.
    ++calls;
    return nullptr;
  }
  base::Error Write(const base::Context&, std::string_view, base::Duration, base::io::Reader&) override {
    ++calls;
    return base::New("full");
  }
  int calls = 0;
};

// Content "abc" whose lifetime and identity error the test picks; with the default err,
// CacheIdentifier succeeds.
class shortLived final : public base::io::StringReader, public Cacheable {
 public:
  shortLived(base::Duration d, base::Error err = {}) : StringReader("abc"), d_(d), err_(std::move(err)) {}
  base::Result<Identity> CacheIdentifier(const base::Context&) const override {
    if (err_) return std::unexpected(err_);
    return Identity{"k", d_};
  }

 private:
  base::Duration d_;
  base::Error err_;
};

TEST(CacheContentsTest, PassThroughAndFailures) {
  neverCache cache;
  // Not cacheable, or not for long: the content itself, never the cache.
  auto plain = std::make_shared<base::io::StringReader>("abc");
  auto rc = CacheContents(base::Background(), cache, plain);
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(*base::io::ReadAll(**rc), "abc");
  EXPECT_FALSE((*rc)->Close());
  // A zero lifetime is not greater than base::Duration(), so the identifier is never looked up.
  auto zero = CacheContents(base::Background(), cache, std::make_shared<shortLived>(base::Duration()));
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*base::io::ReadAll(**zero), "abc");
  EXPECT_EQ(cache.calls, 0);

  // A miss whose write fails, and an identity that fails.
  EXPECT_EQ(CacheContents(base::Background(), cache, std::make_shared<shortLived>(base::Duration(1)))
                .error()
                .Message(),
            "full");
  // The missed Read and the failed Write; the second Read, which follows a good store, is not
  // reached.
  EXPECT_EQ(cache.calls, 2);
  EXPECT_EQ(CacheContents(base::Background(), cache, std::make_shared<shortLived>(base::Duration(1), base::New("id")))
                .error()
                .Message(),
            "id");
}

// Keeps contents in memory and counts what it is asked.
class memoryCache final : public Cache {
 public:
  base::Result<std::shared_ptr<base::io::ReadCloser>> Read(const base::Context&, std::string_view id) override {
    ++reads;
    // The map's default comparison takes only std::string keys, hence the copy of the view.
    auto it = stored.find(std::string(id));
    if (it == stored.end()) return nullptr;
    // A new reader each time, so every hit starts at the first byte.
    return base::io::NopCloser(std::make_shared<base::io::StringReader>(it->second));
  }
  base::Error Write(const base::Context&, std::string_view id, base::Duration lifetime,
                    base::io::Reader& content) override {
    ++writes;
    lifetimes.push_back(lifetime);
    // The right side runs before the subscript, so a failed read leaves no empty entry behind.
    stored[std::string(id)] = QK_TRY(base::io::ReadAll(content));
    return {};
  }
  std::map<std::string, std::string> stored;
  std::vector<base::Duration> lifetimes;
  int reads = 0, writes = 0;
};

// Content that counts how often it is read: each read is the producer at
// work.
class produced final : public base::io::Reader, public Cacheable {
 public:
  explicit produced(std::string text) : text_(std::move(text)) {}
  base::io::IOResult Read(std::span<char> p) override {
    ++reads;
    // The end is reported by a read of its own: 15 bytes read into a span of 10 give 10, then 5,
    // then ErrEOF.
    if (pos_ == text_.size()) return {0, base::io::ErrEOF};
    size_t n = text_.copy(p.data(), p.size(), pos_);
    pos_ += n;
    return {n, {}};
  }
  base::Result<Identity> CacheIdentifier(const base::Context&) const override {
    // The identity does not depend on text_, so two objects with different text share one entry.
    return Identity{"event-1.ics", base::Duration(60)};
  }
  int reads = 0;

 private:
  std::string text_;
  size_t pos_ = 0;
};

TEST(CacheContentsTest, MissStoresThenAHitIsServedWithoutTheProducer) {
  memoryCache cache;
  auto first = std::make_shared<produced>("BEGIN:VCALENDAR");
  auto rc = CacheContents(base::Background(), cache, first);
  ASSERT_TRUE(rc.has_value()) << rc.error().Message();
  EXPECT_EQ(*base::io::ReadAll(**rc), "BEGIN:VCALENDAR");
  // Not an exact count, since that depends on the buffer sizes the reading side uses.
  EXPECT_GT(first->reads, 0);
  EXPECT_EQ(cache.writes, 1);
  EXPECT_EQ(cache.lifetimes, std::vector<base::Duration>{base::Duration(60)});
  EXPECT_EQ(cache.stored.at("event-1.ics"), "BEGIN:VCALENDAR");

  // The same identity again: the stored bytes, the new content never read
  // and nothing written.
  auto second = std::make_shared<produced>("something else");
  rc = CacheContents(base::Background(), cache, second);
  ASSERT_TRUE(rc.has_value()) << rc.error().Message();
  EXPECT_EQ(*base::io::ReadAll(**rc), "BEGIN:VCALENDAR");
  EXPECT_EQ(second->reads, 0);
  EXPECT_EQ(cache.writes, 1);
}

}  // namespace
}  // namespace common::cache
