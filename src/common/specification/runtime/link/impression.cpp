/*
 * Builds detached copies of linkable objects and can move such a copy to the top level of its
 * origin. An object is probed with dynamic_cast for an identifier and a text form, the matching
 * class is made, and CopyLink then fills in the link. Refocus builds on that: it narrows the
 * copied parameters, swaps them in, clears the prefix and only then adds the defaults that are
 * missing, because the setters join the current prefix to the name.
 */
#include "common/specification/runtime/link/impression.h"

#include "base/format.h"

namespace common::specification::runtime::link {
namespace {

// The parameters of an object at prefix, renamed as they read at the top
// level: those under the prefix lose it, and the selection that the
// object's collection made of it ("items__range", "items__unique" for an
// element at "items__unique") become "_range" and "_unique". Everything
// else belongs to the levels above and is dropped. At the top level every
// entry stays as it is.
Parameters Narrowed(const Parameters& params, const std::string& prefix) {
  if (prefix.empty()) return Parameters(params.Entries());
  std::string collection = prefix;
  // "_unique" has no collection name before it and is too short to end with "__unique", so it
  // needs its own case; its range is then plain "_range".
  if (prefix == "_unique") {
    collection.clear();
  } else if (prefix.ends_with("__unique")) {
    collection = prefix.substr(0, prefix.size() - std::string_view("__unique").size());
  }
  std::string range = Join(collection, "_range"), unique = Join(collection, "_unique");
  std::string below = prefix + "_";

  Parameters kept;
  for (const ParameterPtr& p : params.Entries()) {
    if (!p) continue;
    std::string name;
    if (p->Name == range) {
      name = "_range";
    } else if (p->Name == unique) {
      name = "_unique";
    } else if (p->Name.starts_with(below) && p->Name.size() > below.size()) {
      name = p->Name.substr(below.size());
    } else {
      continue;
    }
    // Params shares its entries with whoever holds them, so the rename is done on a copy.
    auto renamed = std::make_shared<Parameter>(*p);
    renamed->Name = std::move(name);
    kept.Append(std::move(renamed));
  }
  return kept;
}

}  // namespace

base::Result<ImpressionPtr> NewImpression(const Linkable& object) {
  auto [annotator, err] = object.Annotations();
  if (err) return std::unexpected(base::Errorf("impression: %w", err));

  auto* u = dynamic_cast<const unique::UniqueIdentifier*>(&object);
  auto* s = dynamic_cast<const Stringer*>(&object);
  std::shared_ptr<impression> made;
  if (u) {
    auto [field, identifier] = u->UniqueIdentifierValue();
    if (s) {
      made = std::make_shared<namedUniqueImpression>(annotator, std::move(field), std::move(identifier), s->String());
    } else {
      made = std::make_shared<uniqueImpression>(annotator, std::move(field), std::move(identifier));
    }
  } else if (s) {
    made = std::make_shared<namedImpression>(annotator, s->String());
  } else {
    made = std::make_shared<impression>(annotator);
  }
  made->CopyLink(object);
  return made;
}

base::Result<ImpressionPtr> NewMinimalImpression(std::string origin, const Values* values,
                                                 const annotation::AnnotatorPtr& annotator) {
  // Success with a null pointer: callers have to test the value as well as the Result.
  if (origin.empty()) return nullptr;
  auto [found, err] = annotator->Get(origin);
  if (err) return std::unexpected(err);
  auto made = std::make_shared<impression>(found ? found : annotator);
  made->SetLink(std::move(origin), "", nullptr);
  if (values) made->LinkParameters()->AppendValues(*values);
  return made;
}

base::Result<LinkablePtr> Refocus(const Linkable& object) {
  std::string prefix = object.LinkPrefix();
  ImpressionPtr made = QK_TRY(NewImpression(object));
  ParametersPtr params = made->LinkParameters();
  Parameters kept = Narrowed(*params, prefix);
  made->setLinkParameters(kept);
  // With null parameters this changes origin and prefix but leaves the list just installed. It has
  // to come before the setters below: under the old prefix "items__unique" the default would be
  // named "items__unique__range" instead of "_range".
  made->SetLink(made->LinkOrigin(), "", nullptr);
  if (!kept.Contains("_range")) made->LinkSetParameter("_range", "-", Role::kRegular);
  if (!kept.Contains("_unique")) {
    if (auto* u = dynamic_cast<const uniqueImpression*>(made.get()))
      made->LinkSetParameter("_unique", u->uniqueIdentifier, Role::kRegular);
  }
  return LinkablePtr(made);
}

void impression::setLinkParameters(const Parameters& params) {
  ReplaceLinkParameters(std::make_shared<Parameters>(params.Entries()));
}

}  // namespace common::specification::runtime::link
