// The "_onto" link parameter of HTML requests: any value either fails with a
// 400 or unpacks to a linkable whose link is a clean path on this site.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/web/web_interface.h"

namespace web = common::specification::runtime::web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static web::WebInterface* table = [] {
    auto* t = new web::WebInterface();
    web::Route r;
    r.Name = "x";
    r.Methods = std::vector<std::string>{"GET"};
    r.Patterns = {"/x", "/x/{id}", "/x/{id}/{rest...}"};
    t->AppendRoute(r);
    return t;
  }();
  std::string_view value(reinterpret_cast<const char*>(data), size);
  auto linkable = table->ontoLinkable(value, common::specification::runtime::annotation::MissingAnnotator());
  if (!linkable) {
    if (common::specification::runtime::HTTPStatusCode(linkable.error()) != 400) std::abort();
    return 0;
  }
  if (!*linkable) return 0;
  auto link = table->Link(common::specification::runtime::Element(*linkable));
  if (!link) return 0;
  if (!link->starts_with('/') || link->starts_with("//")) std::abort();
  for (unsigned char c : *link) {
    if (c < 0x21 || c >= 0x7f || c == '\\') std::abort();
  }
  return 0;
}
