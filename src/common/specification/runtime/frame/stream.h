// Streams an operation hands out: a byte stream the implementation opened
// (a document to download) is closed with the call's scope, and the caller
// of the view only reads it.
//
//   frame::Streamed got = impl->ItemsCut(s.Context(), id);
//   return frame::ReadInScope(s, std::move(got));   // closed when the scope ends
#pragma once

#include <memory>
#include <utility>

#include "base/error.h"
#include "base/io/io.h"
#include "common/specification/runtime/core/scope.h"

namespace common::specification::runtime::frame {

// What an implementation's operation that opens a stream gives: the stream
// (null: none) together with an error; the stream is the caller's to close.
struct Streamed {
  std::shared_ptr<base::io::ReadCloser> stream;
  base::Error err;
};

// What a view's operation hands out of it: the stream, for reading only,
// together with the error.
struct Reading {
  std::shared_ptr<base::io::Reader> stream;
  base::Error err;
};

// The stream registered with the scope (closed when it ends, a failing close
// only logged), then handed out for reading; none stays none.
inline Reading ReadInScope(Scope& scope, Streamed got) {
  if (!got.stream) return {nullptr, std::move(got.err)};
  scope.DeferClose(got.stream);
  return {std::move(got.stream), std::move(got.err)};
}

}  // namespace common::specification::runtime::frame
