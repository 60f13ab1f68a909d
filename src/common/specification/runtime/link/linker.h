// The link state of model objects, and how links are named and followed.
//
// Every object a model operation hands out (a scoped record view, a scoped
// collection, an element, an impression) can be linked to. Its Linker holds
// the link: the origin (the route name of the operation that made the
// top-level result, or a path), the prefix (the object's position below that
// result) and the link parameters (parameters.h). An object is Linkable when
// it derives from Linker and adds Annotations and DistilLink:
//
//   class ScopedEvent : public link::Linker {
//     AnnotationsResult Annotations() const override;
//     base::Result<link::LinkablePtr> DistilLink(const base::Context&, const link::ParameterFunc&) override;
//   };
//
//   event->SetLink("eventstore.history", "", nullptr);         // top level
//   link::SetLinkFrom(*actions, *event, "actions", "actions");  // a field below it
//
// On an HTML request the route framework follows the request's parameters
// from the operation's result down, level by level (DistilLink), and renders
// each object's origin and link values as a URL.
//
// None of these types is safe for concurrent use: an object is made, linked
// and read within one request.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cast.h"
#include "base/context.h"
#include "base/error.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/link/parameters.h"

namespace common::specification::runtime::link {

class LinkableOrigin {
 public:
  virtual ~LinkableOrigin() = default;
  virtual std::string LinkOrigin() const = 0;
};

class LinkableParameters {
 public:
  virtual ~LinkableParameters() = default;
  // The object's parameters; may be null.
  virtual ParametersPtr LinkParameters() const = 0;
};

// Answered by a represented object that wants its own parameters used alone
// (behaviour 1).
class LinkableBehaviour {
 public:
  virtual ~LinkableBehaviour() = default;
  virtual ParametersBehaviour LinkBehaviour() const = 0;
};

// An object with its own link label.
class Labelled {
 public:
  virtual ~Labelled() = default;
  virtual base::Result<annotation::HTML> LinkLabel() const = 0;
};

// An object with a text form, which labels its links (HTML-escaped) when it
// has no label of its own.
class Stringer {
 public:
  virtual ~Stringer() = default;
  virtual std::string String() const = 0;
};

class Linkable;
using LinkablePtr = std::shared_ptr<Linkable>;

// The link that the elements of one collection start with, shared by them
// all and never changed once made: origin, prefix and the entries, which
// are the first `size` entries of `list` (a list's entries are never
// changed, and it only grows), then, when `range` is not empty, range = "-"
// regular (unless rangeGiven: those entries have one) and canonical; each
// as SetLink appends it (Contributed cleared).
struct SharedLink {
  std::string origin;
  std::string prefix;
  ParametersPtr list;
  size_t size = 0;
  std::string range;
  bool rangeGiven = false;

  // Appends the entries to params, then extra (null: nothing more).
  void AppendTo(Parameters& params, ParameterPtr extra) const;
};
using SharedLinkPtr = std::shared_ptr<const SharedLink>;

class Linkable : public virtual annotation::Annotated,
                 public virtual LinkableOrigin,
                 public virtual LinkableParameters {
 public:
  // The object that the request's parameters select inside this one; null,
  // or this object itself, when the selection ends here.
  virtual base::Result<LinkablePtr> DistilLink(const base::Context& ctx, const ParameterFunc& reader) = 0;
  virtual std::string LinkPrefix() const = 0;
  virtual void SetLink(std::string origin, std::string prefix, const Parameters* params) = 0;
};

// The link state, embedded as the first base of every linkable object.
class Linker : public virtual Linkable {
 public:
  // The represented value's origin when it answers one that is not empty,
  // else the linker's own.
  std::string LinkOrigin() const override;
  // The represented value's parameters when it answers LinkableParameters
  // with a list: that list itself for behaviour 1, else a new list of
  // copies of the linker's entries and then of the value's (Contributed
  // cleared). Otherwise the linker's own live list: what is appended to it
  // becomes part of the link.
  ParametersPtr LinkParameters() const override;
  std::string LinkPrefix() const override { return ownLinkPrefix(); }
  // Sets origin and prefix and appends params' entries with Contributed
  // cleared (Parameters::AppendContributed) after those already held. Final:
  // the overload below must do what it does.
  void SetLink(std::string origin, std::string prefix, const Parameters* params) final;
  // SetLink, then extra appended as well (null: nothing more), in one go.
  void SetLink(std::string origin, std::string prefix, const Parameters* params, ParameterPtr extra);
  // SetLink(start's origin, start's prefix, its entries), then, when
  // identifier is given, the regular entry start's prefix = identifier (a
  // collection links each element so: its entries, then the element's
  // identifier). A linker that holds no link yet keeps start as it is and
  // makes its list only when the list is asked for or added to.
  void SetLink(SharedLinkPtr start, std::optional<std::string> identifier);

