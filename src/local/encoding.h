// Reading the daemon's interface model: typed reads of decoded JSON
// dictionaries with a fallback, rectangles, dates, and localisable texts
// whose placeholders become dates, times and durations in the user's
// locale and time zone.
//
// Every read follows one rule: no dictionary, an absent key or null give
// the fallback silently; a value of another kind gives the fallback and one
// logged line naming the key and the whole dictionary:
//
//   auto title = KIVOQKLEncoding::stringFromDictionary(view, "title", "");
//   int64_t count = KIVOQKLEncoding::integerFromDictionary(view, "count", 0);
//
// A number is any arithmetic value or a boolean (true reads 1). A value
// that is no dictionary, given where a dictionary is read, is nothing.
// Stateless: any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/reflect/reflect.h"
#include "base/time.h"
#include "local/error.h"
#include "local/url_request.h"

namespace network::http {
struct Response;
}

namespace local {

class KIVOQKLSession;
struct URLResponse;

// Exported texts of the framework.
inline constexpr std::string_view KIVOQKLEncodingKeyLocale = "locale";
inline constexpr std::string_view KIVOQKLEncodingKeyText = "text";
inline constexpr std::string_view KIVOQKLEncodingErrorDomain = "kivo.tarnwick.local.encoding";
// Schedule files of the graphical application: extension and type.
inline constexpr std::string_view kKIVOQKAFileExtensionSchedule = "qk-schedule";
inline constexpr std::string_view kKIVOQKAUTISchedule = "kivo.tarnwick.schedule";

// The dictionary a read is given: a decoded value (a dictionary, or
// anything else, which counts as nothing), a dictionary, or nothing.
class DictionaryArgument {
 public:
  DictionaryArgument(std::nullptr_t) {}  // NOLINT: nothing
  DictionaryArgument(const Dictionary* d) : d_(d) {}  // NOLINT
  DictionaryArgument(const Dictionary& d) : d_(&d) {}  // NOLINT
  DictionaryArgument(const base::reflect::Any& v) : d_(v.As<Dictionary>()) {}  // NOLINT
  DictionaryArgument(const base::reflect::Any* v) : d_(v ? v->As<Dictionary>() : nullptr) {}  // NOLINT
  const Dictionary* get() const { return d_; }

 private:
  const Dictionary* d_ = nullptr;
};

// A rectangle: origin and size.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

class KIVOQKLEncoding {
 public:
  KIVOQKLEncoding() = delete;

  // +existsInDictionary:key:  present and not null.
  static bool existsInDictionary(DictionaryArgument dictionary, std::string_view key);

  // +stringFromDictionary:key:fallback:
  static std::optional<std::string> stringFromDictionary(DictionaryArgument dictionary, std::string_view key,
                                                         std::optional<std::string> fallback);
  // +boolFromDictionary:key:fallback:  any non-zero number is true.
  static bool boolFromDictionary(DictionaryArgument dictionary, std::string_view key, bool fallback);
  // +optionalBoolFromDictionary:key:fallback:  absence stays apart from
  // false.
  static std::optional<bool> optionalBoolFromDictionary(DictionaryArgument dictionary, std::string_view key,
                                                        std::optional<bool> fallback);
  // +integerFromDictionary:key:fallback:  a fraction is cut toward zero.
  static int64_t integerFromDictionary(DictionaryArgument dictionary, std::string_view key, int64_t fallback);
  // +dictionaryFromDictionary:key:fallback:  the dictionary inside the
  // given one (or the fallback).
  static const Dictionary* dictionaryFromDictionary(DictionaryArgument dictionary, std::string_view key,
                                                    const Dictionary* fallback);
  // +arrayFromDictionary:key:fallback:
  static const Array* arrayFromDictionary(DictionaryArgument dictionary, std::string_view key,
                                          const Array* fallback);
  // +dateFromDictionary:key:fallback:  a date value, or RFC 3339 text (an
  // empty text is the fallback without a log line).
  static std::optional<base::Time> dateFromDictionary(DictionaryArgument dictionary, std::string_view key,
                                                      std::optional<base::Time> fallback);
  // +rectFromDictionary:key:fallback:  the integers under prefix + "X",
  // "Y", "Width" and "Height"; the fallback unless all four keys are there.
  static Rect rectFromDictionary(DictionaryArgument dictionary, std::string_view prefix, Rect fallback);

  // +duration:  hours, minutes and seconds in words ("1 hour, 30 minutes";
  // zero units left out; "0 seconds").
  static std::string duration(int64_t seconds);

  // +string:withLocales:  the text with each locale entry's "find" replaced
  // by its rendering, entry after entry; no text gives "", entries that are
  // nothing, null or an empty list give the text unchanged.
  static std::string string(const std::optional<std::string>& text, const base::reflect::Any& locales);

  // The completion of a form: the answer's bytes, its head and the error,
  // as the session delivers them.
  using FormCompletion = std::function<void(std::optional<std::string> data,
                                            std::shared_ptr<const URLResponse> response, base::Error error)>;
  // The completion of a root: the decoded answer (empty for nothing).
  using RootCompletion = std::function<void(base::reflect::Any root, std::shared_ptr<const URLResponse> response,
                                            base::Error error)>;

  // Forms (encoding_form.cpp).
  // +form:withAdditionalInputs:  a copy of the form whose "inputs" are its
  // own (none when absent or no list) followed by the additional ones.
  static Dictionary form(const Dictionary& form, const Array* additionalInputs);
  // +submitForm:additionalInputs:relativePath:session:completionHandler:
  // An "https://" action opens in the user's browser (a failure reaches
  // the completion, else nothing does); any other action, or the relative
  // path for a form without one, is a request through the session with
  // the inputs as a multipart body, "Accept" "application/json" and the
  // form's method. Without a completion, failures are logged (and shown
  // on the main thread). No form does nothing.
  static void submitForm(const Dictionary* form, const Array* additionalInputs,
                         const std::optional<std::string>& relativePath, KIVOQKLSession& session,
                         FormCompletion completion);
  // +submitForm:relativePath:session:  with the default completion.
  static void submitForm(const Dictionary* form, const std::optional<std::string>& relativePath,
                         KIVOQKLSession& session);

  // Roots (encoding_root.cpp).
  // +setHeaderToAcceptRoot:  "Accept" is "application/json".
  static void setHeaderToAcceptRoot(URLRequest& request);
  // +submit:relativePath:session:completionHandler:  a POST of the root to
  // the path: JSON when it is a JSON document, else a binary property list,
  // else nothing is sent ("kivo.tarnwick.encoding.root" 1). The answer's
  // body is decoded whatever its status.
  static void submit(const base::reflect::Any& root, const std::string& relativePath, KIVOQKLSession& session,
                     RootCompletion completion);
  // +rootFromResponse:withBody:error:  the body as JSON, a bare value
  // allowed; null is nothing; no body fails ("kivo.tarnwick.encoding.json"
  // 1). The response is not consulted.
  static base::Result<base::reflect::Any> rootFromResponse(const network::http::Response* response,
                                                           const std::optional<std::string>& body);
};

// Whether a value tree can be written as a JSON document: a list or
// dictionary at the top, inside only texts, finite numbers, booleans, null,
// lists and dictionaries.
bool isValidJSONObject(const base::reflect::Any& root);
// Whether it can be written as a binary property list: texts, numbers,
// booleans, dates, bytes, lists and dictionaries (no null), at any top.
bool isValidBinaryPropertyList(const base::reflect::Any& root);

}  // namespace local
