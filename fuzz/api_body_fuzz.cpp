// The API body reader of the model runtime: the first line of the input is
// the request's Content-Type (which picks JSON, a property list in any form,
// or a refusal), the rest its body. A record that reads is answered as JSON,
// and that answer, sent back as a JSON body, reads; from there on answering
// and reading change nothing (the first answer may still mend text: invalid
// UTF-8 becomes U+FFFD).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/http.h"
#include "base/http/recorder.h"
#include "common/specification/runtime/web/web_interface.h"

namespace fuzzrec {
struct Setting {
  std::string Key;
  std::optional<double> Level;
};
QK_RECORD(Setting, QK_FIELD(Key, "json:\"key\" plist:\"key\""),
          QK_FIELD(Level, "json:\"level,omitempty\" plist:\"level,omitempty\""))
QK_DEFINE_RECORD(Setting)

struct Input {
  bool Enabled = false;
  std::string Name;
  int64_t Port = 0;
  uint8_t Small = 0;
  float Ratio = 0;
  std::vector<std::string> Tags;
  std::map<std::string, int32_t> Counts;
  std::vector<uint8_t> Data;
  std::optional<base::Time> When;
  std::shared_ptr<Setting> Primary;
  std::optional<std::vector<Setting>> Settings;
};
QK_RECORD(Input, QK_FIELD(Enabled, "json:\"enabled\" plist:\"enabled\""),
          QK_FIELD(Name, "json:\"name\" plist:\"name\""), QK_FIELD(Port, "json:\"port\" plist:\"port\""),
          QK_FIELD(Small, "json:\"small\" plist:\"small\""), QK_FIELD(Ratio, "json:\"ratio\" plist:\"ratio\""),
          QK_FIELD(Tags, "json:\"tags,omitempty\" plist:\"tags,omitempty\""),
          QK_FIELD(Counts, "json:\"counts,omitempty\" plist:\"counts,omitempty\""),
          QK_FIELD(Data, "json:\"data,omitempty\" plist:\"data,omitempty\""),
          QK_FIELD(When, "json:\"when,omitempty\" plist:\"when,omitempty\""),
          QK_FIELD(Primary, "json:\"primary,omitempty\" plist:\"primary,omitempty\""),
          QK_FIELD(Settings, "json:\"settings\" plist:\"settings,omitempty\""))
QK_DEFINE_RECORD(Input)
}  // namespace fuzzrec

namespace {

namespace web = common::specification::runtime::web;

const web::WebInterface& Table() {
  static std::shared_ptr<web::WebInterface> table = [] {
    auto t = web::NewWebInterface(nullptr);
    t->SetMaxBodyBytes(1 << 16);
    return t;
  }();
  return *table;
}

base::Result<base::http::Request> Post(std::string_view content_type, std::string body) {
  auto r = base::http::NewTestRequest("POST", "/api/x", std::move(body));
  if (r && !content_type.empty()) r->header.Set("Content-Type", std::string(content_type));
  return r;
}

// The JSON answer of a route that returns in; "" when it is an error.
std::string Answer(const fuzzrec::Input& in) {
  auto req = base::http::NewTestRequest("GET", "/api/x");
  if (!req) std::abort();
  auto answer = base::http::Record(
      [&](base::http::ResponseWriter& w, base::http::Request& q) { (void)Table().Marshal(w, q, web::Payload::Of(in)); },
      *req);
  return answer.code == 200 ? answer.body : "";
}

fuzzrec::Input ReadBack(const std::string& json) {
  auto r = Post("application/json", json);
  fuzzrec::Input out;
  if (!r || Table().Unmarshal(*r, out)) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return 0;
  auto r = Post(text.substr(0, nl), std::string(text.substr(nl + 1)));
  if (!r) return 0;
  fuzzrec::Input in;
  if (Table().Unmarshal(*r, in)) return 0;

  std::string first = Answer(in);
  if (first.empty()) return 0;  // a time JSON cannot carry, say: answered as an error
  fuzzrec::Input again = ReadBack(first);
  std::string second = Answer(again);
  fuzzrec::Input third = ReadBack(second);
  std::string last = Answer(third);
  if (second != last) {
    std::fprintf(stderr, "answered: %s\nthen: %s\n", second.c_str(), last.c_str());
    std::abort();
  }
  return 0;
}
