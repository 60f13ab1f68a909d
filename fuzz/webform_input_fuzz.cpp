// Feeds any input to the readers of submitted form data: name paths and
// inline file values. What parses must print and parse back unchanged.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "common/webform/file/inline.h"
#include "common/webform/namepath.h"

namespace {

struct Bytes : base::io::Reader {
  std::string_view rest;
  base::io::IOResult Read(std::span<char> buf) override {
    if (rest.empty() && !buf.empty()) return {0, base::io::ErrEOF};
    size_t n = std::min(buf.size(), rest.size());
    std::copy_n(rest.data(), n, buf.data());
    rest.remove_prefix(n);
    return {n, {}};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace common::webform;
  std::string_view in(reinterpret_cast<const char*>(data), size);

  if (auto p = parseNamePath(in)) {
    auto again = parseNamePath(p->String());
    if (!again || again->String() != p->String() || again->Identifier() != p->Identifier()) std::abort();
  }

  auto r = file::Inline::read(in);
  if (!r) return 0;
  auto content = base::io::ReadAll(*r->contents);
  if (!content) return 0;  // a malformed content
  Bytes reader;
  reader.rest = *content;
  auto value = file::Inline::write(r->name, r->modtime, reader);
  if (!value) std::abort();
  auto back = file::Inline::read(*value);
  if (!back || back->name != r->name || back->modtime.Unix() != r->modtime.Unix()) std::abort();
  return 0;
}
