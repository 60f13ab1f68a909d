// API bodies: how an API route reads its input record and writes its result
// or its error.
//
// Requests: "Content-Type" "application/json" carries one JSON value,
// "application/x-plist" a property list in any form (XML, binary or text).
// A request without "Content-Type" and without a body leaves the record as
// it is; another media type is refused when a body comes with it. Bodies are
// read up to the table's MaxBodyBytes; a larger one fails with
// base::http::MaxBytesError. One that holds more records than the table's
// MaxBodyRecords fails with "request body holds more than %d records"
// before it is decoded.
//
// Results: JSON followed by a newline, or an XML property list when the
// request's "Accept" is exactly "application/x-plist". Errors: plain text,
// with the status the error itself carries (HTTPStatusCode: 400 when it
// carries none). A result that cannot be encoded is answered 500 with the
// encoder's error, never as an empty success.
//
// The generated API handler of a route:
//
//   Input in;
//   if (auto err = table.Unmarshal(r, in)) { log it; http::Error(w, "Bad Request", 400); return; }
//   err = api.Apply(ctx, annotator, logger, [&](auto ctx, auto& scoped) {
//     auto out = scoped.Operation(in);
//     after = out ? table.Marshal(w, r, Payload::Of(*out)).after
//                 : table.Marshal(w, r, out.error()).after;
//     ...
//   });
//   if (after) log(after());
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/http/http.h"
#include "base/reflect/reflect.h"
#include "common/specification/runtime/web/route.h"

namespace common::specification::runtime::web {

// The most bytes of a request body that a table reads unless set otherwise:
// room for action records that carry files of up to 10 MiB inline, in
// base64, in either body format.
inline constexpr int64_t kDefaultMaxBodyBytes = 32 << 20;

// The most records a request body may decode into unless set otherwise:
// objects, dictionaries and list items, nested ones counted. A few bytes
// ("{},") decode into a whole record that is then expanded and validated
// before anyone is asked whether the caller may send it; a schedule of
// 10,000 events with a trigger and an action each still fits.
inline constexpr uint64_t kDefaultMaxBodyRecords = 100000;

// What Marshal writes: a result value (referred to, so it must outlive the
// call), or an error when the error is not empty. An empty error stands for
// no value at all (JSON null).
class Payload {
 public:
  Payload(base::reflect::Ref value) : value_(value) {}  // NOLINT: implicit
  Payload(base::Error err) : err_(std::move(err)) {}     // NOLINT: implicit
  template <class T>
  static Payload Of(const T& value) {
    return Payload(base::reflect::Ref::Of(value));
  }

  bool IsError() const { return static_cast<bool>(err_); }
  const base::Error& Err() const { return err_; }
  // The result; refers to the caller's value.
  base::reflect::Ref Value() const { return value_; }

 private:
  base::reflect::Ref value_;
  base::Error err_;
};

// A response writer that takes results as values instead of bytes: the
// daemon's writer for the routes whose answers it encodes without the run
// loop (internal::AnswerWithoutLoop).
class ResponseEncoder {
 public:
  virtual ~ResponseEncoder() = default;
  virtual base::Error Encode(const Payload& value) = 0;
};

// What a table's Marshal writes when neither a marshal function nor a
// ResponseEncoder takes the value: the result or the error, as above.
AfterResult WriteAnswer(http::ResponseWriter& w, http::Request& r, const Payload& value);

// Writes the status of a failed HTML call: the error's own status, or the
// fallback, noted on the standard log as "[DEVELOPMENT] Using fallback HTTP
// status %d for error: %s". Writes no header and no body.
void SetStatusCode(http::ResponseWriter& w, const base::Error& err, int fallback);

}  // namespace common::specification::runtime::web
