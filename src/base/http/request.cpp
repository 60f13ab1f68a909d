/*
 * Implements what handlers use of a request: its context and principal, path values, form parsing
 * and construction. Forms are parsed lazily, with FormValue, PostFormValue and FormFile calling
 * ParseMultipartForm, which runs ParseForm first. The body can be read just once, so the parsed
 * values and the outcome are stored on the request and later calls reuse them. Size limits come
 * from form_limits and are checked against the declared length before reading and again while
 * reading.
 */
#include <algorithm>

#include "base/budget.h"
#include "base/client_lines.h"
#include "base/format.h"
#include "base/http/http.h"
#include "base/http/http_internal.h"
#include "base/http/mime.h"

namespace base::http {

const base::Error ErrMissingBody = New("missing form body");
const base::Error ErrMissingFile = New("http: no such file");
const base::Error ErrPostTooLarge = New("http: POST too large");
const base::Error ErrNotSupported = New("feature not supported");
const base::Error ErrBodyNotAllowed = New("http: request method or response status code does not allow body");
const base::Error ErrInvalidHeader = New("http: invalid header field");
const base::Error ErrDeadlineExceeded = New("i/o timeout");

namespace {
// A key type in an unnamed namespace cannot be named by other source files, so the principal is
// set and read through the two functions below.
struct PrincipalKey {
  using Type = std::string;
};
}  // namespace

Context WithPrincipal(const Context& ctx, std::string principal) {
  return base::WithValue<PrincipalKey>(ctx, std::move(principal));
}

std::string Principal(const Context& ctx) {
  const std::string* p = ctx.Value<PrincipalKey>();
  // A context without a principal gives "", so callers cannot tell it from an empty name.
  return p != nullptr ? *p : std::string();
}

bool ClientLine(const Context& ctx, const Logger& logger, std::string_view kind) {
  return ClientLineLimit().Allow(Principal(ctx), logger, kind);
}

bool SignInLine(const Context& ctx, const Logger& logger, std::string_view kind) {
  return SignInLineLimit().Allow(Principal(ctx), logger, kind);
}

int StatusForError(const base::Error& err) {
  // An explicit status in the error wins over the classification below. Otherwise errors about
  // size become 413, and the rest count as a bad request, 400.
  if (auto* s = As<StatusError>(err)) return s->code;
  if (As<MaxBytesError>(err) || As<DocumentTooLargeError>(err) || Is(err, ErrMessageTooLarge) || Is(err, ErrPostTooLarge) ||
      Is(err, url::ErrTooManyQueryPairs)) {
    return kStatusRequestEntityTooLarge;
  }
  return kStatusBadRequest;
}

// ---- Request ----------------------------------------------------------------

Request::Request() : ctx_(Background()) {}

// Works on a copy, so the original request keeps its context.
Request Request::WithContext(base::Context ctx) const {
  Request r = *this;
  r.ctx_ = std::move(ctx);
  return r;
}

std::string Request::PathValue(std::string_view name) const {
  for (const auto& [k, v] : path_values_) {
    if (k == name) return v;
  }
  return "";
}

void Request::SetPathValue(std::string name, std::string value) {
  // Replacing in place keeps one entry per name, which PathValue relies on as it returns the first
  // match.
  for (auto& [k, v] : path_values_) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  path_values_.emplace_back(std::move(name), std::move(value));
}

bool Request::ProtoAtLeast(int major, int minor) const {
  // The minor number counts just when the majors are equal: 2.0 is at least 1.1 although 0 is less
  // than 1.
  return proto_major > major || (proto_major == major && proto_minor >= minor);
}

namespace {

void AppendValues(url::Values& dst, const url::Values& src) {
  for (const auto& [k, vs] : src) {
    for (const auto& v : vs) dst.Add(k, v);
  }
}

// The body's URL-encoded values for POST, PUT and PATCH.
base::Error ParsePostForm(Request& r, url::Values& out) {
  if (!r.body) return ErrMissingBody;
  std::string ct = r.header.Get("Content-Type");
  if (ct.empty()) ct = "application/octet-stream";
  auto mt = ParseMediaType(ct);
  if (!mt) return mt.error();
  // Other types are no error, and their body stays unread. That leaves a multipart body for
  // ParseMultipartForm to consume.
  if (mt->type != "application/x-www-form-urlencoded") return {};
  // Refuses early on the declared length. An unknown length of -1 passes, and the bounded ReadAll
  // below catches an oversized body.
  if (r.content_length > r.form_limits.max_urlencoded_bytes) return ErrPostTooLarge;
  auto body = ReadAll(*r.body, r.form_limits.max_urlencoded_bytes);
  if (!body) return As<MaxBytesError>(body.error()) ? ErrPostTooLarge : body.error();
  auto parsed = url::ParseQueryLenient(*body);
  // Pairs that parsed are kept even when others were malformed, and the error is returned beside
  // them.
  out = std::move(parsed.values);
  return parsed.err;
}

}  // namespace

base::Error Request::ParseForm() {
  // Parsed once: a later call gives the first one's outcome.
  if (post_form && form) return form_err_;
  base::Error err;
  if (!post_form) {
    url::Values body_values;
    // Even on failure post_form is set below, so the body is not read a second time.
    if (method == "POST" || method == "PUT" || method == "PATCH") err = ParsePostForm(*this, body_values);
    post_form = std::move(body_values);
  }
  if (!form) {
    // Body values go in before query values: a=1 in the body with ?a=2 in the URL lists 1, then 2.
    url::Values combined = *post_form;
    auto query = url::ParseQueryLenient(url.raw_query);
    // A body error takes precedence over one from the query.
    if (!err) err = query.err;
    AppendValues(combined, query.values);
    form = std::move(combined);
  }
  form_err_ = err;
  return err;
}

base::Error Request::ParseMultipartForm(int64_t max_memory) {
  // Parsed once, failure and all: the body is read by then.
  if (multipart_parsed_) return multipart_err_;
  if (multipart_form) return {};
  multipart_parsed_ = true;
  multipart_err_ = parseMultipartForm(max_memory);
  return multipart_err_;
}

base::Error Request::parseMultipartForm(int64_t max_memory) {
  // A ParseForm failure, such as a malformed query, does not stop the multipart parse. It is held
  // back and returned at the end, once the values are in place.
  base::Error parse_form_err;
  if (!form) parse_form_err = ParseForm();
  if (multipart_form) return {};

  std::string ct = header.Get("Content-Type");
  if (ct.empty()) return ErrNotMultipart;
  if (!body) return ErrMissingBody;
  auto mt = ParseMediaType(ct);
  if (!mt || mt->type != "multipart/form-data") return ErrNotMultipart;
  auto boundary = mt->params.find("boundary");
  if (boundary == mt->params.end()) return ErrMissingBoundary;
  // 70 characters is the longest boundary that RFC 2046 permits.
  if (boundary->second.empty() || boundary->second.size() > 70) {
    return Errorf("multipart: invalid boundary %q", boundary->second);
  }
  if (content_length > form_limits.max_multipart_bytes) return MakeError<MaxBytesError>(form_limits.max_multipart_bytes);
  // Covers bodies whose length is undeclared or understated, which the check above lets through.
  auto bounded = MaxBytesReader(body, form_limits.max_multipart_bytes);
  // A negative max_memory is treated as zero.
  auto f = detail::ReadMultipartForm(*bounded, boundary->second, std::max<int64_t>(max_memory, 0), form_limits);
  if (!f) return f.error();
  // If form was already set, ParseForm was skipped, so post_form may still be empty here.
  if (!post_form) post_form = url::Values{};
  AppendValues(*form, (*f)->value);
  AppendValues(*post_form, (*f)->value);
  multipart_form = std::move(*f);
  return parse_form_err;
}

std::string Request::FormValue(std::string_view key) {
  // The error is dropped on purpose: for a request that is not multipart it is ErrNotMultipart,
  // yet ParseForm has already filled form from query and body.
  if (!form) (void)ParseMultipartForm(kDefaultMaxMemory);
  return form ? form->Get(key) : "";
}

std::string Request::PostFormValue(std::string_view key) {
  if (!post_form) (void)ParseMultipartForm(kDefaultMaxMemory);
  return post_form ? post_form->Get(key) : "";
}

Result<std::shared_ptr<FileHeader>> Request::FormFile(std::string_view key) {
  // Here the error does reach the caller, so a request that is not multipart gives
  // ErrNotMultipart, and a multipart one without the key gives ErrMissingFile.
  if (!multipart_form) QK_RETURN_IF_ERROR(ParseMultipartForm(kDefaultMaxMemory));
  if (multipart_form) {
    auto it = multipart_form->file.find(key);
    if (it != multipart_form->file.end() && !it->second.empty()) return it->second.front();
  }
  return std::unexpected(ErrMissingFile);
}

Result<Request> NewRequestWithContext(base::Context ctx, std::string_view method, std::string_view target,
                                      std::shared_ptr<io::Reader> body) {
  std::string m = method.empty() ? "GET" : std::string(method);
  for (unsigned char c : m) {
    // Control characters, space, non-ASCII bytes and separators are refused, so "G(T" fails. An
    // empty method has already become GET.
    if (c <= ' ' || c >= 0x7f || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) {
      return std::unexpected(Errorf("net/http: invalid method %q", m));
    }
  }
  auto u = QK_TRY(url::Parse(target));
  Request r;
  r = r.WithContext(std::move(ctx));
  r.method = std::move(m);
  r.host = u.host;
  r.url = std::move(u);
  if (body) {
    // The length is known just for an in-memory reader. For other bodies -1 marks it unknown, and
    // without a body the field keeps its default.
    if (auto* sr = dynamic_cast<io::BytesReader*>(body.get())) {
      r.content_length = static_cast<int64_t>(sr->Len());
    } else {
      r.content_length = -1;
    }
  }
  r.body = std::move(body);
  return r;
}

Result<Request> NewRequest(std::string_view method, std::string_view target, std::shared_ptr<io::Reader> body) {
  return NewRequestWithContext(Background(), method, target, std::move(body));
}

}  // namespace base::http
