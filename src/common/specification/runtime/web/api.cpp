/*
 * Turns request bodies into records and results into response bodies. Unmarshal settles the media
 * type first, then reads the body under the byte limit, counts its records and only then decodes
 * it, so a refused body costs little. Marshal passes the value to a replacement function, to a
 * ResponseEncoder or to WriteAnswer, in that order of preference.
 */
#include "common/specification/runtime/web/api.h"

#include "base/http/mime.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/line_logger.h"
#include "common/specification/runtime/web/codec.h"
#include "common/specification/runtime/web/web_interface.h"

namespace common::specification::runtime::web {
namespace {

constexpr std::string_view kJSON = "application/json";
constexpr std::string_view kPlist = "application/x-plist";

// The whole body, refusing one larger than limit without reading it all.
base::Result<std::string> readBody(http::Request& r, int64_t limit) {
  // An unknown length of -1 passes this test; the limit given to ReadAll is what stops such a
  // body.
  if (r.content_length > limit) return std::unexpected(base::MakeError<http::MaxBytesError>(limit));
  // Never asks the stream for more than one byte past the limit.
  return http::ReadAll(*r.body, limit);
}

base::Error tooManyRecords(uint64_t limit) {
  return base::Errorf("request body holds more than %d records", limit);
}

bool onlySpace(std::string_view rest) {
  return rest.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

base::Error WebInterface::Unmarshal(http::Request& r, base::reflect::Ref record) const {
  // A replacement takes over completely: neither the Content-Type checks nor the two limits below
  // apply to it.
  if (unmarshal_) return unmarshal_(r, record);

  std::string content_type = r.header.Get("Content-Type");
  if (content_type.empty() && !r.body && r.content_length == 0) return {};  // nothing to read
  if (content_type.empty()) content_type = "application/octet-stream";
  if (!r.body) return base::New("expect data with non-empty Content-Type");
  http::MediaType media = QK_TRY(http::ParseMediaType(content_type));

  if (media.type == kJSON) {
    std::string body = QK_TRY(readBody(r, maxBodyBytes_));
    if (codec::CountJSONRecords(body, maxBodyRecords_) > maxBodyRecords_) return tooManyRecords(maxBodyRecords_);
    // The record is already filled when trailing data is found, so a caller must not use it after
    // an error.
    std::string_view rest = QK_TRY(codec::DecodeJSON(body, record));
    if (!onlySpace(rest)) return base::New("unexpected data after request");
    return {};
  }
  if (media.type == kPlist) {
    std::string body = QK_TRY(readBody(r, maxBodyBytes_));
    if (QK_TRY(codec::CountPlistRecords(body, maxBodyRecords_)) > maxBodyRecords_) return tooManyRecords(maxBodyRecords_);
    return codec::DecodePlist(body, record);
  }
  // Any other type may come only without a body (a length of 0).
  if (r.content_length != 0) return base::New("unsupported Content-Type");
  return {};
}

AfterResult WebInterface::Marshal(http::ResponseWriter& w, http::Request& r, const Payload& value) const {
  if (marshal_) return marshal_(w, r, value);
  // A writer opts in by also deriving from ResponseEncoder. It receives errors as well as results,
  // and Accept is not consulted here.
  if (auto* encoder = dynamic_cast<ResponseEncoder*>(&w)) return {nullptr, encoder->Encode(value)};
  return WriteAnswer(w, r, value);
}

AfterResult WriteAnswer(http::ResponseWriter& w, http::Request& r, const Payload& value) {
  // An error that was answered is not reported back; the returned err is for failures to encode or
  // to write.
  if (value.IsError()) {
    http::Error(w, value.Err().Message(), HTTPStatusCode(value.Err()));
    return {};
  }

  // Encoded in full before anything is sent, so that a failure is not
  // answered as an empty success.
  auto failed = [&w](const base::Error& err) -> AfterResult {
    http::Error(w, err.Message(), http::kStatusInternalServerError);
    return {nullptr, err};
  };
  if (r.header.Get("Accept") == kPlist) {
    base::Result<std::string> body = codec::EncodePlistXML(value.Value());
    if (!body) return failed(body.error());
    w.Header().Set("Content-Type", std::string(kPlist));
    return {nullptr, w.Write(*body)};
  }
  // JSON is written from the encoder's buffer, without a copy of its own.
  base::Error written;
  // A write error is kept in written instead of being returned from the callback, so it reaches
  // the caller without failed answering a second time.
  if (base::Error err = codec::EncodeJSONTo(value.Value(), [&](std::string_view body) {
        w.Header().Set("Content-Type", std::string(kJSON));
        written = w.Write(body);
        return base::Error();
      })) {
    return failed(err);
  }
  return {nullptr, written};
}

void SetStatusCode(http::ResponseWriter& w, const base::Error& err, int fallback) {
  // An HTTPError that is merely wrapped does not count: "ctx: %w" around a 404 takes the fallback.
  if (const HTTPError* h = AsHTTPError(err)) {
    w.WriteHeader(h->HTTPStatusCode());
    return;
  }
  Printf(StandardLog(), "[DEVELOPMENT] Using fallback HTTP status %d for error: %s", fallback, err.Message());
  w.WriteHeader(fallback);
}

}  // namespace common::specification::runtime::web
