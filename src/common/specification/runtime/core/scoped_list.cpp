/*
 * Binds a collection to one call's scope and builds the 501 error for items of the wrong kind.
 * ScopedList registers the closer, picks the annotator, then wraps the collection, passing err
 * along even beside a list. ScopeAnnotations returns a failed look-up to its caller, while
 * ListAnnotator logs it and falls back.
 */
#include "common/specification/runtime/core/scoped_list.h"

#include "base/cast.h"
#include "base/format.h"
#include "base/reflect/reflect.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/line_logger.h"

namespace common::specification::runtime {

std::string ElementTypeName(const Element& e) {
  base::reflect::Ref ref = e.Ref();
  // An interface holding nil skips Elem() and is named by TypeName() below.
  if (ref.IsValid() && ref.GetKind() == base::reflect::Kind::kInterface && !ref.IsNil()) {
    if (const base::reflect::Type* t = ref.Elem().GetType()) return "*" + t->name;
  }
  return e.TypeName();
}

base::Error MustImplement(std::string_view iface, const Element& item) {
  return NewHTTPError(501, base::New(base::Sprintf("must implement %s: %s", iface, ElementTypeName(item))));
}

annotation::Annotated::AnnotationsResult ScopeAnnotations(const Scope* scope, std::string_view key) {
  if (scope == nullptr || !scope->Annotations()) return {nullptr, ErrScopeMissingAnnotations};
  auto [annotator, err] = scope->Annotations()->Get(key);
  return {std::move(annotator), std::move(err)};
}

annotation::AnnotatorPtr ListAnnotator(const Scope& scope, std::string_view viewType, std::string_view key) {
  const annotation::AnnotatorPtr& own = scope.Annotations();
  if (!own) return nullptr;
  auto [found, err] = own->Get(key);
  if (err) {
    Printf(scope.Logger(), "%s: %s", viewType, err.Message());
    return own;
  }
  return found;
}

ListResult ScopedList(std::string_view viewType, Scope& scope, std::shared_ptr<Iterator> collection, base::Error err,
                      std::string_view key, IndirectValue item) {
  // Must come before collection is moved into the iterator below.
  if (auto closer = base::DynamicPointerCast<IteratorCloser>(collection)) scope.DeferClose(closer);
  // Runs before the empty-collection return, so a failed look-up is logged even when no list
  // results.
  annotation::AnnotatorPtr annotator = ListAnnotator(scope, viewType, key);
  if (!collection) return {nullptr, std::move(err)};
  // A non-null collection yields a list even when err is set, so callers must check both.
  return {NewScopedIterator(scope.Context(), scope.Logger(), std::move(annotator), std::move(collection),
                            std::move(item)),
          std::move(err)};
}

}  // namespace common::specification::runtime
