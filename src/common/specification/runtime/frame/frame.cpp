/*
 * Opens and closes the scope a call runs in, and carries out the checks and list hand-out that
 * happen inside it. RunScope is built on OpenScope, and both end a call through the same release
 * function. Within the scope, Prepare completes and validates arguments, and OperationList wraps a
 * collection as a scoped, linked list. ScopedListField then encodes such a list, which has to
 * happen before release runs.
 */
#include "common/specification/runtime/frame/frame.h"

#include "base/format.h"
#include "common/specification/runtime/core/scoped_iterator_json.h"
#include "common/specification/runtime/core/scoped_list.h"

namespace common::specification::runtime::frame {

QK_DEFINE_RECORD(ScopedListField)

const base::Error ErrNoSentry = base::New("sentry required");

base::Error RunScope(const base::Context& ctx, annotation::AnnotatorPtr annotator, LineLoggerPtr logger,
                     const std::function<base::Error(const base::Context&, const ScopePtr&)>& fn) {
  OpenedScope opened = OpenScope(ctx, std::move(annotator), std::move(logger));
  // The scope ends however fn does, before its error or exception goes on.
  struct Ending {
    // Refers to opened.release, so opened must stay declared before ending: locals are destroyed
    // in reverse order, and release runs while opened still exists.
    std::function<void()>& release;
    ~Ending() { release(); }
  } ending{opened.release};
  return fn(opened.ctx, opened.scope);
}

OpenedScope OpenScope(const base::Context& ctx, annotation::AnnotatorPtr annotator, LineLoggerPtr logger) {
  auto [child, cancel] = base::WithCancel(ctx);
  // The release function captures this pointer too, so the scope lives at least as long as release
  // does.
  auto scope = std::make_shared<Scope>(child, std::move(annotator), std::move(logger));
  // The collections handed out close before their context goes.
  return {child, scope, [scope, cancel = std::move(cancel)] {
            scope->UnlockAll();
            cancel();
          }};
}

base::Error Enforce(const Sentry& sentry, const base::Context& ctx, std::string_view route) {
  return sentry.Enforce(ctx, {std::string(route)});
}

base::Error MissingHook(std::string_view name) { return base::Errorf("missing defaults: [%q]", name); }

base::Error Prepare(const Scope& scope, const std::vector<std::shared_ptr<ExpandableDefaults>>& expand,
                    ValidateFunc validate) {
  for (const std::shared_ptr<ExpandableDefaults>& argument : expand) {
    // Expansion comes before validation, so validate judges the arguments with their defaults
    // filled in.
    if (argument) QK_RETURN_IF_ERROR(argument->ExpandDefaults_(scope.Context()));
  }
  if (!validate) return {};
  validation::ReportPtr report = QK_TRY(validate());
  if (report) return report->AsError();
  return {};
}

ListResult OperationList(std::string_view viewType, Scope& scope, std::shared_ptr<Iterator> collection,
                         base::Error err, std::string_view key, std::string_view route, IndirectValue item) {
  runtime::ListResult out = ScopedList(viewType, scope, std::move(collection), std::move(err), key, std::move(item));
  if (out.list) out.list->SetLink(std::string(route), "", nullptr);
  return {std::move(out.list), std::move(out.err)};
}

base::Result<std::string> ScopedListField::MarshalJSON() const {
  if (!list) return std::string("null");
  return list->MarshalJSON();
}

base::Result<bool> ScopedListField::AppendJSON(std::string& out) const {
  if (!list) {
    out += "null";
    return true;
  }
  // The qualifier is needed: a bare AppendJSON would find this member instead of the free
  // function.
  return runtime::AppendJSON(*list, out);
}

base::Result<base::reflect::Any> ScopedListField::MarshalPlist() const {
  if (!list) return base::reflect::Any();
  return list->MarshalPlist();
}

}  // namespace common::specification::runtime::frame
