/*
 * Turns a list of named values into a multipart/form-data body. part renders one input as its
 * header lines and content, or gives an error. setHTTPBodyWithInputs renders the whole list, looks
 * for a boundary that occurs in no part, and only then joins the parts and writes to the request,
 * so a failure leaves the request untouched.
 */
#include "local/url_request.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/random.h"
#include "local/encoding.h"
#include "local/extensions.h"
#include "local/input_file.h"
#include "local/tree_internal.h"

namespace local {

namespace {

// 62 characters. The limit of 248 in randomBoundary is 4 times 62 and must change with this
// length.
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kBoundaryDraws = 10;

// The type name shown for a value that cannot be sent.
std::string typeName(const base::reflect::Any& v) { return v.HasValue() ? v.GetType()->name : "null"; }

// One part without its boundary lines, or the error of its input.
base::Result<std::string> part(const base::reflect::Any& input) {
  const Dictionary* dictionary = input.As<Dictionary>();
  std::optional<std::string> name = KIVOQKLEncoding::stringFromDictionary(dictionary, "name", std::nullopt);
  if (!name) return std::unexpected(MakeError(KIVOQKLExtensionsErrorDomain, 404, {{"missing value", std::string("name")}}));
  // The name is written between double quotes, so a quote inside would end it early.
  if (name->find('"') != std::string::npos) {
    return std::unexpected(MakeError(KIVOQKLExtensionsErrorDomain, 400,
                                     {{"malformed name", std::string("contains double quote")}, {"name", *name}}));
  }
  std::string out = "Content-Disposition: form-data; name=\"" + *name + "\"";
  auto value = dictionary->find("value");
  // A missing value is allowed and gives a part with empty content. A value that is present but
  // null ends in the error at the bottom.
  if (value == dictionary->end()) return out + "\n\n";
  const base::reflect::Any& v = value->second;
  const std::string text = "\nContent-Type: text/plain;charset=UTF-8\n\n";
  if (const auto* s = v.As<std::string>()) return out + text + *s;
  if (detail::IsNumber(v)) return out + text + detail::NumberText(v);
  if (const auto* t = v.As<base::Time>()) return out + text + rfc3339().stringFromDate(*t);
  if (const auto* bytes = v.As<std::vector<uint8_t>>()) {
    return out + "\nContent-Type: application/octet-stream\n\n" + std::string(bytes->begin(), bytes->end());
  }
  // A null file pointer also counts as unsupported.
  if (const auto* file = v.As<std::shared_ptr<KIVOQKLInputFile>>(); file && *file) {
    std::string filename = (*file)->filename();
    if (!filename.empty()) {
      // Unlike in a name, a quote here is replaced: a"b.txt is sent as a-b.txt.
      std::replace(filename.begin(), filename.end(), '"', '-');
      out += "; filename=\"" + filename + "\"";
    }
    std::string type = (*file)->contentType();
    if (type.empty()) type = KIVOQKLExtensionsContentTypeOctetStream;
    return out + "\nContent-Type: " + type + "\n\n" + (*file)->data();
  }
  base::LogPrintf("unsupported named value type in HTTP body encoding: %s = %s", *name, Describe(v));
  return std::unexpected(MakeError(KIVOQKLExtensionsErrorDomain, 400,
                                   {{"unsupported type", std::string("value")}, {"type", typeName(v)}}));
}

}  // namespace

std::string randomBoundary() {
  std::string out;
  while (out.size() < 12) {
    // Bytes of 248 and above are dropped: 248 is the largest multiple of
    // 62 that a byte holds, so every character stays equally likely.
    for (unsigned char b : base::RandomBytes(16)) {
      // For example, 247 % 62 is 61, the final "9". Another round runs if dropped bytes leave
      // fewer than twelve characters.
      if (b < 248 && out.size() < 12) out += kAlphabet[b % kAlphabet.size()];
    }
  }
  return out;
}

base::Error setHTTPBodyWithInputs(URLRequest& request, const base::reflect::Any& inputs,
                                  const std::function<std::string()>& draw) {
  const Array* list = inputs.As<Array>();
  if (list == nullptr || list->empty()) return {};
  std::vector<std::string> parts;
  // The first bad input returns its error from here, before the request is changed.
  for (const base::reflect::Any& input : *list) parts.push_back(QK_TRY(part(input)));

  std::string boundary;
  for (int i = 0; i < kBoundaryDraws && boundary.empty(); ++i) {
    std::string candidate = draw();
    bool collides = false;
    // The search covers a part's headers too. An empty candidate is found in any text, so it never
    // passes, and an empty boundary can stand for "none yet".
    for (const std::string& p : parts) collides = collides || p.find(candidate) != std::string::npos;
    if (!collides) boundary = std::move(candidate);
  }
  if (boundary.empty()) {
    return MakeError(KIVOQKLExtensionsErrorDomain, 400, {{"watchdog", std::string("unable to derive unique boundary")}});
  }

  // One part p with boundary B gives "--B\np\n--B--\n": the line that closes a part opens the
  // next, and the last gets the final "--".
  std::string body = "--" + boundary;
  for (const std::string& p : parts) body += "\n" + p + "\n--" + boundary;
  body += "--\n";
  request.header.Set("Content-Type", "multipart/form-data; boundary=" + boundary);
  // Taken before the move below, which leaves body without a reliable size.
  request.header.Set("Content-Length", std::to_string(body.size()));
  request.method = "POST";
  request.body = std::move(body);
  return {};
}

}  // namespace local
