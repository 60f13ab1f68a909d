// Page links: return-onto links, anchors, and the functions that page
// templates call.
//
// A link is a route's pattern filled with link values (WebInterface::Link);
// a return-onto link packs an address with its values into the one link
// parameter "_onto", so that a form posted from one page can lead back to
// it:
//
//   auto onto = QK_TRY(table.LinkOnto(Element(std::string("classic.items")), {selected}));
//   onto->String();            // "eD9fcmFuZ2U9MiZpZD1hK2I"  (x?_range=2&id=a+b, packed)
//   table.Link(Element(std::string("classic.itemsdelete")), {onto});
//
// An ALink is an anchor element with the linked object's label; its parts
// are trusted HTML and are inserted as they stand.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "base/url/url.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/element.h"
#include "common/specification/runtime/link/linker.h"

namespace common::specification::runtime::web {

// A return-onto link: a relative reference of a path and an encoded query.
class LinkOnto final : public link::LinkableParameters {
 public:
  explicit LinkOnto(base::url::URL u) : u(std::move(u)) {}

  // The reference's text in unpadded URL-alphabet base64: letters, digits,
  // "-" and "_" only.
  std::string String() const;
  // The reference's text before packing ("x?_range=2&id=a+b").
  std::string Debug() const;
  // One regular parameter "_onto" = String().
  link::ParametersPtr LinkParameters() const override;

  const base::url::URL u;
};

// An anchor element.
struct ALink {
  std::string HRef;             // trusted attribute text
  annotation::HTML Contents;    // trusted HTML; "-" is shown when blank
  bool Focus = false;           // the page's own focus in a navigation trail

  // <a href="HRef">Contents</a>
  annotation::HTML Render() const;
  std::string String() const { return Render(); }
};

// A function offered to page templates: called with the template's
// arguments, it gives one value or an error.
class TemplateFunc {
 public:
  using Fn = std::function<base::Result<Element>(std::span<const Element> args)>;
  explicit TemplateFunc(Fn fn) : fn_(std::move(fn)) {}
  base::Result<Element> Call(std::span<const Element> args) const { return fn_(args); }

 private:
  Fn fn_;
};

}  // namespace common::specification::runtime::web
