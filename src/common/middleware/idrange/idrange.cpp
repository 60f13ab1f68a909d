#include "common/middleware/idrange/idrange.h"

#include <gumbo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/http/mime.h"
#include "base/json/json.h"
#include "base/strings.h"
#include "common/middleware/idrange/html.h"

namespace common::middleware::idrange {
namespace {

// The parser's default options, without its list of parse errors: nobody
// reads it.
const GumboOptions& parseOptions() {
  static const GumboOptions options = [] {
    GumboOptions o = kGumboDefaultOptions;
    o.max_errors = 0;
    return o;
  }();
  return options;
}

struct OutputDeleter {
  void operator()(GumboOutput* o) const { gumbo_destroy_output(&parseOptions(), o); }
};
using Document = std::unique_ptr<GumboOutput, OutputDeleter>;

// The parser takes at most 4 GiB.
base::Result<Document> parse(const std::string& page) {
  if (page.size() > UINT32_MAX) return std::unexpected(base::Errorf("document of %d bytes is too large to parse", page.size()));
  Document doc(gumbo_parse_with_options(&parseOptions(), page.data(), page.size()));
  if (!doc || !doc->document) return std::unexpected(base::New("the parser gave no document"));
  return doc;
}

// The first element in document order for each identifier, found in one walk
// of the page: each element's first "id" attribute is looked up among the
// identifiers still wanted, and the walk stops once none is. Gives the first
// identifier, in the order given, that nothing carries.
struct Lookup {
  std::unordered_map<std::string_view, const GumboNode*> found;
  std::optional<std::string_view> missing;
};
Lookup findEach(const GumboNode* root, const std::vector<std::string_view>& ids) {
  Lookup l;
  for (std::string_view id : ids) l.found.emplace(id, nullptr);
  size_t wanted = l.found.size();
  findMatching(root, [&](const GumboNode* n) {
    const char* id = firstID(n);
    if (!id) return false;
    auto it = l.found.find(id);
    if (it == l.found.end() || it->second) return false;
    it->second = n;
    return --wanted == 0;
  });
  for (std::string_view id : ids)
    if (!l.found[id]) {
      l.missing = id;
      break;
    }
  return l;
}

void serve(base::http::ResponseWriter& w, base::http::Request& r, const base::http::Handler& next,
           std::string_view range) {
  std::vector<std::string_view> ids = base::Fields(range.substr(kIDPrefix.size()));
  if (ids.empty()) return base::http::Error(w, "Empty Range header", 416);

  responseWriter captured = newResponseWriter();
  next(captured, r);

  if (!captured.statusOK()) {
    if (base::Error err = captured.writeTo(w)) base::http::Error(w, err.Message(), 500);
    return;
  }
  std::string type = captured.contentType();
  if (type.find("text/html") == std::string::npos) return base::http::Error(w, "Range unsupported: " + type, 415);

  auto doc = parse(captured.body);
  if (!doc) return base::http::Error(w, "Unreadable: " + doc.error().Message(), 422);

  Lookup l = findEach((*doc)->document, ids);
  if (l.missing) return base::http::Error(w, "Missing id: " + std::string(*l.missing), 416);
  // Rendering writes into memory and cannot fail, so no "Unwritable" answer
  // can arise here.
  std::map<std::string, std::string> fragments;
  for (std::string_view id : ids) {
    std::string& slot = fragments[std::string(id)];
    if (slot.empty()) slot = outerHTML(l.found[id]);
  }
  auto text = base::json::Marshal(fragments);
  if (!text) return base::http::Error(w, text.error().Message(), 422);

  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(206);
  (void)w.Write(*text);
}

}  // namespace

std::string responseWriter::contentType() const {
  std::string type = header.Get("Content-Type");
  if (!type.empty()) return type;
  return base::http::DetectContentType(body);
}

base::Error responseWriter::writeTo(base::http::ResponseWriter& w) const {
  auto& dst = w.Header().map();
  for (const auto& [name, values] : header.map()) dst[name] = values;
  if (statusCode != 0) w.WriteHeader(statusCode);
  return w.Write(body);
}

base::http::Handler RangeByID(base::http::Handler next) {
  return [next = std::move(next)](base::http::ResponseWriter& w, base::http::Request& r) {
    std::string range = r.header.Get(kRangeHeader);
    if (!range.starts_with(kIDPrefix)) return next(w, r);
    serve(w, r, next, range);
  };
}

}  // namespace common::middleware::idrange