  // Takes other's origin, prefix and a copy of its parameters (their
  // Contributed flags kept); what is represented stays.
  void CopyLink(const Linkable& other);
  // The value this object currently stands for (a union resource's typed
  // view); null for none. Its LinkableOrigin, LinkableParameters and
  // LinkableBehaviour are consulted.
  void SetLinkRepresents(std::shared_ptr<const void> value, const LinkableOrigin* origin,
                         const LinkableParameters* params, const LinkableBehaviour* behaviour);
  // The same with the interfaces that value's object offers; they are
  // looked for only when the link is first asked for (most views are
  // written out and never linked).
  template <class T>
  void SetLinkRepresents(std::shared_ptr<T> value) {
    FindFaces find = nullptr;
    if constexpr (std::is_polymorphic_v<T>) {
      find = [](const void* v) -> Faces {
        auto* object = static_cast<const T*>(v);
        return {base::DynamicCast<const LinkableOrigin>(object), base::DynamicCast<const LinkableParameters>(object),
                base::DynamicCast<const LinkableBehaviour>(object)};
      };
    }
    const void* object = value.get();
    setLinkRepresents(std::shared_ptr<const void>(std::move(value), object), find);
  }
  const std::shared_ptr<const void>& LinkRepresents() const { return represents_; }

  // Appends Join(prefix, name) = value with the role, not contributed.
  void LinkSetParameter(std::string_view name, std::string value, Role role);
  // The same, contributed.
  void LinkSetContributes(std::string_view name, std::string value, Role role);

 protected:
  // What Linker::LinkPrefix gives, without a copy.
  const std::string& ownLinkPrefix() const { return start_ ? start_->prefix : prefix_; }
  // The linker's own origin, without a copy (what LinkOrigin gives when
  // nothing represented answers one).
  const std::string& ownLinkOrigin() const { return start_ ? start_->origin : origin_; }
  // Replaces the list (impressions).
  void ReplaceLinkParameters(ParametersPtr params) { params_ = std::move(params); }

 private:
  friend void SetLinkFrom(Linkable& child, const Linkable& parent, std::string_view name, std::string_view field);

  // The live list, made (from start_ and identifier_ while they hold the
  // link) on first use.
  const ParametersPtr& ownParameters() const;

  // What the represented value offers of the link interfaces, and how to
  // find it from the value.
  struct Faces {
    const LinkableOrigin* origin = nullptr;
    const LinkableParameters* params = nullptr;
    const LinkableBehaviour* behaviour = nullptr;
  };
  using FindFaces = Faces (*)(const void* value);
  void setLinkRepresents(std::shared_ptr<const void> value, FindFaces find);
  // The represented value's interfaces, looked for on first use.
  const Faces& represented() const {
    if (findFaces_) {
      represented_ = findFaces_(represents_.get());
      findFaces_ = nullptr;
    }
    return represented_;
  }

  // The link is either origin_, prefix_ and params_, or, while start_ is
  // set, start_'s origin and prefix with params_ (once made: start_'s
  // entries and the identifier entry, then whatever was added).
  std::string origin_;
  std::string prefix_;
  mutable ParametersPtr params_;
  SharedLinkPtr start_;
  std::optional<std::string> identifier_;
  std::shared_ptr<const void> represents_;
  // Set while represented_ is still to be looked for.
  mutable FindFaces findFaces_ = nullptr;
  mutable Faces represented_;
};

// The reader's answer for Join(object's prefix, name).
base::Result<std::string> ParameterFor(const Linkable& object, const ParameterFunc& reader, std::string_view name);
// Whether the reader has a non-empty value for any of the names (each
// joined to the object's prefix); stops at the first error.
base::Result<bool> ContainsParameter(const Linkable& object, const ParameterFunc& reader,
                                     std::span<const std::string_view> names);
inline base::Result<bool> ContainsParameter(const Linkable& object, const ParameterFunc& reader,
                                            std::initializer_list<std::string_view> names) {
  return ContainsParameter(object, reader, std::span<const std::string_view>(names.begin(), names.size()));
}

// Links child as the field name of parent: parent's origin, prefix
// Join(parent prefix, name) and copies of parent's parameters, then, when
// field is not empty, Join(parent prefix, "_field") = field.
void SetLinkFrom(Linkable& child, const Linkable& parent, std::string_view name, std::string_view field);

// The objects that the request's parameters select, level by level from
// value down, by prefix. A null value gives an empty map. Ends with the
// context's error once it has ended, or with a level's error unchanged.
base::Result<std::map<std::string, LinkablePtr>> DistilLink(const base::Context& ctx, LinkablePtr value,
                                                            const ParameterFunc& reader);

// args, then for each object in order its unique identifier (filed under
// its field name in lower case) and its link values for role, each name
// filed only when not yet present.
Values AppendArguments(Values args, Role role, const std::vector<const LinkableParameters*>& objects);
// AppendArguments with no arguments and the regular role.
Values Arguments(const std::vector<const LinkableParameters*>& objects);

// The label of a link to object: its LinkLabel when it is Labelled, else its
// text form escaped for HTML, else its annotator's "label" (empty when it
// has no annotator).
base::Result<annotation::HTML> Label(const Linkable& object);

// s escaped for HTML text and attribute values: & < > ' " and NUL.
std::string HTMLEscapeString(std::string_view s);

}  // namespace common::specification::runtime::link
