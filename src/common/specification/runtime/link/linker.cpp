/*
 * Stores where an object links to and answers origin, prefix and parameters from it, with free
 * functions that read, extend and walk such links. A linker has its own list, made on first need,
 * and may hold a shared start that is written into that list only when someone asks for it or
 * links again. A represented value can override the origin and add to or replace the parameters.
 * Code that changes the link must write out a pending start before dropping it, or its entries are
 * lost.
 */
#include "common/specification/runtime/link/linker.h"


#include "base/cast.h"
#include "base/strings.h"
#include "common/specification/runtime/unique/unique.h"

namespace common::specification::runtime::link {

void SharedLink::AppendTo(Parameters& params, ParameterPtr extra) const {
  // Counts what follows the list's own entries: with a range not given and an identifier as extra,
  // 2 + 1 = 3.
  size_t more = (range.empty() ? 0 : rangeGiven ? 1 : 2) + (extra ? 1 : 0);
  if (list != nullptr) params.AppendFirstContributed(*list, size, more);
  if (!range.empty()) {
    if (!rangeGiven) params.Append(std::make_shared<Parameter>(Parameter{range, "-", false, Role::kRegular}));
    params.Append(std::make_shared<Parameter>(Parameter{range, "-", false, Role::kCanonical}));
  }
  if (extra) params.AppendContributed(nullptr, std::move(extra));
}

std::string Linker::LinkOrigin() const {
  if (const LinkableOrigin* origin = represented().origin) {
    if (std::string o = origin->LinkOrigin(); !o.empty()) return o;
  }
  return ownLinkOrigin();
}

const ParametersPtr& Linker::ownParameters() const {
  // Once the list exists the start is never expanded again, so callers may keep the pointer and
  // see later additions. The start itself stays set, because origin and prefix were not copied out
  // of it when it was linked.
  if (params_) return params_;
  params_ = std::make_shared<Parameters>();
  if (start_) {
    ParameterPtr identifier;
    // Presence decides, not content: an empty identifier still gets its entry, under the start's
    // prefix.
    if (identifier_) identifier = std::make_shared<Parameter>(Parameter{start_->prefix, *identifier_});
    start_->AppendTo(*params_, std::move(identifier));
  }
  return params_;
}

ParametersPtr Linker::LinkParameters() const {
  const Faces& faces = represented();
  if (faces.params) {
    if (ParametersPtr theirs = faces.params->LinkParameters()) {
      ParametersBehaviour behaviour = faces.behaviour ? faces.behaviour->LinkBehaviour() : 0;
      if (behaviour == 1) return theirs;
      // Merging into a new list keeps the represented value's entries out of the linker's own. The
      // caller gets a snapshot, and appending to it does not change the link.
      auto merged = std::make_shared<Parameters>();
      merged->Copy(ownParameters().get());
      merged->AppendContributed(theirs.get());
      return merged;
    }
  }
  return ownParameters();
}

void Linker::SetLink(std::string origin, std::string prefix, const Parameters* params) {
  SetLink(std::move(origin), std::move(prefix), params, nullptr);
}

void Linker::SetLink(std::string origin, std::string prefix, const Parameters* params, ParameterPtr extra) {
  // What the shared start held becomes the list's first.
  if (start_ || params || extra) ownParameters()->AppendContributed(params, std::move(extra));
  start_.reset();
  identifier_.reset();
  origin_ = std::move(origin);
  prefix_ = std::move(prefix);
}

void Linker::SetLink(SharedLinkPtr start, std::optional<std::string> identifier) {
  if (!start) return SetLink(std::string(), std::string(), nullptr);
  // The start can stay pending only while there is no list and no earlier start; otherwise its
  // entries must follow what is already there.
  if (!params_ && !start_) {
    start_ = std::move(start);
    identifier_ = std::move(identifier);
    return;
  }
  ParameterPtr entry;
  if (identifier) entry = std::make_shared<Parameter>(Parameter{start->prefix, std::move(*identifier)});
  // ownParameters() writes out an earlier pending start first, so this must run before start_ is
  // reset below.
  start->AppendTo(*ownParameters(), std::move(entry));
  start_.reset();
  identifier_.reset();
  origin_ = start->origin;
  prefix_ = start->prefix;
}

void Linker::CopyLink(const Linkable& other) {
  // Everything is read before the first member is written, so the copy also works when other is
  // this same object.
  std::string origin = other.LinkOrigin();
  std::string prefix = other.LinkPrefix();
  ParametersPtr theirs = other.LinkParameters();
  auto fresh = std::make_shared<Parameters>();
  fresh->Copy(theirs.get());
  start_.reset();
  identifier_.reset();
  origin_ = std::move(origin);
  prefix_ = std::move(prefix);
  params_ = std::move(fresh);
}

void Linker::SetLinkRepresents(std::shared_ptr<const void> value, const LinkableOrigin* origin,
                               const LinkableParameters* params, const LinkableBehaviour* behaviour) {
  represents_ = std::move(value);
  findFaces_ = nullptr;
  // The faces are plain pointers; represents_ holds the value that they are used with. A null
  // value clears them whatever was passed.
  represented_ = represents_ ? Faces{origin, params, behaviour} : Faces{};
}

void Linker::setLinkRepresents(std::shared_ptr<const void> value, FindFaces find) {
  represents_ = std::move(value);
  findFaces_ = represents_ ? find : nullptr;
  represented_ = {};
}

void Linker::LinkSetParameter(std::string_view name, std::string value, Role role) {
  ownParameters()->Append(
      std::make_shared<Parameter>(Parameter{Join(ownLinkPrefix(), name), std::move(value), false, role}));
}

void Linker::LinkSetContributes(std::string_view name, std::string value, Role role) {
  ownParameters()->Append(
      std::make_shared<Parameter>(Parameter{Join(ownLinkPrefix(), name), std::move(value), true, role}));
}

base::Result<std::string> ParameterFor(const Linkable& object, const ParameterFunc& reader, std::string_view name) {
  return reader(Join(object.LinkPrefix(), name));
}

base::Result<bool> ContainsParameter(const Linkable& object, const ParameterFunc& reader,
                                     std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    base::Result<std::string> v = ParameterFor(object, reader, name);
    if (!v) return std::unexpected(v.error());
    // An empty value counts as absent. The first value found or the first error ends the search,
    // so the order of names decides which one is reported.
    if (!v->empty()) return true;
  }
  return false;
}

