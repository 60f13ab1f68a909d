// The value dump: an HTML fragment that shows what a page template holds.
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/reflect/reflect.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/scoped_iterator.h"
#include "common/specification/runtime/unique/unique.h"
#include "common/specification/runtime/web/web_interface.h"

namespace common::specification::runtime::web {

namespace {

// One row of the accessor table. Value stays empty for a method, which is listed by its result
// type alone, and for a field reached through an empty pointer.
struct accessor {
  std::string Name;
  std::string Type;
  std::string Value;
};

// One entry of a dumped collection. An empty Link makes render write the name as plain text
// instead of an anchor.
struct item {
  std::string Name;
  std::string Link;
};

// One annotation. Content is HTML already and goes into the page as markup, while Tag is escaped
// like ordinary text.
struct note {
  std::string Tag;
  annotation::HTML Content;
};

// Everything Dump gathers before any markup is written, so an error halfway returns without a
// partial fragment. An empty member makes render leave its part out, except that empty accessors
// are replaced by a sentence saying so.
struct state {
  std::string Type;
  std::vector<accessor> Accessor;
  std::string Label;
  std::string UniqueName;
  std::string UniqueValue;
  std::string Link;
  std::string LinkOrigin;
  std::string LinkPrefix;
  std::map<std::string, std::string> LinkParameters;
  std::map<std::string, std::string> LinkContributes;
  std::string Canonical;
  std::map<std::string, std::string> CanonicalParameters;
  std::map<std::string, std::string> CanonicalContributes;
  std::vector<note> Annotations;
  std::string IteratorType;
  std::vector<item> Iterator;
};

std::string esc(std::string_view s) { return link::HTMLEscapeString(s); }

// An invalid reference gives the empty string, which is what callers show for a value that is not
// there.
std::string valueText(base::reflect::Ref v) {
  if (!v.IsValid()) return {};
  base::Printer p;
  base::reflect::FormatValue(p, v, base::FormatSpec{});
  return p.Out();
}

// The element's default text form: its String() when it has one, else its
// value as %v prints it, else its type.
std::string defaultText(const Element& e) {
  // A held string is returned as it is, before the text method and reflection are tried.
  if (const std::string* s = e.Get<std::string>()) return *s;
  if (auto t = e.Text()) return *t;
  if (base::reflect::Ref r = e.Ref(); r.IsValid()) return valueText(r);
  return e.TypeName();
}

// Copies into a std::map, so that the table rows come out in key order.
std::map<std::string, std::string> plain(const link::Values& v) { return {v.begin(), v.end()}; }

// Adds nothing for an empty map, not even the caption. Keys and values are escaped but the caption
// is not, so pass fixed text there.
void renderTable(std::string& out, std::string_view caption, const std::map<std::string, std::string>& m) {
  if (m.empty()) return;
  out += "<table><caption>";
  out += caption;
  out += "</caption><tr><th>Key</th><th>Value</th></tr>";
  for (const auto& [k, v] : m) out += "<tr><td>" + esc(k) + "</td><td>" + esc(v) + "</td></tr>";
  out += "</table>";
}

// Works from the gathered state alone and has no way to fail; whatever can go wrong has to happen
// in Dump beforehand.
std::string render(const state& s) {
  std::string out = "<div class=\"dump\"><dl>";
  if (!s.Label.empty()) out += "<dt>Label</dt><dd>" + esc(s.Label) + "</dd>";
  if (!s.UniqueName.empty()) {
    out += "<dt>Unique: <code>" + esc(s.UniqueName) + "</code></dt><dd>" + esc(s.UniqueValue) + "</dd>";
  }
  // The link is written twice, as attribute and as text. Both are escaped: a bare quote would end
  // the href early.
  if (!s.Link.empty()) out += "<dt>Linkable</dt><dd><a href=\"" + esc(s.Link) + "\">" + esc(s.Link) + "</a></dd>";
  if (!s.Canonical.empty()) {
    out += "<dt>Canonical</dt><dd><a href=\"" + esc(s.Canonical) + "\">" + esc(s.Canonical) + "</a></dd>";
  }
  out += "</dl>";

  if (!s.Accessor.empty()) {
    out += "<details><summary>Accessors</summary><table><caption>Dump of <code>" + esc(s.Type) +
           "</code> accessors</caption><tr><th>Name</th><th>Type</th><th>Value</th></tr>";
    for (const accessor& a : s.Accessor) {
      out += "<tr><td>" + esc(a.Name) + "</td><td><code>" + esc(a.Type) + "</code></td><td>" + esc(a.Value) +
             "</td></tr>";
    }
    out += "</table></details>";
  } else {
    out += "<p><code>" + esc(s.Type) + "</code> has no accessors to dump.</p>";
  }

  // The link decides about the whole block. When it is empty, none of the parameter tables appear,
  // even if they hold entries.
  if (!s.Link.empty()) {
    out += "<details><summary>Linkable</summary><dl><dt>Link Origin</dt><dd>" + esc(s.LinkOrigin) +
           "</dd><dt>Link Prefix</dt><dd>" + esc(s.LinkPrefix) + "</dd></dl>";
    renderTable(out, "Link parameters.", s.LinkParameters);
    renderTable(out, "Link contributes these parameters.", s.LinkContributes);
    renderTable(out, "Canonical link parameters.", s.CanonicalParameters);
    renderTable(out, "Link contributes these canonical parameters.", s.CanonicalContributes);
    out += "</details>";
  }

  if (!s.Annotations.empty()) {
    out += "<details><summary>Annotations</summary><dl>";
    // Escaping Content here would show its tags as text.
    for (const note& n : s.Annotations) out += "<dt>" + esc(n.Tag) + "</dt><dd>" + n.Content + "</dd>";
    out += "</dl></details>";
  }

  if (!s.Iterator.empty()) {
    out += "<p>Iterator values of type <code>" + esc(s.IteratorType) + "</code>:</p><ol>";
    for (const item& i : s.Iterator) {
      if (i.Link.empty()) {
        out += "<li>" + esc(i.Name) + "</li>";
      } else {
        out += "<li><a href=\"" + esc(i.Link) + "\">" + esc(i.Name) + "</a></li>";
      }
    }
    out += "</ol>";
  }
  out += "</div>";
  return out;
}

}  // namespace

// Returns the type of the accessor's result, or nullptr when the method is no accessor. A method
// without parameters that returns a string, or a string and an error, gives string; one returning
// a string and an int gives nullptr. A method whose one result is an error gives the error type.
const base::reflect::Type* isAccessorMethod(const base::reflect::Method& m) {
  if (!m.IsExported() || !m.in.empty()) return nullptr;
  if (m.out.size() == 1) return m.out[0];
  if (m.out.size() == 2 && m.out[1] == base::reflect::ErrorType()) return m.out[0];
  return nullptr;
}

base::Result<annotation::HTML> WebInterface::Dump(const Element& value) const {
  // Nil is an ordinary answer with a notice, not an error.
  if (value.IsNil()) return annotation::HTML("<div class=\"dump\">Nothing to dump for <code>nil</code> without type.</div>");

  state s;
  s.Type = value.TypeName();

  // Methods first: those registered for the value's class that are
  // accessors, by name, with their result's type and no value (they are
  // never called).
  for (const base::reflect::Method& m : value.Methods().methods) {
    if (const base::reflect::Type* result = isAccessorMethod(m)) s.Accessor.push_back({m.name, result->name, {}});
  }

  // Fields: the exported fields of a record, or of the record a pointer
  // points to (empty values for an empty pointer).
  base::reflect::Ref r = value.Ref();
  const base::reflect::Type* t = r.GetType();
  // One pointer level is followed. The type comes from the pointer's element type, not from the
  // pointee, so an empty pointer still lists its fields. A pointer to a pointer lists none, since
  // its element is not a record.
  if (t != nullptr && t->kind == base::reflect::Kind::kPointer) {
    t = t->elem;
    r = r.IsNil() ? base::reflect::Ref() : r.Elem();
  }
  if (t != nullptr && t->kind == base::reflect::Kind::kRecord) {
    for (const base::reflect::Field& f : t->Fields()) {
      if (!f.IsPublic()) continue;
      accessor a{std::string(f.Name()), f.GetType()->name, {}};
      // The field's address is computed from the record's address, so there must be a record;
      // otherwise the row keeps its empty value.
      if (r.IsValid()) a.Value = valueText(base::reflect::Ref(f.GetType(), f.Ptr(r.Ptr())));
      s.Accessor.push_back(std::move(a));
    }
  }

  if (auto text = value.Text()) s.Label = *text;
  if (auto u = value.Cast<const unique::UniqueIdentifier>()) {
    std::tie(s.UniqueName, s.UniqueValue) = u->UniqueIdentifierValue();
  }

  // The links are built by this interface, the origin, prefix and parameters are asked from the
  // value itself. A link that cannot be built fails the whole dump.
  if (LinkablePtr l = value.Cast<link::Linkable>()) {
    s.Link = QK_TRY(Link(value));
    s.LinkOrigin = l->LinkOrigin();
    s.LinkPrefix = l->LinkPrefix();
    s.Canonical = QK_TRY(Canonical(value));
    link::ParametersPtr p = l->LinkParameters();
    // The four tables below read through this pointer, so a linkable without parameters ends the
    // dump here.
    if (!p) return std::unexpected(base::New("missing expected link parameters"));
    s.LinkParameters = plain(p->LinkValues(link::Role::kRegular));
    s.LinkContributes = plain(p->ContributedValues(link::Role::kRegular));
    s.CanonicalParameters = plain(p->LinkValues(link::Role::kCanonical));
    s.CanonicalContributes = plain(p->ContributedValues(link::Role::kCanonical));
  }

  if (auto a = value.Cast<const annotation::Annotated>()) {
    annotation::Annotated::AnnotationsResult ar = a->Annotations();
    if (ar.err) return std::unexpected(ar.err);
    if (ar.annotator) {
      // The fixed list sets the order on the page. Tags with empty text are skipped, and when all
      // are empty render omits the section.
      for (std::string_view tag : {"label", "abstract", "discussion"}) {
        annotation::Annotator::TagResult tr = ar.annotator->Tag(tag);
        if (tr.err) return std::unexpected(tr.err);
        if (!tr.text.empty()) s.Annotations.push_back({std::string(tag), tr.text});
      }
    }
  }

  // The items of a collection, each with its link when it is linkable. A
  // scoped collection is read through its channel, which takes the rest of
  // its elements (of its current page when paginated).
  auto addItem = [&](const Element& e) -> base::Error {
    // The first item names the type for the whole list; this must run before the push below, while
    // the list is still empty. Later items of another type do not change it.
    if (s.Iterator.empty()) s.IteratorType = e.TypeName();
    item i{defaultText(e), {}};
    if (e.Cast<link::Linkable>()) {
      base::Result<std::string> l = Link(e);
      if (!l) return l.error();
      i.Link = std::move(*l);
    }
    s.Iterator.push_back(std::move(i));
    return {};
  };
  // The scoped form is tried first, so a value that is both kinds of iterator is read once,
  // through its channel.
  if (auto si = value.Cast<ScopedIterator>()) {
    base::Chan<Element> ch = QK_TRY(si->Channel());
    for (;;) {
      base::Result<Element> e = ch.Receive();
      if (!e) {
        // A closed channel is the normal end of the collection; any other error fails the dump.
        if (e.error() == base::ErrClosed) break;
        return std::unexpected(e.error());
      }
      if (base::Error err = addItem(*e)) return std::unexpected(err);
    }
  } else if (auto it = value.Cast<runtime::Iterator>()) {
    // This context is never cancelled, so the loop relies on the iterator to return a nil element
    // or an error.
    base::Context ctx = base::Background();
    for (;;) {
      Element e = QK_TRY(it->Next(ctx));
      if (e.IsNil()) break;
      if (base::Error err = addItem(e)) return std::unexpected(err);
    }
  }

  return render(s);
}

}  // namespace common::specification::runtime::web
