#include "common/cache/cache.h"

namespace common::cache {

namespace {

class nopCloser final : public ReadCloser {
 public:
  explicit nopCloser(std::shared_ptr<base::http::Reader> r) : r_(std::move(r)) {}
  base::Result<std::size_t> Read(std::span<char> buf) override { return r_->Read(buf); }
  base::Error Close() override { return {}; }

 private:
  std::shared_ptr<base::http::Reader> r_;
};

}  // namespace

std::shared_ptr<ReadCloser> NopCloser(std::shared_ptr<base::http::Reader> content) {
  if (auto rc = std::dynamic_pointer_cast<ReadCloser>(content)) return rc;
  return std::make_shared<nopCloser>(std::move(content));
}

base::Result<std::shared_ptr<ReadCloser>> CacheContents(const base::Context& ctx, Cache& cache,
                                                        std::shared_ptr<base::http::Reader> content) {
  if (auto* c = dynamic_cast<const Cacheable*>(content.get())) {
    Cacheable::Identity id = c->CacheIdentifier(ctx);
    if (id.err) return std::unexpected(id.err);
    if (id.lifetime > base::Duration()) {
      std::shared_ptr<ReadCloser> hit = QK_TRY(cache.Read(ctx, id.identifier));
      if (hit) return hit;
      QK_RETURN_IF_ERROR(cache.Write(ctx, id.identifier, id.lifetime, *content));
      return cache.Read(ctx, id.identifier);
    }
  }
  return NopCloser(std::move(content));
}

}  // namespace common::cache
