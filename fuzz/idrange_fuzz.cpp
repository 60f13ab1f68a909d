// Element ranges of arbitrary pages: the first line of the input is the
// "Range" value, the rest the page the wrapped handler answers. Nothing
// crashes, and every 206 answer is a JSON object of strings whose keys are
// exactly the distinct identifiers asked for, each value an element whose
// start tag carries that identifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/http/recorder.h"
#include "base/json/json.h"
#include "base/strings.h"
#include "common/middleware/idrange/idrange.h"

namespace {

// An attribute value as the serialiser writes it.
std::string escapeValue(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    switch (s[i]) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        if (s.substr(i).starts_with("\u00a0")) {
          out += "&nbsp;";
          ++i;
        } else {
          out += s[i];
        }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  std::string range(input.substr(0, eol));
  std::string page(eol == std::string_view::npos ? "" : input.substr(eol + 1));

  auto handler = common::middleware::idrange::RangeByID([&](base::http::ResponseWriter& w, base::http::Request&) {
    w.Header().Set("Content-Type", "text/html");
    (void)w.Write(page);
  });
  auto r = base::http::NewTestRequest("GET", "/");
  if (!r) std::abort();
  r->header.Set("Range", range);
  base::http::ResponseRecorder rec;
  handler(rec, *r);
  if (rec.code != 206) return 0;

  if (!range.starts_with("id=")) std::abort();
  std::set<std::string, std::less<>> wanted;
  for (std::string_view id : base::Fields(std::string_view(range).substr(3))) wanted.emplace(id);
  std::map<std::string, std::string> got;
  if (base::json::Unmarshal(rec.body, got)) std::abort();
  if (got.size() != wanted.size()) std::abort();
  for (const auto& [id, html] : got) {
    if (!wanted.contains(id) || !html.starts_with('<')) std::abort();
    std::string_view start_tag = std::string_view(html).substr(0, html.find('>'));
    if (start_tag.find(" id=\"" + escapeValue(id) + "\"") == std::string_view::npos) std::abort();
  }
  return 0;
}
