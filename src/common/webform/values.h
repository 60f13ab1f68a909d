// The values of a submitted form, as the decoder reads them.
//
// Values answers three questions about a submission: which keys were sent,
// which texts were sent under a key and which uploaded files. Its
// implementations read their source on every call and copy nothing:
//
//   URLValues       over a map of text lists (a query or URL-encoded body)
//   RequestValues   over a request whose form NewRequestValues parsed
//   FilteredValues  another source with some keys hidden
//
//   auto values = NewRequestValues(request, 32 << 20);
//   if (!values) return values.error();      // malformed or unsupported body
//   values->Keys();                          // sorted, each key once
//   interfacesFor(*values, "upload");        // texts, then files
//
// A source belongs to the request being decoded and is used on its thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http/http.h"
#include "base/url/url.h"
#include "common/webform/extras.h"

namespace common::webform {

using FileHeaders = std::vector<std::shared_ptr<const base::http::FileHeader>>;

class Values {
 public:
  virtual ~Values() = default;
  // The files uploaded under key, in submission order.
  virtual FileHeaders FilesFor(std::string_view key) const = 0;
  // Every submitted key once, sorted byte-wise.
  virtual std::vector<std::string> Keys() const = 0;
  // The texts submitted under key, in submission order.
  virtual std::vector<std::string> StringsFor(std::string_view key) const = 0;
};

class URLValues : public Values {
 public:
  explicit URLValues(const base::url::Values& v) : v(&v) {}
  FileHeaders FilesFor(std::string_view) const override { return {}; }
  std::vector<std::string> Keys() const override;
  std::vector<std::string> StringsFor(std::string_view key) const override;

  const base::url::Values* v;
};

class RequestValues : public Values {
 public:
  explicit RequestValues(base::http::Request& r) : r(&r) {}
  // Files of a multipart body.
  FileHeaders FilesFor(std::string_view key) const override;
  // The keys of the combined form, the body's form and the multipart texts
  // and files.
  std::vector<std::string> Keys() const override;
  // Looked up in the multipart texts, then the body's form, then the
  // combined form: a key sent in the body and the query is answered from
  // the body.
  std::vector<std::string> StringsFor(std::string_view key) const override;
  // The keys joined with ", ".
  std::string String() const;

  base::http::Request* r;
};

class FilteredValues : public Values {
 public:
  FilteredValues(std::map<std::string, bool, std::less<>> exclude, const Values& src)
      : exclude(std::move(exclude)), src(&src) {}
  FileHeaders FilesFor(std::string_view key) const override;
  std::vector<std::string> Keys() const override;
  std::vector<std::string> StringsFor(std::string_view key) const override;

  // A key is hidden when it maps to true.
  std::map<std::string, bool, std::less<>> exclude;
  const Values* src;

 private:
  bool excluded(std::string_view key) const;
};

URLValues NewValues(const base::url::Values& v);
FilteredValues NewFilteredValues(const Values& src, const std::vector<std::string>& exclude);

// The most a submitted form may carry in texts: room for several files of
// the inline store's 10 MiB (about 14 MB of text each) with the rest of
// the form.
inline constexpr int64_t kMaxFormTextBytes = 64 << 20;

// Parses r's form by its Content-Type: none or
// "application/x-www-form-urlencoded" as a URL-encoded body,
// "multipart/form-data" as a multipart body keeping maxMemory bytes of
// files in memory. Any other type fails with "unsupported Content-Type: %q".
// The request's caps on form texts are raised to kMaxFormTextBytes where
// they are lower, so that the files a form carries come back.
base::Result<RequestValues> NewRequestValues(base::http::Request& r, int64_t maxMemory);

// Whether any of keys was submitted.
bool ValuesContain(const Values& values, const std::vector<std::string>& keys);
// Everything submitted under key: its texts, then its files.
std::vector<Entry> interfacesFor(const Values& values, std::string_view key);
// The media type of a Content-Type value: before any ";", lower-cased,
// trimmed.
std::string extractContentType(std::string_view header);

}  // namespace common::webform
