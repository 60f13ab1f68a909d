// The framework's errors: a domain, an integer code and user information
// (a value tree), with the texts shown to a user. They travel as
// base::Error and are found again with base::As<local::Error>:
//
//   base::Error err = local::MakeError(local::NSPOSIXErrorDomain, ENOENT);
//   if (auto* e = base::As<local::Error>(err)) use(e->domain(), e->code());
//
// Printed ("%@" of a logged line, Message()), an error is one line with
// its domain, its code and its user information.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/reflect/reflect.h"

namespace local {

// The value trees of the daemon's JSON and property lists, as the decoders
// make them: objects, arrays, null (the empty Any), texts, numbers.
using Dictionary = std::map<std::string, base::reflect::Any>;
using Array = std::vector<base::reflect::Any>;

// The platform's error domains and the user-information key of a file path.
inline constexpr std::string_view NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view NSOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr std::string_view NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr std::string_view NSFilePathErrorKey = "NSFilePathErrorKey";

class Error : public base::ErrorImpl {
 public:
  struct Texts {
    std::string description;         // empty: made from the domain and code
    std::string failureReason;       // empty: none
    std::string recoverySuggestion;  // empty: none
  };
  // Texts with only a description.
  static Texts Described(std::string description) {
    Texts texts;
    texts.description = std::move(description);
    return texts;
  }
  Error(std::string_view domain, int64_t code, Dictionary userInfo = {}, Texts texts = {});

  const std::string& domain() const { return domain_; }
  int64_t code() const { return code_; }
  const Dictionary& userInfo() const { return userInfo_; }
  // localizedDescription: the given description, else the system's text of
  // a POSIX code, else "The operation couldn't be completed. (DOMAIN error
  // CODE.)".
  std::string localizedDescription() const;
  // localizedFailureReason, localizedRecoverySuggestion: empty for none.
  // A POSIX code without a given reason gives the system's text.
  std::string localizedFailureReason() const;
  const std::string& localizedRecoverySuggestion() const { return texts_.recoverySuggestion; }

  // Error Domain=NSPOSIXErrorDomain Code=-1002 UserInfo={"urls":"null"},
  // with the given description quoted after the code when there is one.
  std::string Message() const override;

 private:
  std::string domain_;
  int64_t code_;
  Dictionary userInfo_;
  Texts texts_;
};

base::Error MakeError(std::string_view domain, int64_t code, Dictionary userInfo = {}, Error::Texts texts = {});

// The framework error in err's chain, else nullptr.
inline const Error* AsError(const base::Error& err) { return base::As<Error>(err); }
// Whether err is a framework error of domain and code.
bool IsError(const base::Error& err, std::string_view domain, int64_t code);

// A value tree as one line: compact JSON, or its %v form where JSON cannot
// hold it.
std::string Describe(const base::reflect::Any& tree);
std::string Describe(const Dictionary& dictionary);

}  // namespace local
