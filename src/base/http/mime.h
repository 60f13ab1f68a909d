// Media types, content sniffing, file-extension types, "Accept" and
// "Content-Disposition".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::http {

// A media type with its parameters: type lower-cased ("text/html"),
// parameter names lower-cased, values unquoted.
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
  friend bool operator==(const MediaType&, const MediaType&) = default;
};

// Parses "text/html; charset=UTF-8" (RFC 2045 and 2231, including
// continued and charset-encoded parameters). Fails with "mime: no media
// type", "mime: expected slash after first token", "mime: expected token
// after slash", "mime: unexpected content after media subtype", "mime:
// invalid media parameter" or "mime: duplicate parameter name".
Result<MediaType> ParseMediaType(std::string_view v);
// Writes a media type and its parameters (sorted, quoted when needed,
// RFC 2231-encoded when not ASCII); "" when the type is not valid.
std::string FormatMediaType(std::string_view type, const std::map<std::string, std::string>& params = {});

// The content type of data, judged from at most its first 512 bytes:
// "text/html; charset=utf-8", "image/png", ..., "text/plain; charset=utf-8"
// for text and "application/octet-stream" for anything else.
std::string DetectContentType(std::string_view data);

// The media type of a file extension (".html", case ignored); "" when
// unknown.
std::string TypeByExtension(std::string_view ext);

// One entry of an "Accept" header.
struct AcceptEntry {
  MediaType media;  // "type/subtype" and parameters other than q
  double q = 1;     // quality, 0 to 1
};

// Parses a whole "Accept" value, parts in order. An empty or malformed
// part fails the whole header.
Result<std::vector<AcceptEntry>> ParseAccept(std::string_view accept);
// Whether the header lists the media type (compared without case and
// without parameters), examining parts in order: a malformed part before
// the first match fails, the first match ends the search. An empty header
// accepts nothing.
Result<bool> AcceptsMediaType(std::string_view accept, std::string_view type);

// The value of a Content-Disposition header: the disposition ("inline" or
// "attachment"), and for a non-empty file name `filename="..."` (quoted,
// ASCII only) and `filename*=UTF-8''...` (strictly percent-encoded), joined
// with "; ".
std::string FormatContentDisposition(std::string_view disposition, std::string_view filename);

}  // namespace base::http
