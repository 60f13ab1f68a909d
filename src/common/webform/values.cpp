/*
 * Gives the decoder one view of submitted keys, texts and files, whatever form they arrived in.
 * NewRequestValues picks the body parser by media type, raises the request's limits first, and
 * wraps the parsed request; the lookups then read that request on each call. A filter can be laid
 * over another source to hide keys, and interfacesFor joins the texts and files of one key.
 */
#include "common/webform/values.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/strings.h"

namespace common::webform {

namespace {

std::vector<std::string> sortedKeys(const base::url::Values& v) {
  std::vector<std::string> keys;
  keys.reserve(v.size());
  for (const auto& [k, _] : v) keys.push_back(k);
  return keys;  // the map is ordered byte-wise
}

}  // namespace

std::vector<std::string> URLValues::Keys() const { return sortedKeys(*v); }

std::vector<std::string> URLValues::StringsFor(std::string_view key) const {
  // A key stored with an empty list and a key that is absent both give an empty result.
  if (const auto* found = v->Find(key)) return *found;
  return {};
}

FileHeaders RequestValues::FilesFor(std::string_view key) const {
  if (!r->multipart_form) return {};
  auto it = r->multipart_form->file.find(key);
  if (it == r->multipart_form->file.end()) return {};
  return FileHeaders(it->second.begin(), it->second.end());
}

std::vector<std::string> RequestValues::Keys() const {
  // The set drops keys that occur in several forms and yields the byte-wise order Keys promises.
  std::set<std::string, std::less<>> keys;
  auto add = [&](const base::url::Values& v) {
    for (const auto& [k, _] : v) keys.insert(k);
  };
  if (r->form) add(*r->form);
  if (r->post_form) add(*r->post_form);
  if (r->multipart_form) {
    add(r->multipart_form->value);
    for (const auto& [k, _] : r->multipart_form->file) keys.insert(k);
  }
  return {keys.begin(), keys.end()};
}

std::vector<std::string> RequestValues::StringsFor(std::string_view key) const {
  // The first form that has the key answers alone; lists are not merged. With k=body in the body
  // and k=query in the URL, the result is just "body".
  if (r->multipart_form) {
    if (const auto* v = r->multipart_form->value.Find(key)) return *v;
  }
  if (r->post_form) {
    if (const auto* v = r->post_form->Find(key)) return *v;
  }
  if (r->form) {
    if (const auto* v = r->form->Find(key)) return *v;
  }
  return {};
}

std::string RequestValues::String() const {
  std::string out;
  for (const auto& k : Keys()) {
    if (!out.empty()) out += ", ";
    out += k;
  }
  return out;
}

bool FilteredValues::excluded(std::string_view key) const {
  auto it = exclude.find(key);
  return it != exclude.end() && it->second;
}

FileHeaders FilteredValues::FilesFor(std::string_view key) const {
  if (excluded(key)) return {};
  return src->FilesFor(key);
}

std::vector<std::string> FilteredValues::Keys() const {
  std::vector<std::string> keys = src->Keys();
  std::erase_if(keys, [&](const std::string& k) { return excluded(k); });
  // Sorting here keeps the order promised by Keys independent of the source.
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::string> FilteredValues::StringsFor(std::string_view key) const {
  if (excluded(key)) return {};
  return src->StringsFor(key);
}

URLValues NewValues(const base::url::Values& v) { return URLValues(v); }

// The result points at src, so src must outlive it.
FilteredValues NewFilteredValues(const Values& src, const std::vector<std::string>& exclude) {
  std::map<std::string, bool, std::less<>> set;
  for (const auto& k : exclude) set[k] = true;
  return FilteredValues(std::move(set), src);
}

std::string extractContentType(std::string_view header) {
  return base::ToLowerASCII(base::TrimSpace(header.substr(0, header.find(';'))));
}

base::Result<RequestValues> NewRequestValues(base::http::Request& r, int64_t maxMemory) {
  std::string media = extractContentType(r.header.Get("Content-Type"));
  auto& limits = r.form_limits;
  if (media.empty() || media == "application/x-www-form-urlencoded") {
    // The cap has to be raised before parsing, and a higher one already set is kept.
    limits.max_urlencoded_bytes = std::max(limits.max_urlencoded_bytes, kMaxFormTextBytes);
    QK_RETURN_IF_ERROR(r.ParseForm());
  } else if (media == "multipart/form-data") {
    // A negative maxMemory counts as 0 in these sums. With 32 MiB, the extra text allowance is at
    // least 64 - 32 = 32 MiB and the whole body's cap at least 64 + 32 = 96 MiB.
    limits.extra_text_bytes = std::max(limits.extra_text_bytes, kMaxFormTextBytes - std::max<int64_t>(maxMemory, 0));
    limits.max_multipart_bytes = std::max(limits.max_multipart_bytes, kMaxFormTextBytes + std::max<int64_t>(maxMemory, 0));
    QK_RETURN_IF_ERROR(r.ParseMultipartForm(maxMemory));
  } else {
    return std::unexpected(base::Errorf("unsupported Content-Type: %q", media));
  }
  // Holds a pointer to r, which must stay alive while the values are read.
  return RequestValues(r);
}

bool ValuesContain(const Values& values, const std::vector<std::string>& keys) {
  if (keys.empty()) return false;
  for (const auto& k : values.Keys()) {
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) return true;
  }
  return false;
}

std::vector<Entry> interfacesFor(const Values& values, std::string_view key) {
  std::vector<Entry> out;
  for (auto& s : values.StringsFor(key)) out.emplace_back(std::move(s));
  for (auto& f : values.FilesFor(key)) out.emplace_back(std::move(f));
  return out;
}

}  // namespace common::webform