void SetLinkFrom(Linkable& child, const Linkable& parent, std::string_view name, std::string_view field) {
  std::string prefix = parent.LinkPrefix();
  ParametersPtr theirs = parent.LinkParameters();
  ParameterPtr named;
  if (!field.empty()) named = std::make_shared<Parameter>(Parameter{Join(prefix, "_field"), std::string(field)});
  // A linker whose list is its own (it represents nothing with a list of
  // its own) takes the field's entry with the parent's.
  auto* linker = base::DynamicCast<Linker>(&child);
  if (linker && linker->represented().params == nullptr) {
    linker->SetLink(parent.LinkOrigin(), Join(prefix, name), theirs.get(), std::move(named));
    return;
  }
  child.SetLink(parent.LinkOrigin(), Join(prefix, name), theirs.get());
  if (!named) return;
  if (ParametersPtr own = child.LinkParameters()) own->Append(std::move(named));
}

base::Result<std::map<std::string, LinkablePtr>> DistilLink(const base::Context& ctx, LinkablePtr value,
                                                            const ParameterFunc& reader) {
  std::map<std::string, LinkablePtr> found;
  LinkablePtr current = std::move(value);
  while (current) {
    if (base::Error err = ctx.Err()) return std::unexpected(err);
    found.insert_or_assign(current->LinkPrefix(), current);
    base::Result<LinkablePtr> next = current->DistilLink(ctx, reader);
    if (!next) return std::unexpected(next.error());
    // Null means there is nothing further, and an object that returns itself is the end of its own
    // chain. The current object is already recorded at this point.
    if (*next == nullptr || next->get() == current.get()) break;
    current = std::move(*next);
  }
  return found;
}

// Emplace keeps the first value for a name, which sets the precedence: given arguments, then
// objects in order, and within an object its identifier before its link values. The pointers must
// not be null.
Values AppendArguments(Values args, Role role, const std::vector<const LinkableParameters*>& objects) {
  for (const LinkableParameters* object : objects) {
    if (auto* u = dynamic_cast<const unique::UniqueIdentifier*>(object)) {
      auto [field, identifier] = u->UniqueIdentifierValue();
      args.emplace(base::ToLowerASCII(field), std::move(identifier));
    }
    if (ParametersPtr list = object->LinkParameters()) {
      for (auto& [name, value] : list->LinkValues(role)) args.emplace(name, value);
    }
  }
  return args;
}

Values Arguments(const std::vector<const LinkableParameters*>& objects) {
  return AppendArguments({}, Role::kRegular, objects);
}

std::string HTMLEscapeString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A single pass over the input, so the ampersands of the inserted entities are not escaped
  // again. Bytes of multi-byte characters go through unchanged.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
  return out;
}

base::Result<annotation::HTML> Label(const Linkable& object) {
  // The first kind that matches decides, even if its text is empty. A label of the object's own is
  // HTML already and is returned as it is, while a text form is plain text and has to be escaped.
  // Annotations are consulted only when neither is offered, and having no annotator gives an empty
  // label, not an error.
  if (auto* l = dynamic_cast<const Labelled*>(&object)) return l->LinkLabel();
  if (auto* s = dynamic_cast<const Stringer*>(&object)) return HTMLEscapeString(s->String());
  auto [annotator, err] = object.Annotations();
  if (err) return std::unexpected(err);
  if (!annotator) return annotation::HTML();
  auto [text, terr] = annotator->Tag("label");
  if (terr) return std::unexpected(terr);
  return text;
}

}  // namespace common::specification::runtime::link
