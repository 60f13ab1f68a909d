#include "common/specification/runtime/web/attachment.h"

#include <array>

#include "base/format.h"
#include "base/http/serve.h"
#include "base/log.h"
#include "base/url/url.h"

namespace common::specification::runtime::web {

namespace {

const base::Error ErrEmptyAttachment = base::New("empty attachment");

class bytesContent final : public base::io::ReadCloser {
 public:
  explicit bytesContent(std::string bytes) : r_(std::move(bytes)) {}
  base::io::IOResult Read(std::span<char> buf) override { return r_.Read(buf); }
  base::Error Close() override { return {}; }

 private:
  base::io::StringReader r_;
};

// Copies the whole of content to w: status 200, the type sniffed from the
// first bytes when none is set.
base::Error copyContent(http::ResponseWriter& w, base::io::Reader& content) {
  std::array<char, 32 * 1024> buf;
  bool wrote = false;
  for (;;) {
    base::io::IOResult r = content.Read(buf);
    if (r.n > 0) {
      wrote = true;
      QK_RETURN_IF_ERROR(w.Write(std::string_view(buf.data(), r.n)));
    }
    if (r.err == base::io::ErrEOF) break;
    if (r.err) return r.err;
  }
  if (!wrote) w.WriteHeader(http::kStatusOK);
  return {};
}

}  // namespace

base::Result<std::shared_ptr<common::webform::FileInfo>> Attachment::Stat() const {
  return std::make_shared<attachmentInfo>(*this);
}

std::shared_ptr<Attachment> NewAttachment(std::shared_ptr<base::io::ReadCloser> content, std::string name,
                                          int64_t size, base::Time mtime) {
  return std::make_shared<Attachment>(std::move(content), std::move(name), size, mtime);
}

std::shared_ptr<Attachment> NewBytesAttachment(std::string name, std::string bytes, base::Time mtime) {
  auto size = static_cast<int64_t>(bytes.size());
  return NewAttachment(std::make_shared<bytesContent>(std::move(bytes)), std::move(name), size, mtime);
}

std::string ContentDisposition(bool download, std::string_view filename) {
  std::string v = download ? "attachment" : "inline";
  if (!filename.empty()) {
    v += "; filename=" + base::QuoteToASCII(filename);
    v += "; filename*=UTF-8''" + base::url::StrictEscape(filename);
  }
  return v;
}

Served ServeAttachment(http::ResponseWriter& w, http::Request& r, common::cache::Cache* cache, Presentable* p) {
  Served out;
  if (p == nullptr || p->Error()) return out;
  out.err = p->Attachments([&](std::string_view name, const std::shared_ptr<base::io::Reader>& content,
                               bool download, std::string_view mediaType) -> AttachmentVisit {
    out.served = true;
    if (!content) {
      base::LogPrint("EMPTY ATTACHMENT");
      return {true, ErrEmptyAttachment};
    }
    if (!mediaType.empty()) w.Header().Set("Content-Type", std::string(mediaType));

    std::string filename(name);
    base::Time modtime;
    if (auto* s = dynamic_cast<const Statable*>(content.get())) {
      auto info = s->Stat();
      if (!info) return {true, info.error()};
      filename = (*info)->Name();
      modtime = (*info)->ModTime();
    }
    w.Header().Set("Content-Disposition", ContentDisposition(download, filename));

    std::shared_ptr<base::io::Reader> serve = content;
    std::shared_ptr<base::io::ReadCloser> cached;
    if (cache != nullptr) {
      auto rc = common::cache::CacheContents(base::Background(), *cache, content);
      if (!rc) return {true, rc.error()};
      cached = *rc;
      if (cached) serve = cached;
    }
    struct closer {
      std::shared_ptr<base::io::ReadCloser>& c;
      ~closer() {
        if (c) (void)c->Close();
      }
    } closeCached{cached};

    if (auto* c = dynamic_cast<const common::cache::Cacheable*>(content.get())) {
      base::Result<common::cache::Cacheable::Identity> id = c->CacheIdentifier(r.Context());
      if (!id) return {true, id.error()};
      if (id->lifetime > base::Duration()) {
        auto seconds = id->lifetime.Nanoseconds() / 1000000000;
        w.Header().Set("Cache-Control", base::Sprintf("private, max-age=%d", seconds));
      } else {
        w.Header().Set("Cache-Control", "no-store");
      }
    }

    if (auto* rs = dynamic_cast<base::io::ReadSeeker*>(serve.get())) {
      base::http::ServeContent(w, r, name, modtime, *rs);
      return {true, {}};
    }
    return {true, copyContent(w, *serve)};
  });
  return out;
}

Served ServePresentable(http::ResponseWriter& w, http::Request& r, common::cache::Cache* cache, Presentable* p,
                        const HRefFunc& href) {
  Served s = ServeAttachment(w, r, cache, p);
  if (s.served || s.err) return s;
  Handled h = ServeRedirection(w, r, p, href);
  return {h.handled, h.err};
}

}  // namespace common::specification::runtime::web
