// The form category of KIVOQKLEncoding.
#include "base/log.h"
#include "local/encoding.h"
#include "local/extensions.h"
#include "local/platform.h"
#include "local/session.h"

namespace local {

Dictionary KIVOQKLEncoding::form(const Dictionary& form, const Array* additionalInputs) {
  Dictionary out = form;
  const Array* own = arrayFromDictionary(form, "inputs", nullptr);
  Array inputs = own ? *own : Array{};
  if (additionalInputs) inputs.insert(inputs.end(), additionalInputs->begin(), additionalInputs->end());
  out["inputs"] = std::move(inputs);
  return out;
}

void KIVOQKLEncoding::submitForm(const Dictionary* form, const Array* additionalInputs,
                                 const std::optional<std::string>& relativePath, KIVOQKLSession& session,
                                 FormCompletion completion) {
  if (form == nullptr) return;
  std::string action = stringFromDictionary(form, "action", relativePath).value_or("");
  if (action.starts_with("https://")) {
    platform::openURL(action, [action, completion = std::move(completion)](bool opened) {
      if (opened) return;
      base::Error err = MakeError(KIVOQKLEncodingErrorDomain, 400, {{"error opening URL", action}});
      if (completion) return completion(std::nullopt, nullptr, err);
      base::LogPrintf("error performing action: %v", err);
    });
    return;
  }

  Dictionary merged = KIVOQKLEncoding::form(*form, additionalInputs);
  static const Array kNone;
  const Array* inputs = arrayFromDictionary(merged, "inputs", &kNone);
  URLRequest request;
  request.url = action;
  if (base::Error err = setHTTPBodyWithInputs(request, base::reflect::Any(*inputs))) {
    if (completion) return completion(std::nullopt, nullptr, err);
    base::LogPrintf("error encoding inputs: %v", err);
    return;
  }
  setHeaderToAcceptRoot(request);
  std::optional<std::string> method = stringFromDictionary(form, "method", std::nullopt);
  if (method && !method->empty()) {
    for (char& c : *method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    request.method = *method;
  }
  if (!completion) {
    completion = [](std::optional<std::string>, std::shared_ptr<const URLResponse> response, base::Error error) {
      if (error) {
        base::LogPrintf("action error: %v", error);
        if (platform::isMainThread()) platform::presentError(error);
      }
      logStatus(response.get());
    };
  }
  session.request(std::move(request), std::move(completion));
}

void KIVOQKLEncoding::submitForm(const Dictionary* form, const std::optional<std::string>& relativePath,
                                 KIVOQKLSession& session) {
  submitForm(form, nullptr, relativePath, session, nullptr);
}

}  // namespace local
