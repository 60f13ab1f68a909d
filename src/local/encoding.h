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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/reflect/reflect.h"
#include "base/time.h"
#include "local/dispatch.h"
#include "local/error.h"
#include "local/image.h"
#include "local/url_request.h"

class QAction;
class QKeySequence;
class QMenu;

namespace network::http {
struct Response;
}

namespace local {

class KIVOQKLSession;
class SegmentedControl;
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
  // zero units left out; "0 seconds"), or in the narrow units ("1h 30m",
  // "0s") of the agent's count-down.
  enum class DurationWidth { kWide, kNarrow };
  static std::string duration(int64_t seconds, DurationWidth width = DurationWidth::kWide);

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
  // A line of the update tool's output (softwareupdate -json): the record
  // it states, a JSON object; nothing for an empty line or another value,
  // an error for what is no JSON.
  static base::Result<std::optional<Dictionary>> recordFromLine(std::string_view line);

  // Fetches through a session (encoding_session.cpp): GET requests of a
  // path relative to the daemon's base URL whose result reaches the caller
  // on the main thread.
  //
  // +jsonFromSession:withRelativePath:completionHandler:  with "Accept"
  // "application/json". A failed transfer calls completion at once on the
  // URL session's queue (a request the session refuses for want of a
  // signature: on the calling thread); otherwise the body is decoded
  // whatever the status (an error page is a decoding error) and the value
  // (empty for null) or the decoding error comes on the main queue.
  static void jsonFromSession(KIVOQKLSession& session, const std::string& relativePath, RootCompletion completion);
  // +jsonFromSession:withRelativePath:reason:error:  the same, waited for
  // (waitForSemaphore, reason "json from session/" + reason): the value,
  // else empty with the wait's or the fetch's error in *error.
  static base::reflect::Any jsonFromSession(KIVOQKLSession& session, const std::string& relativePath,
                                            std::string_view reason, base::Error* error);

  // The kinds a typed fetch asks for, named in its errors.
  enum class ValueKind { kDictionary, kArray, kString, kNumber };
  // +requireObjectOfClass:fromSession:withRelativePath:completionHandler:
  // completion is called (on the main queue) only with a value of the
  // kind; a failure, no value or another kind is only logged ("request
  // error: %@"; the error of the last two is NSCocoaErrorDomain 2048
  // "Required response is KIND, expected KIND." with the path as "URL").
  static void requireObjectOfClass(ValueKind kind, KIVOQKLSession& session, const std::string& relativePath,
                                   std::function<void(base::reflect::Any value)> completion);
  static const char* kindName(ValueKind kind);

  // The completion of an image: the picture (none for a body that is none),
  // the answer's head and the transfer's error.
  using ImageCompletion =
      std::function<void(std::optional<Image> image, std::shared_ptr<const URLResponse> response, base::Error error)>;
  // +imageFromSession:withRelativePath:size:completionHandler:  with
  // "Accept" "application/pdf;q=0.9,image/*;q=0.8"; the body is read as a
  // picture whatever the transfer's outcome, scaled (scaleImage:) when
  // both sides of size are above zero, and a template when the answer's
  // "Content-Type" has a "role" parameter holding "template". Everything,
  // a refusal for want of a signature too, comes on the main queue.
  static void imageFromSession(KIVOQKLSession& session, const std::string& relativePath, Size size,
                               ImageCompletion completion);
  // +imageFromSession:withRelativePath:size:reason:error:  the same,
  // waited for (reason "image from session/" + reason).
  static std::optional<Image> imageFromSession(KIVOQKLSession& session, const std::string& relativePath, Size size,
                                               std::string_view reason, base::Error* error);

  // +waitForSemaphore:reason:  on the main thread logs "WARNING: waiting
  // for semaphore on main thread: REASON" and runs the main loop (each pass
  // waits for events; a signal wakes it) until the semaphore is signalled,
  // however long that takes: no error. On another thread waits at most 5
  // seconds: then NSPOSIXErrorDomain 60 (operation timed out).
  static base::Error waitForSemaphore(Semaphore& semaphore, std::string_view reason);
  static constexpr base::Duration kSemaphoreTimeout = 5 * base::Second;

