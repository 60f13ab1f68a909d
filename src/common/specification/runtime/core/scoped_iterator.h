// Scoped collections: a model collection handed out for one request,
// paginated and linkable.
//
// A generated accessor wraps a source collection for the request, with a
// function that turns each stored element into its scoped view, and links it
// below its parent:
//
//   auto items = NewScopedIterator(scope.Context(), scope.Logger(), annotator, source,
//                                  [&](const Element& e) -> base::Result<Element> { return view(e); });
//   link::SetLinkFrom(*items, *parent, "items", "items");
//
// Every element handed out gets its own link: the collection's origin and
// parameters, "_range" (the page it was found on; "-" for the first) and,
// for elements with a unique identifier, "_unique" = the identifier, under
// the collection's prefix ("items__range", "items__unique").
//
// A request's "_range" parameter positions the collection on a page of
// DefaultPageSize elements (30 unless the process sets another at start-up),
// "_unique" selects one element (DistilLink):
//
//   items__range=3   page 3: elements 61..90, with links to pages 2 and 4
//   items__unique=X  the element with identifier X (404 when there is none)
//
// Errors: a page below 1 or a "_range" that is not a whole number is 400, a
// page beyond the elements 404, paginating twice 500.
//
// A collection reads forward only and is not safe for concurrent use; it
// belongs to the request (the run loop) that made it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "base/xml/xml.h"
#include "common/plist/hooks.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/element.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/line_logger.h"
#include "common/specification/runtime/link/impression.h"
#include "common/specification/runtime/link/linker.h"

namespace common::specification::runtime {

// The page size of collections made from now on (30 at start). Set once at
// start-up, before any request.
extern std::atomic<int64_t> DefaultPageSize;

// A count and the error that stopped it (SkipNext, Preload).
struct CountResult {
  int64_t n = 0;
  base::Error err;
};

class ScopedIterator : public virtual link::Linkable {
 public:
  // Lets Next hand out at most n more elements; n <= 0 ends it at once.
  virtual base::Error CapNext(int64_t n) = 0;
  // The remaining elements, read at once (on this thread) into a buffered
  // channel that is then closed. A failure while reading is logged as
  // "[channel] %s" and ends the elements early. Fails only without a
  // source.
  virtual base::Result<base::Chan<Element>> Channel() = 0;
  // Reads and counts the remaining elements.
  virtual base::Result<int64_t> Count() = 0;
  virtual base::Result<bool> IsEmpty() = 0;
  // The next element; none with no error is the end.
  virtual base::Result<Element> Next() = 0;
  // An impression of the element after the current one; null at the end.
  virtual base::Result<link::LinkablePtr> NextLink() = 0;
  virtual base::Result<link::LinkablePtr> NextPageLink() = 0;
  // The current page from 1; 0 before pagination.
  virtual base::Result<int64_t> PageNumber() = 0;
  // The next element without taking it (the cap does not apply).
  virtual base::Result<Element> Peek() = 0;
  // Reads up to n elements ahead.
  virtual CountResult Preload(int64_t n) = 0;
  // An impression of the element before the current one.
  virtual base::Result<link::LinkablePtr> PreviousLink() = 0;
  virtual base::Result<link::LinkablePtr> PreviousPageLink() = 0;
  // Paginates by a page given as text, as if the request's "_range" said so
  // (so only a collection with the empty prefix sees it).
  virtual base::Result<link::LinkablePtr> Range(std::string_view page) = 0;
  // Reads and drops up to n elements.
  virtual CountResult SkipNext(int64_t n) = 0;
  // Reads up to and including the element with that identifier; none when
  // no element has it.
  virtual base::Result<Element> UniqueWithIdentifier(std::string_view identifier) = 0;

  // The linker's operations.
  virtual void CopyLink(const link::Linkable& other) = 0;
  virtual void LinkSetContributes(std::string_view name, std::string value, link::Role role) = 0;
  virtual void LinkSetParameter(std::string_view name, std::string value, link::Role role) = 0;

  // Calls fn with each remaining element; ErrStopWalk from fn ends the walk
  // with no error.
  virtual base::Error Walk(const std::function<base::Error(const Element&)>& fn) = 0;
  // Positions the collection on page 1.
  virtual base::Error FirstPage() = 0;
  // Closes the source when it can be closed.
  virtual base::Error Close() = 0;

  // The remaining elements (after pagination: the page's), as a JSON array
  // or as a list for the property-list encoder.
  virtual base::Result<std::string> MarshalJSON() = 0;
  virtual base::Result<base::reflect::Any> MarshalPlist() = 0;
};

using ScopedIteratorPtr = std::shared_ptr<ScopedIterator>;

// A scoped collection over src for the request of ctx. logger, annotator,
// src and f may be null: without f the source's elements are handed out as
// they are; without a source every read fails with "source iterator is nil".
ScopedIteratorPtr NewScopedIterator(base::Context ctx, LineLoggerPtr logger, annotation::AnnotatorPtr annotator,
                                    std::shared_ptr<Iterator> src, IndirectValue f = nullptr);

// A plain collection over a scoped one: Next ignores its context and asks
// the scoped collection's own Next (its context, cap and links apply).
class iteratorWithScoped final : public Iterator {
 public:
  explicit iteratorWithScoped(ScopedIteratorPtr si) : si_(std::move(si)) {}
  base::Result<Element> Next(const base::Context&) override { return si_->Next(); }

 private:
  ScopedIteratorPtr si_;
};

// Out of line, as the link parameters' copy (link/impression.h) and the
// report error's maps (validation/report.h) are: inline, every unit that
// included these headers instantiated their templates at its end. Alone,
// runtime/frame/frame.h took 0.81 s of processor time with them and 0.70 s
// without, this header 0.55 and 0.475 s, report.h 0.40 and 0.36 s (six
// compiles each, in turn).
std::shared_ptr<Iterator> IteratorWithScoped(ScopedIteratorPtr si);

// The scoped collection as a sequence of (element as T, error) pairs, as
// All gives for a plain collection.
template <class T>
Seq2<T, base::Error> AllScoped(ScopedIterator& si) {
  return [&si](const std::function<bool(T, base::Error)>& yield) {
    iteratorWithScoped plain(ScopedIteratorPtr(std::shared_ptr<void>(), &si));
    All<T>(base::Background(), plain)(yield);
  };
}

}  // namespace common::specification::runtime
