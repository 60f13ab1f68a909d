// Attachments: answering an HTML request with a file instead of a page.
//
// A handler records attachments on its response; the presenter calls
// ServePresentable first, which serves the first attachment (with its
// Content-Type, its Content-Disposition and, for content with a cache
// identity, its Cache-Control) or else redirects to the next link:
//
//   auto att = NewBytesAttachment("2024-05-01-schedule.qk-schedule", bytes, mtime);
//   resp.SetAttachmentResponse(att, {}, "schedule", false, "application/x-plist");
//   ...
//   auto [answered, err] = ServePresentable(w, r, nullptr, &resp, href);
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http/http.h"
#include "base/time.h"
#include "common/cache/cache.h"
#include "common/specification/runtime/web/response.h"
#include "common/webform/fs.h"

namespace common::specification::runtime::web {

// Content that knows its file information.
class Statable {
 public:
  virtual ~Statable() = default;
  virtual base::Result<std::shared_ptr<common::webform::FileInfo>> Stat() const = 0;
};

// Content with a file name, a size and a modification time. Read and Close
// are those of the content it was made from.
class Attachment final : public base::io::ReadCloser, public Statable {
 public:
  Attachment(std::shared_ptr<base::io::ReadCloser> content, std::string name, int64_t size, base::Time mtime)
      : content_(std::move(content)), name(std::move(name)), size(size), mtime(mtime) {}

  base::io::IOResult Read(std::span<char> buf) override { return content_->Read(buf); }
  base::Error Close() override { return content_->Close(); }
  // The attachment's name, size and time; never fails.
  base::Result<std::shared_ptr<common::webform::FileInfo>> Stat() const override;

 private:
  std::shared_ptr<base::io::ReadCloser> content_;

 public:
  const std::string name;
  const int64_t size;
  const base::Time mtime;
};

// The file information of an attachment: mode 0, not a directory, no
// system data.
// It keeps the attachment's values, so it may outlive the attachment.
class attachmentInfo final : public common::webform::FileInfo {
 public:
  explicit attachmentInfo(const Attachment& a) : name_(a.name), size_(a.size), mtime_(a.mtime) {}
  std::string Name() const override { return name_; }
  int64_t Size() const override { return size_; }
  common::webform::FileMode Mode() const override { return 0; }
  base::Time ModTime() const override { return mtime_; }
  bool IsDir() const override { return false; }
  std::any Sys() const override { return {}; }

 private:
  std::string name_;
  int64_t size_;
  base::Time mtime_;
};

std::shared_ptr<Attachment> NewAttachment(std::shared_ptr<base::io::ReadCloser> content, std::string name,
                                          int64_t size, base::Time mtime);
// Reads bytes; Close does nothing; the size is the number of bytes. Not
// seekable, so it is served whole.
std::shared_ptr<Attachment> NewBytesAttachment(std::string name, std::string bytes, base::Time mtime);

// The Content-Disposition value: "inline" or "attachment", then for a
// non-empty file name filename="..." (ASCII-only quoting) and
// filename*=UTF-8''... (percent-encoded).
std::string ContentDisposition(bool download, std::string_view filename);

// Serves p's first attachment unless p is absent or has an error:
// (served, error). cache may be null.
struct Served {
  bool served = false;
  base::Error err;
};
Served ServeAttachment(http::ResponseWriter& w, http::Request& r, common::cache::Cache* cache, Presentable* p);
// ServeAttachment, else ServeRedirection: (answered, error).
Served ServePresentable(http::ResponseWriter& w, http::Request& r, common::cache::Cache* cache, Presentable* p,
                        const HRefFunc& href);

}  // namespace common::specification::runtime::web