  // The media type of a "Content-Type" value and its parameters, read the
  // way the image fetch reads them: white space skipped before every
  // piece, the type up to ";", then NAME=VALUE pairs, each value running to
  // the next ",", a pair kept when both are non-empty (so a second pair's
  // name starts with that comma).
  struct ContentType {
    std::string mediaType;
    std::map<std::string, std::string> parameters;
  };
  static ContentType contentTypeParameters(std::string_view text);

  // Menus from the interface model (encoding_menus.cpp); main thread only.
  //
  // What a chosen item does: called with the item, whose form is
  // menuItemForm(item).
  using MenuAction = std::function<void(QAction& item)>;
  // +menuItem:images:action:target:  the item a menu-item dictionary
  // describes ("type" "item", "title" or "divider"; any other type is
  // logged "unknown menu item type: %@" and makes none):
  //  - a title is an item in the small menu font;
  //  - a subtext (rendered with the item's "locale") is a second line under
  //    the title, in the small font and the palette's secondary text
  //    colour; the action's text holds both lines;
  //  - "shortcut" is keySequence(shortcut, true); "tooltip" the tool tip;
  //  - "icon" is fetched from images at menuIconSize() and set when it
  //    comes (dropped when the item is gone by then);
  //  - "state" "on" checks it, "off" leaves it unchecked, "mixed" leaves it
  //    unchecked with a dash as its icon; other texts change nothing;
  //  - with a "form" the item is enabled, performs action and carries the
  //    form; its "id" is the item's object name (a form without one is
  //    logged "menu item with action missing id: %@"); without, disabled;
  //  - non-empty "subitems" enable it and make its submenu (the program
  //    showing it validates that submenu's items).
  static std::unique_ptr<QAction> menuItem(const Dictionary* dictionary, KIVOLEncodingImageProvider* images,
                                           const MenuAction& action);
  // +addMenuItems:toMenu:images:action:target:  appends the item of each
  // dictionary that makes one, in order; items already there stay.
  static void addMenuItems(const base::reflect::Any& items, QMenu& menu, KIVOLEncodingImageProvider* images,
                           const MenuAction& action);
  // The keys of a view's "shortcut", a key equivalent: one character, a
  // printable one the key that types it (an upper-case letter with Shift),
  // a control or function character the key it stands for: U+0008 and
  // U+007F Backspace, U+F728 Delete, "\r" and "\n" Return, U+0003 Enter,
  // "\t" Tab, U+0019 Backtab, U+001B Escape, U+F700 to U+F703 the arrows
  // (up, down, left, right). A menu item's (command) takes Ctrl, a
  // button's only for a printable character. Empty for no shortcut and for
  // a text that names no key (more than one character, another control
  // character).
  static QKeySequence keySequence(std::string_view shortcut, bool command);
  // The form an item built here carries (its represented object); null for
  // none.
  static const Dictionary* menuItemForm(const QAction& item);
  // +menuFormWithIdentifier:fromDictionary:fallback:  the "form" of the
  // first top-level entry of the dictionary's "menu" whose "id" is
  // identifier (null when that entry has none); fallback when none
  // matches.
  static const Dictionary* menuFormWithIdentifier(std::string_view identifier, DictionaryArgument dictionary,
                                                  const Dictionary* fallback);
  // +menuItemWithEllipsis:conditionally:  a copy whose non-empty "text" ends
  // with "…" (added unless there); when condition (given the form's "id")
  // answers false, the dictionary as it came. None for none.
  using EllipsisCondition = std::function<bool(const std::optional<std::string>& formIdentifier)>;
  static std::optional<Dictionary> menuItemWithEllipsis(const Dictionary* item,
                                                        const EllipsisCondition& condition = nullptr);
  // +applyMenu:asSegments:  one segment per item (enabled, label, tool tip
  // and submenu as the item's, the menu's indicator when it has one); an
  // empty menu gives one disabled segment "-".
  static void applyMenu(const QMenu& menu, SegmentedControl& segments);
  // +menuIconSize:  the height of "A" in the menu bar's font, as a square;
  // measured once per process, from any thread.
  static Size menuIconSize();
};

// Whether a value tree can be written as a JSON document: a list or
// dictionary at the top, inside only texts, finite numbers, booleans, null,
// lists and dictionaries.
bool isValidJSONObject(const base::reflect::Any& root);
// Whether it can be written as a binary property list: texts, numbers,
// booleans, dates, bytes, lists and dictionaries (no null), at any top.
bool isValidBinaryPropertyList(const base::reflect::Any& root);

}  // namespace local
