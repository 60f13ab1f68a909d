#include "common/cache/cache.h"

#include <gtest/gtest.h>

namespace common::cache {
namespace {

class neverCache final : public Cache {
 public:
  base::Result<std::shared_ptr<base::io::ReadCloser>> Read(const base::Context&, std::string_view) override {
    ++calls;
    return nullptr;
  }
  base::Error Write(const base::Context&, std::string_view, base::Duration, base::io::Reader&) override {
    ++calls;
    return base::New("full");
  }
  int calls = 0;
};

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
  auto zero = CacheContents(base::Background(), cache, std::make_shared<shortLived>(base::Duration()));
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*base::io::ReadAll(**zero), "abc");
  EXPECT_EQ(cache.calls, 0);

  // A miss whose write fails, and an identity that fails.
  EXPECT_EQ(CacheContents(base::Background(), cache, std::make_shared<shortLived>(base::Duration(1)))
                .error()
                .Message(),
            "full");
  EXPECT_EQ(cache.calls, 2);
  EXPECT_EQ(CacheContents(base::Background(), cache, std::make_shared<shortLived>(base::Duration(1), base::New("id")))
                .error()
                .Message(),
            "id");
}

}  // namespace
}  // namespace common::cache
