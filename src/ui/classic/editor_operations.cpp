/*
 * Changes the part of a document that a path pattern selects and supplies the functions that
 * compute new values for it. Both editPath overloads, for a ready value and for a maker function,
 * run through one template, which walks the document by JSON names and then completes the defaults
 * of the records created on the way. A maker receives the present value and returns its
 * replacement.
 */
#include "ui/classic/editor_operations.h"

#include <algorithm>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/htmltemplate/htmltemplate.h"
#include "common/edit/setfunc.h"
#include "common/specification/editor/block/functions.h"
#include "common/specification/runtime/core/element.h"
#include "common/specification/runtime/core/interfaces.h"

namespace ui::classic {

namespace rt = ::common::specification::runtime;
namespace query = ::common::specification::editor::query;
using base::reflect::Any;
using base::reflect::Kind;
using base::reflect::Ref;

namespace {

// The record r is, or that the reference r holds, as one that completes its
// defaults; null for anything else.
rt::ExpandableDefaults* expandable(Ref r) {
  if (!r.IsValid()) return nullptr;
  // Only one level of reference is followed; a reference to another reference fails the record
  // check below and gives null.
  if (r.GetKind() == Kind::kPointer) {
    if (r.IsNil()) return nullptr;
    r = r.Elem();
  }
  if (r.GetKind() != Kind::kRecord || r.GetType()->cpp == nullptr) return nullptr;
  return static_cast<rt::ExpandableDefaults*>(
      rt::detail::CastObject(r.Ptr(), *r.GetType()->cpp, false, typeid(rt::ExpandableDefaults)));
}

base::Result<std::vector<std::string>> choices(Ref present) {
  return common::specification::editor::block::ConvertToStrings(base::htmltemplate::Value::Of(present));
}

template <class Value>
base::Error edit(const base::Context& ctx, const query::Pattern& pattern, Ref doc, const Value& value) {
  // Each record the walk makes is kept alive (a later step may replace it)
  // until its defaults are complete.
  struct Made {
    Any owner;
    rt::ExpandableDefaults* record;
  };
  std::vector<Made> made;
  base::Context editing = common::edit::WithCreated(
      common::edit::WithTag(ctx, "json"), [&made](const base::Context&, Ref created) -> base::Error {
        if (rt::ExpandableDefaults* record = expandable(created)) made.push_back({Any::Copy(created), record});
        return {};
      });
  QK_RETURN_IF_ERROR(pattern.EditValue(editing, doc, value));
  // Defaults wait until the edit is done, so they see the values it has set. They run under ctx,
  // not editing: the recording callback could otherwise append to made while this loop walks it.
  for (const Made& m : made) QK_RETURN_IF_ERROR(m.record->ExpandDefaults_(ctx));
  return {};
}

}  // namespace

common::edit::SetFunc emptyValueFunc() {
  return [fresh = common::edit::NewFunc()](const base::Context& ctx, Ref present) -> base::Result<Any> {
    Any v = QK_TRY(fresh(ctx, present));
    // record points into v, so the defaults are completed in place before v is returned.
    if (rt::ExpandableDefaults* record = expandable(v.GetRef())) QK_RETURN_IF_ERROR(record->ExpandDefaults_(ctx));
    return v;
  };
}

common::edit::SetFunc choiceAddFunc(std::string v) {
  return [v = std::move(v)](const base::Context&, Ref present) -> base::Result<Any> {
    std::vector<std::string> list = QK_TRY(choices(present));
    // Adding a choice twice changes nothing: [a, b] plus b stays [a, b], while a new one goes to
    // the end.
    if (std::ranges::find(list, v) == list.end()) list.push_back(v);
    return Any(std::move(list));
  };
}

common::edit::SetFunc choiceRemoveFunc(std::string v) {
  return [v = std::move(v)](const base::Context&, Ref present) -> base::Result<Any> {
    std::vector<std::string> list = QK_TRY(choices(present));
    // Removes every occurrence; a missing choice leaves the list as it was, and removing the last
    // one gives an empty list.
    std::erase(list, v);
    return Any(std::move(list));
  };
}

base::Error editPath(const base::Context& ctx, const query::Pattern& pattern, Ref doc, Any value) {
  return edit(ctx, pattern, doc, value);
}

base::Error editPath(const base::Context& ctx, const query::Pattern& pattern, Ref doc,
                     const common::edit::SetFunc& maker) {
  return edit(ctx, pattern, doc, maker);
}

}  // namespace ui::classic
