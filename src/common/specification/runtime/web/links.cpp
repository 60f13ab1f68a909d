/*
 * Turns route names, site paths and linkable objects into addresses, and builds anchors,
 * navigation trails and template functions on top of them. Link and Canonical both go through
 * link(), which takes an origin and its values, adds the further arguments' values and fills a
 * pattern of the route table. LinkOnto gathers the same inputs but packs them as text instead of
 * filling a pattern, and ontoLinkable turns that text back into a linkable that can be linked
 * again. Errors travel back as base::Result, mostly through QK_TRY, so a failing step ends the
 * whole call.
 */
#include "common/specification/runtime/web/links.h"

#include <map>

#include "base/base64.h"
#include "base/format.h"
#include "base/strings.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/link/impression.h"
#include "common/specification/runtime/web/web_interface.h"

namespace common::specification::runtime::web {

namespace {

// A byte that must never reach a path taken from a request: controls
// (CR and LF among them) and the backslash, which browsers read as "/".
bool refusedPathByte(unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; }

// Used twice by ontoLinkable: on the decoded text, and again on the parsed path.
bool hasRefusedByte(std::string_view s) {
  // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative and
  // count as below 0x20.
  for (unsigned char c : s) {
    if (refusedPathByte(c)) return true;
  }
  return false;
}

base::Error badOnto(base::Error err) { return NewHTTPError(http::kStatusBadRequest, std::move(err)); }

}  // namespace

// The pointers are borrowed from the list, so the result must not outlive it. Order is kept, and a
// null entry stays null.
std::vector<const link::LinkableParameters*> WebInterface::rawList(const LinkableParametersList& list) {
  std::vector<const link::LinkableParameters*> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(p.get());
  return out;
}

// ---- LinkOnto and ALink -------------------------------------------------------

std::string LinkOnto::Debug() const { return u.String(); }

// The unpadded URL alphabet lets the value stand in a path segment or a query without further
// escaping.
std::string LinkOnto::String() const { return base::Base64Encode(Debug(), base::Base64Encoding::kRawURL); }

link::ParametersPtr LinkOnto::LinkParameters() const { return link::SingleParameter("_onto", String()); }

// Nothing is escaped here, so both parts must already be fit for HTML. Trimming only decides
// whether the contents are blank; otherwise they are shown with their outer spaces.
annotation::HTML ALink::Render() const {
  return "<a href=\"" + HRef + "\">" + (base::TrimSpace(Contents).empty() ? std::string("-") : Contents) + "</a>";
}

// ---- Links of the table ---------------------------------------------------------

base::Result<std::string> WebInterface::link(const Element& target,
                                             const std::vector<const link::LinkableParameters*>& further,
                                             link::Role role) const {
  // Shared by Link and Canonical, which differ only in the role. For example, "x" with a further
  // linkable identified as 7 fills "/x/{id}" to "/x/7".
  std::string origin;
  link::Values values;
  // A plain string is either a path or a route name and brings no values of its own.
  if (const std::string* s = target.Get<std::string>()) {
    origin = *s;
  } else if (LinkablePtr l = target.Cast<link::Linkable>()) {
    origin = l->LinkOrigin();
    // A linkable may have no parameters; values then stays empty.
    if (link::ParametersPtr p = l->LinkParameters()) values = p->LinkValues(role);
  } else {
    return std::unexpected(base::Errorf("unsupported link type %s", target.TypeName()));
  }

  // A path needs no route, so neither the values nor the further arguments are used. Joining also
  // tidies it: with base "/ui", "/about" gives "/ui/about", and with no base "/a//b/" gives
  // "/a/b".
  if (origin.starts_with('/')) return base::url::JoinPath({basePattern, origin});

  values = link::AppendArguments(std::move(values), role, further);
  const web::Route* route = findRoute(origin);
  if (route == nullptr) return std::unexpected(base::Errorf("unmatched route for link %q", origin));
  // The map keeps the first of equal names, so a later value cannot replace an earlier one here.
  PatternResult filled = route->PatternWithParameters(std::map<std::string, std::string>(values.begin(), values.end()));
  // Reached when the route exists but no pattern of it has all its parameters, as "/y/{_range}"
  // without a "_range".
  if (filled.err) return std::unexpected(filled.err);
  return filled.pattern;
}

base::Result<std::string> WebInterface::Link(const Element& target, const LinkableParametersList& further) const {
  return link(target, rawList(further), link::Role::kRegular);
}

// Where a linkable holds a value for both roles, this takes the canonical one: "_range" set to "3"
// and "-" gives "/y/-" here and "/y/3" from Link.
base::Result<std::string> WebInterface::Canonical(const Element& target, const LinkableParametersList& further) const {
  return link(target, rawList(further), link::Role::kCanonical);
}

base::Result<std::shared_ptr<web::LinkOnto>> WebInterface::LinkOnto(const Element& target,
                                                                    const LinkableParametersList& further) const {
  std::string path;
  link::Values values;
  if (const std::string* s = target.Get<std::string>()) {
    path = *s;
  } else if (LinkablePtr l = target.Cast<link::Linkable>()) {
    path = l->LinkOrigin();
    if (link::ParametersPtr p = l->LinkParameters()) values = p->LinkValues(link::Role::kRegular);
  } else {
    return std::unexpected(base::Errorf("unsupported link onto type %s", target.TypeName()));
  }
  // An unknown route name fails at packing, before the value is handed out. Paths are not looked
  // up.
  if (!path.starts_with('/') && findRoute(path) == nullptr) {
    return std::unexpected(base::Errorf("unmatched route for link onto %q", path));
  }
  values = link::AppendArguments(std::move(values), link::Role::kRegular, rawList(further));

  base::url::URL u;
  // The route name or path is stored as given, without the base pattern; link() adds the base
  // after unpacking.
  u.path = path;
  base::url::Values query;
  for (const auto& [name, value] : values) query.Add(name, value);
  u.raw_query = query.Encode();
  return std::make_shared<web::LinkOnto>(std::move(u));
}

// The unpacking of a return-onto value, which comes from the request: only
// a path on this site (or a route name of the table) with its query is
// accepted. Anything else, and any value that does not decode, is a bad
// request (400), so that the value can never reach a Location header as
// anything but a clean, escaped path.
base::Result<LinkablePtr> WebInterface::ontoLinkable(std::string_view value,
                                                     const annotation::AnnotatorPtr& annotator) const {
  auto decoded = base::Base64Decode(value, base::Base64Encoding::kRawURL);
  // A value with "=" padding already fails here, because the raw encoding has none.
  if (!decoded) return std::unexpected(badOnto(decoded.error()));
  const std::string& text = *decoded;
  if (hasRefusedByte(text)) {
    return std::unexpected(badOnto(base::Errorf("onto link %q holds a control character or backslash", text)));
  }
  auto parsed = base::url::Parse(text);
  if (!parsed) return std::unexpected(badOnto(parsed.error()));
  const base::url::URL& u = *parsed;
  // The host is tested apart from the scheme because a reference starting with "//" names a host
  // without any scheme.
  if (!u.scheme.empty() || !u.host.empty() || u.user || !u.opaque.empty()) {
    return std::unexpected(badOnto(base::Errorf("onto link %q leaves the site", text)));
  }
  // Escapes such as %0A or %5C pass the first check as ordinary characters and become the refused
  // bytes only in the parsed path.
  if (hasRefusedByte(u.path)) {
    return std::unexpected(badOnto(base::Errorf("onto link %q holds a control character or backslash", text)));
  }

  // A path keeps no base pattern here: it was packed without one, and the
  // link of the unpacked linkable joins the base again.
  std::string origin;
  if (u.path.starts_with('/')) {
    // The escaped form is kept because link() only joins a path origin to the base and fills no
    // pattern that would escape it.
    origin = base::url::CleanPath(u.EscapedPath());
  } else if (!u.path.empty()) {
    // Checked again although LinkOnto did so, since the request may carry a name that was never
    // packed here.
    if (findRoute(u.path) == nullptr) {
      return std::unexpected(badOnto(base::Errorf("unmatched route for link onto %q", u.path)));
    }
    origin = u.path;
  }

  link::ImpressionPtr impression = QK_TRY(link::NewMinimalImpression(origin, nullptr, annotator));
  // This is success with an empty pointer, so callers must test the pointer as well as the result.
  if (!impression) return LinkablePtr();
  // Query has undone the escaping, so "id=a+b" is set as "a b". A repeated name is set once for
  // each value, in turn.
  for (const auto& [name, values] : u.Query()) {
    for (const std::string& v : values) impression->LinkSetParameter(name, v, link::Role::kRegular);
  }
  return LinkablePtr(std::move(impression));
}

base::Result<std::shared_ptr<web::ALink>> WebInterface::ALink(const Element& target,
                                                              const LinkableParametersList& further) const {
  // The web:: prefix is needed because inside the class the plain name means the method.
  auto a = std::make_shared<web::ALink>();
  a->HRef = QK_TRY(Link(target, further));
  // Text targets have no label, so their contents stay empty and Render shows "-".
  if (LinkablePtr l = target.Cast<link::Linkable>()) a->Contents = QK_TRY(link::Label(*l));
  return a;
}

// Builds one anchor per entry, but folds an entry into the anchor before it when both lead to the
// same place. Only neighbours are compared, so "/x", "/x/3", "/x" stays three anchors.
base::Result<std::vector<std::shared_ptr<web::ALink>>> WebInterface::NavLinks(const FocusLinks& entries) const {
  std::vector<std::shared_ptr<web::ALink>> out;
  for (const std::shared_ptr<FocusLink>& entry : entries) {
    if (!entry) continue;
    Element e{LinkablePtr(entry)};
    std::shared_ptr<web::ALink> a = QK_TRY(ALink(e));
    a->Focus = entry->LinkFocus;
    // The canonical address is only needed for a comparison, so the first anchor skips it.
    if (!out.empty()) {
      std::string canonical = QK_TRY(Canonical(e));
      web::ALink& last = *out.back();
      // The second test catches an entry that differs only in its regular values: "/y/3" after
      // "/y/-" is folded if its canonical address is "/y/-".
      if (last.HRef == a->HRef || last.HRef == canonical) {
        // The earlier anchor keeps its label but takes over the focus, which would otherwise be
        // lost with the dropped entry.
        if (a->Focus) last.Focus = true;
        continue;
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

// The function holds a bare pointer to this table, which must outlive it. Nil gives an empty
// result with status 0 and no error; a failed link gives status 0 with the error.
web::HRefFunc WebInterface::HRefFunc() const {
  return [this](const Element& value) -> HRefResult {
    if (value.IsNil()) return {};
    auto href = Link(value);
    if (!href) return {"", 0, href.error()};
    return {*href, http::kStatusFound, {}};
  };
}

// ---- Template functions -----------------------------------------------------------

namespace {

// The further linkables among a template call's arguments, from position 1.
LinkableParametersList furtherArguments(std::span<const Element> args) {
  // Arguments that are not linkable parameters are skipped without an error.
  LinkableParametersList out;
  for (size_t i = 1; i < args.size(); ++i) {
    if (auto p = args[i].Cast<link::LinkableParameters>()) out.push_back(std::move(p));
  }
  return out;
}

// A call without arguments yields a nil element, so the functions report an unsupported type
// instead of reading past the span.
Element first(std::span<const Element> args) { return args.empty() ? Element() : args.front(); }

template <class F>
std::shared_ptr<const TemplateFunc> templateFunc(F f) {
  return std::make_shared<const TemplateFunc>(std::move(f));
}

}  // namespace

// Except for "refocus", each function captures this table by pointer, so the map must not be used
// after the table is gone.
TemplateFuncMap WebInterface::TemplateFuncs() const {
  TemplateFuncMap m;
  m["alink"] = templateFunc([this](std::span<const Element> args) -> base::Result<Element> {
    return Element(QK_TRY(ALink(first(args), furtherArguments(args))));
  });
  m["link"] = templateFunc([this](std::span<const Element> args) -> base::Result<Element> {
    return Element(QK_TRY(Link(first(args), furtherArguments(args))));
  });
  m["canonical"] = templateFunc([this](std::span<const Element> args) -> base::Result<Element> {
    return Element(QK_TRY(Canonical(first(args), furtherArguments(args))));
  });
  m["onto"] = templateFunc([this](std::span<const Element> args) -> base::Result<Element> {
    return Element(QK_TRY(LinkOnto(first(args), furtherArguments(args))));
  });
  m["refocus"] = templateFunc([](std::span<const Element> args) -> base::Result<Element> {
    LinkablePtr l = first(args).Cast<link::Linkable>();
    if (!l) return std::unexpected(base::Errorf("refocus of %s: not linkable", first(args).TypeName()));
    return Element(QK_TRY(link::Refocus(*l)));
  });
  m["navlinks"] = templateFunc([this](std::span<const Element> args) -> base::Result<Element> {
    // The named copy keeps the element alive while entries points to what it holds.
    const Element arg = first(args);
    const FocusLinks* entries = arg.Get<FocusLinks>();
    if (!entries) return std::unexpected(base::Errorf("navlinks of %s: not a link hierarchy", arg.TypeName()));
    return Element(QK_TRY(NavLinks(*entries)));
  });
  m["dump"] = templateFunc([this](std::span<const Element> args) -> base::Result<Element> {
    return Element(QK_TRY(Dump(first(args))));
  });
  return m;
}

}  // namespace common::specification::runtime::web
