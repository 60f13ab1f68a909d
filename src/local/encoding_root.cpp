// The root category of KIVOQKLEncoding: whole values to and from the daemon.
#include <cmath>

#include "base/json/json.h"
#include "base/log.h"
#include "common/plist/marshal.h"
#include "local/encoding.h"
#include "local/extensions.h"
#include "local/session.h"
#include "local/tree_internal.h"

namespace local {

namespace {

using base::reflect::Any;
using base::reflect::Kind;

// An empty value stands for JSON null here, so it passes at any depth: {"a": null} is valid. One
// bad element fails every container around it.
bool validJSONValue(const Any& v) {
  if (!v.HasValue() || v.As<std::string>()) return true;
  if (const auto* list = v.As<Array>()) {
    for (const Any& e : *list)
      if (!validJSONValue(e)) return false;
    return true;
  }
  if (const auto* dictionary = v.As<Dictionary>()) {
    for (const auto& [key, e] : *dictionary)
      if (!validJSONValue(e)) return false;
    return true;
  }
  Kind k = v.GetRef().GetKind();
  // JSON has no spelling for NaN or infinity, so [1.5, NaN] fails as a whole at its second
  // element.
  if (k == Kind::kFloat32 || k == Kind::kFloat64) return std::isfinite(v.GetRef().Float());
  return detail::IsNumber(v);
}

// Differs from the JSON test in two ways: an empty value fails at any depth, and times and byte
// vectors pass.
bool validPropertyList(const Any& v) {
  if (!v.HasValue()) return false;
  if (v.As<std::string>() || v.As<base::Time>() || v.As<std::vector<uint8_t>>()) return true;
  if (const auto* list = v.As<Array>()) {
    for (const Any& e : *list)
      if (!validPropertyList(e)) return false;
    return true;
  }
  if (const auto* dictionary = v.As<Dictionary>()) {
    for (const auto& [key, e] : *dictionary)
      if (!validPropertyList(e)) return false;
    return true;
  }
  return detail::IsNumber(v);
}

}  // namespace

// A bare string or number passes validJSONValue but is refused as a root here; submit then tries
// it as a property list, which may be a single value.
bool isValidJSONObject(const Any& root) {
  return (root.As<Array>() || root.As<Dictionary>()) && validJSONValue(root);
}

bool isValidBinaryPropertyList(const Any& root) { return validPropertyList(root); }

void KIVOQKLEncoding::setHeaderToAcceptRoot(URLRequest& request) { request.header.Set("Accept", "application/json"); }

// JSON is tried first and the binary property list second, so a dictionary holding a time goes out
// as a plist. The completion may be empty: failures are then logged instead.
void KIVOQKLEncoding::submit(const Any& root, const std::string& relativePath, KIVOQKLSession& session,
                             RootCompletion completion) {
  URLRequest request;
  request.url = relativePath;
  setHeaderToAcceptRoot(request);
  request.method = "POST";
  base::Result<std::string> body = std::unexpected(base::Error());
  if (isValidJSONObject(root)) {
    request.header.Set("Content-Type", "application/json");
    body = base::json::Marshal(root);
  } else if (isValidBinaryPropertyList(root)) {
    request.header.Set("Content-Type", "application/x-plist");
    body = common::plist::Marshal(root.GetRef(), common::plist::Format::kBinary);
  } else {
    body = std::unexpected(
        MakeError("kivo.tarnwick.encoding.root", 1, {{"data", std::string("invalid for request encoding")}}));
  }
  if (!body) {
    // Nothing has been sent at this point; the completion runs before submit returns, with a null
    // response.
    if (completion) return completion(Any(), nullptr, body.error());
    base::LogPrintf("error encoding root: %v", body.error());
    return;
  }
  request.body = std::move(*body);
  session.request(std::move(request), [completion = std::move(completion)](std::optional<std::string> data,
                                                                           std::shared_ptr<const URLResponse> response,
                                                                           base::Error error) {
    if (error) {
      if (completion) return completion(Any(), response, error);
      base::LogPrintf("json call failed: %v", error);
      return;
    }
    if (completion) {
      // An answer without data is a success with an empty value. This must come before
      // rootFromResponse, which makes an error of a missing body.
      if (!data) return completion(Any(), response, {});
      auto decoded = rootFromResponse(response.get(), data);
      // The response goes along with a decoding error, so the caller can still read the status.
      if (!decoded) return completion(Any(), response, decoded.error());
      return completion(std::move(*decoded), response, {});
    }
    logStatus(response.get());
  });
}

// The response takes no part in decoding: a 403 whose body is JSON decodes just as a 200 does.
base::Result<Any> KIVOQKLEncoding::rootFromResponse(const network::http::Response*,
                                                     const std::optional<std::string>& body) {
  if (!body) return std::unexpected(MakeError("kivo.tarnwick.encoding.json", 1, {{"data", std::string("nil")}}));
  // The daemon's replies are as large as its state makes them (a whole
  // schedule, its history): read as it wrote them, without a budget.
  Any root;
  QK_RETURN_IF_ERROR(base::json::Unmarshal(*body, root, {.max_bytes = base::json::kNoBudget}));
  return root;
}

// A blank line, or JSON of another kind such as [1], gives an empty optional; only text that fails
// to parse gives an error.
base::Result<std::optional<Dictionary>> KIVOQKLEncoding::recordFromLine(std::string_view line) {
  if (line.empty()) return std::nullopt;
  // A line of the daemon's event stream, read as its replies are.
  Any value;
  QK_RETURN_IF_ERROR(base::json::Unmarshal(line, value, {.max_bytes = base::json::kNoBudget}));
  const Dictionary* record = value.As<Dictionary>();
  if (record == nullptr) return std::nullopt;
  // The pointer leads into the local value, so the record is copied out before that value ends.
  return *record;
}

}  // namespace local
