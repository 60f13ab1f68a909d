/*
 * Decides from the content's run-time type whether it goes through the cache or straight to the
 * caller, and whether it needs a closer added.
 */
#include "common/cache/cache.h"

namespace common::cache {

std::shared_ptr<base::io::ReadCloser> NopCloser(std::shared_ptr<base::io::Reader> content) {
  if (auto rc = std::dynamic_pointer_cast<base::io::ReadCloser>(content)) return rc;
  return base::io::NopCloser(std::move(content));
}

base::Result<std::shared_ptr<base::io::ReadCloser>> CacheContents(const base::Context& ctx, Cache& cache,
                                                        std::shared_ptr<base::io::Reader> content) {
  if (auto* c = dynamic_cast<const Cacheable*>(content.get())) {
    Cacheable::Identity id = QK_TRY(c->CacheIdentifier(ctx));
    if (id.lifetime > base::Duration()) {
      std::shared_ptr<base::io::ReadCloser> hit = QK_TRY(cache.Read(ctx, id.identifier));
      if (hit) return hit;
      QK_RETURN_IF_ERROR(cache.Write(ctx, id.identifier, id.lifetime, *content));
      // Storing has read content to its end, so the bytes to serve must come from the cache.
      return cache.Read(ctx, id.identifier);
    }
  }
  // Qualified, since argument-dependent lookup through base::io::Reader would also find
  // base::io::NopCloser.
  return common::cache::NopCloser(std::move(content));
}

}  // namespace common::cache
