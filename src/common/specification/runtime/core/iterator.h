// Model collections and how code reads them.
//
// Every list a model hands out is an Iterator: Next gives one element at a
// time, none with no error at the end (and on every later call), or an error.
// A collection cannot yield none as an element: a none in the middle ends it.
//
// Code reads a collection with the typed walks:
//
//   base::Error err = WalkIterator<std::shared_ptr<specification::Trigger>>(
//       ctx, *triggers, [&](const std::shared_ptr<specification::Trigger>& t) -> base::Error {
//         if (matches(t)) return ErrStopWalk;   // ends the walk, no error
//         return {};
//       });
//   auto [names, err2] = Slice<std::string>(ctx, arguments.get());
//   All<int64_t>(ctx, *days)([&](int64_t day, base::Error err) { ...; return true; });
//
// An element that is not of the asked type fails with ErrUnexpectedType
// (for T = Element every element passes). Collections are not safe for
// concurrent use: they belong to the request that made them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "common/specification/runtime/core/element.h"

namespace common::specification::runtime {

// A model collection.
class Iterator {
 public:
  virtual ~Iterator() = default;
  // The next element; none with no error is the end, every later call
  // answers the same; an error is a failure and ends the reading.
  virtual base::Result<Element> Next(const base::Context& ctx) = 0;
};

// A collection that holds something until it is closed (the request scope
// closes it when the call ends).
class IteratorCloser : public virtual Iterator {
 public:
  virtual base::Error Close() = 0;
};

// A collection that can be read and then put back where it was.
class IteratorRestore : public virtual Iterator {
 public:
  // Runs fn on the collection itself, then restores the reading position,
  // also when fn failed; gives fn's error.
  virtual base::Error RestoreAfter(const base::Context& ctx, const std::function<base::Error(Iterator&)>& fn) = 0;
};

// The page size that a collection source asks its scoped collection to use.
class PageSize {
 public:
  virtual ~PageSize() = default;
  virtual int PerPage(const base::Context& ctx) const = 0;
};

// Maps each element of a source to the element that a scoped collection
// hands out.
using IndirectValue = std::function<base::Result<Element>(const Element&)>;
// Releases what a list collection holds, when it is closed.
using UnlockFunc = std::function<base::Error()>;

// A one-pass sequence of pairs: run with a consumer, it hands the consumer
// each pair in order and stops as soon as the consumer answers false.
template <class K, class V>
using Seq2 = std::function<void(const std::function<bool(K, V)>& yield)>;

// "stop walk": a walk function returns it to end the walk early; the walk
// then ends with no error.
extern const base::Error ErrStopWalk;
// "unexpected type": an element is not of the type a typed walk or sequence
// asks for.
extern const base::Error ErrUnexpectedType;

// Whether element is the one with identifier: a text that equals it byte for
// byte; a reference to a text (std::optional or std::shared_ptr) whose text
// does; an object that answers unique::UniqueIdentifier with it. Fails with
// "nil element can not match UniqueIdentifier, %T" for an empty reference to
// a text and with "element does not implement UniqueIdentifier, %T" for
// anything else, none included.
base::Result<bool> IsUniqueWithIdentifier(std::string_view identifier, const Element& element);

// Calls fn with every element from the collection's current position, each
// as a T, until the end. fn answers base::Error: ErrStopWalk (that very
// error) ends the walk with no error, any other error ends it with that
// error. An element that is no T ends it with ErrUnexpectedType; a failing
// Next with its error, unchanged. The collection is left after the last
// element read.
template <class T, class F>
base::Error WalkIterator(const base::Context& ctx, Iterator& it, F&& fn) {
  for (;;) {
    base::Result<Element> next = it.Next(ctx);
    if (!next) return next.error();
    if (next->IsNil()) return {};
    base::Error err;
    if (std::optional<T> v = next->template To<T>()) {
      err = fn(std::move(*v));
    } else {
      err = ErrUnexpectedType;
    }
    if (err) {
      if (err == ErrStopWalk) return {};
      return err;
    }
  }
}

// The collection as a sequence of (element as T, error) pairs, read from its
// current position when the sequence runs. A failing Next, or an element
// that is no T, is handed on as T's empty value and an error that joins the
// collection's error (when there is one) and ErrUnexpectedType, in that
// order; the sequence goes on only if the consumer asks for more. The
// collection must outlive the sequence.
template <class T>
Seq2<T, base::Error> All(const base::Context& ctx, Iterator& it) {
  return [ctx, &it](const std::function<bool(T, base::Error)>& yield) {
    for (;;) {
      base::Result<Element> next = it.Next(ctx);
      base::Error err = next ? base::Error() : next.error();
      if (!err && next->IsNil()) return;
      std::optional<T> v;
      if (!err) v = next->template To<T>();
      bool more = v ? yield(std::move(*v), err) : yield(T{}, base::Join({err, ErrUnexpectedType}));
      if (!more) return;
    }
  };
}

// What Slice collected, and the error that ended it.
template <class T>
struct SliceResult {
  std::vector<T> list;
  base::Error err;
};

// The elements of the collection as a list of T. No collection, or one
// without elements, gives an empty list and no error; a failure gives the
// elements collected before it and the error (see All).
template <class T>
SliceResult<T> Slice(const base::Context& ctx, Iterator* it) {
  SliceResult<T> out;
  if (it == nullptr) return out;
  All<T>(ctx, *it)([&out](T v, base::Error err) {
    if (err) {
      out.err = std::move(err);
      return false;
    }
    out.list.push_back(std::move(v));
    return true;
  });
  return out;
}

}  // namespace common::specification::runtime
