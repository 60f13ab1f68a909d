// A content cache keyed by identifier, and content that may be kept in one.
//
// Content that declares a cache identity (Cacheable) is passed through a
// cache with CacheContents: a hit is served from the cache, a miss is stored
// there first and then served from it.
//
//   auto rc = QK_TRY(CacheContents(ctx, cache, content));
//   serve(*rc);
//   rc->Close();
//
// The daemon itself keeps no such cache; callers that have one hand it to
// the attachment server.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io/io.h"
#include "base/time.h"

namespace common::cache {

// Content that may be cached: an identifier and a lifetime per request.
class Cacheable {
 public:
  virtual ~Cacheable() = default;
  struct Identity {
    std::string identifier;
    base::Duration lifetime;  // zero or negative: not to be cached
  };
  virtual base::Result<Identity> CacheIdentifier(const base::Context& ctx) const = 0;
};

class Cache {
 public:
  virtual ~Cache() = default;
  // The stored content, or null on a miss.
  virtual base::Result<std::shared_ptr<base::io::ReadCloser>> Read(const base::Context& ctx, std::string_view identifier) = 0;
  // Stores the whole content of content under identifier for lifetime.
  virtual base::Error Write(const base::Context& ctx, std::string_view identifier, base::Duration lifetime,
                            base::io::Reader& content) = 0;
};

// content as a reader-closer: itself when it is one, else
// base::io::NopCloser(content).
std::shared_ptr<base::io::ReadCloser> NopCloser(std::shared_ptr<base::io::Reader> content);

// The content to serve for content: from the cache when content is
// Cacheable with a positive lifetime (stored there first on a miss), else
// content itself (see NopCloser).
base::Result<std::shared_ptr<base::io::ReadCloser>> CacheContents(const base::Context& ctx, Cache& cache,
                                                        std::shared_ptr<base::io::Reader> content);

}  // namespace common::cache
