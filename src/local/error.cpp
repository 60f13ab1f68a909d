/*
 * Builds the framework's error values and turns them into user texts and log lines. Texts given at
 * construction win; otherwise the domain and code decide what is shown.
 */
#include "local/error.h"

#include <cstring>

#include "base/format.h"
#include "base/json/json.h"

namespace local {

Error::Error(std::string_view domain, int64_t code, Dictionary userInfo, Texts texts)
    : domain_(domain), code_(code), userInfo_(std::move(userInfo)), texts_(std::move(texts)) {}

namespace {

// The range also keeps the cast to int lossless. A POSIX error with code -1002 falls outside it
// and gets the general sentence.
bool systemCode(std::string_view domain, int64_t code) { return domain == NSPOSIXErrorDomain && code > 0 && code < 4096; }

}  // namespace

std::string Error::localizedDescription() const {
  if (!texts_.description.empty()) return texts_.description;
  if (systemCode(domain_, code_)) return ::strerror(static_cast<int>(code_));
  return base::Sprintf("The operation couldn't be completed. (%s error %d.)", domain_, code_);
}

std::string Error::localizedFailureReason() const {
  if (!texts_.failureReason.empty()) return texts_.failureReason;
  if (systemCode(domain_, code_)) return ::strerror(static_cast<int>(code_));
  return "";
}

// Uses the given description only, so a text derived from the code does not show up in the line.
std::string Error::Message() const {
  std::string out = base::Sprintf("Error Domain=%s Code=%d", domain_, code_);
  if (!texts_.description.empty()) out += base::Sprintf(" %q", texts_.description);
  return out + " UserInfo=" + Describe(userInfo_);
}

base::Error MakeError(std::string_view domain, int64_t code, Dictionary userInfo, Error::Texts texts) {
  return base::MakeError<Error>(domain, code, std::move(userInfo), std::move(texts));
}

// Searches err's chain, so a wrapped framework error matches as well; without one the answer is
// false.
bool IsError(const base::Error& err, std::string_view domain, int64_t code) {
  const Error* e = AsError(err);
  return e != nullptr && e->domain() == domain && e->code() == code;
}

std::string Describe(const base::reflect::Any& tree) {
  if (auto text = base::json::Marshal(tree)) return *text;
  return base::Sprintf("%v", tree);
}

std::string Describe(const Dictionary& dictionary) {
  if (auto text = base::json::Marshal(dictionary)) return *text;
  return base::Sprintf("%v", dictionary);
}

}  // namespace local
