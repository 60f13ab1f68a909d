// Request parsing from outside input: media types, Accept, multipart
// bodies under small limits, Range headers and routing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/http/http.h"
#include "base/http/mime.h"
#include "base/http/recorder.h"
#include "base/http/serve.h"

namespace {

// Builds the routes on the first call and hands the same mux to every later input. It is allocated
// and never deleted, so no destructor runs for it at exit.
base::http::ServeMux& Mux() {
  static base::http::ServeMux* mux = [] {
    auto* m = new base::http::ServeMux;
    auto ok = [](base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write("ok"); };
    (void)m->Handle("GET /uii/{uii...}", ok);
    (void)m->Handle("/items/{id}", ok);
    (void)m->Handle("POST /items/{id}/x", ok);
    (void)m->Handle("/static/", ok);
    (void)m->Handle("/{$}", ok);
    return m;
  }();
  return *mux;
}

}  // namespace

// Feeds the same bytes to each parser in turn. Results are dropped, so an input that is merely
// refused passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)base::http::ParseMediaType(text);
  (void)base::http::AcceptsMediaType(text, "text/event-stream");

  // Multipart body under small limits.
  if (auto r = base::http::NewTestRequest("POST", "/u", std::string(text))) {
    // The boundary is fixed, so the input has to contain "--XyZ" itself to delimit a part.
    r->header.Set("Content-Type", "multipart/form-data; boundary=XyZ");
    r->form_limits.max_multipart_bytes = 1 << 16;
    r->form_limits.extra_text_bytes = 1 << 12;
    r->form_limits.max_parts = 50;
    // An error converts to true, so files are opened only after a parse that succeeded and left a
    // form.
    if (!r->ParseMultipartForm(64) && r->multipart_form) {
      for (const auto& [name, files] : r->multipart_form->file) {
        for (const auto& f : files) {
          if (auto content = f->Open()) (void)base::io::ReadAll(**content);
        }
      }
    }
  }

  // Range and conditional headers against a small content.
  if (auto r = base::http::NewTestRequest("GET", "/f")) {
    r->header.Set("Range", std::string(text.substr(0, 200)));
    base::io::StringReader content("0123456789abcdef");
    (void)base::http::Record(
        [&](base::http::ResponseWriter& w, base::http::Request& req) {
          // The content is 16 bytes long, so "bytes=10-" asks for its last six, "abcdef". The
          // constant modification time keeps a run repeatable.
          base::http::ServeContent(w, req, "f.txt", base::Unix(1700000000, 0), content);
        },
        *r);
  }

  // Routing of an arbitrary target.
  if (auto r = base::http::NewTestRequest("GET", "/" + std::string(text.substr(0, 300)))) {
    (void)base::http::Record(Mux().AsHandler(), *r);
  }
  return 0;
}
