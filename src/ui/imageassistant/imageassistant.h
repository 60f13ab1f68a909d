// Image identifiers and the image route.
//
// Records of the interface model that show a picture carry a path of the
// image route, made from an image identifier ("builtin://sleep",
// "application://kivo.mail"):
//
//   QK_TRY(UIIdentifierPathForUII("/uii", "builtin://shut down"))   // "/uii/builtin/shut%20down"
//
// The route (GET /uii/{uii...}) answers with ServeUUI: the built-in
// pictures as PNG or PDF by the request's Accept header, application and
// file-type icons from the platform, and a fallback picture (404) for
// anything else.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/log.h"
#include "base/setting.h"
#include "common/application/core/legal.h"
#include "specification/views_fwd.h"

namespace specification {
class Event;
}

namespace ui::imageassistant {

// The scheme of an identifier without one, and the picture of a name
// without one.
inline constexpr std::string_view kDefaultScheme = "builtin";
inline constexpr std::string_view kDefaultImage = "missing";

// The largest icon the route reads from the platform.
extern base::Setting<int64_t> MaxIconBytes;

// The base's path, the scheme ("builtin" when empty) and the name
// ("missing" when empty) joined as path segments and cleaned (a trailing
// slash of the name stays), written back into the base with its path
// escaped. Fails when the base is not a URL reference.
base::Result<std::string> UIIdentifierPathFor(std::string_view base, std::string_view scheme, std::string_view name);

// The path of "scheme://name"; an identifier without "://" is returned as
// it is.
base::Result<std::string> UIIdentifierPathForUII(std::string_view base, std::string_view identifier);

// The path of an event's picture: its own image when it has one, else the
// picture of the first of its action kinds, trigger kinds and trigger
// availabilities that has one, else "missing". The collections it opens
// are closed before it returns (a failing close is logged on the default
// logger). "event required" for no event.
base::Result<std::string> UIIdentifierPathForEvent(const base::Context& ctx, std::string_view base,
                                                   const std::shared_ptr<::specification::Event>& event);
// The same for an event's scoped view; its collections are the request
// scope's to close.
base::Result<std::string> UIIdentifierPathForScopedEvent(std::string_view base,
                                                         const std::shared_ptr<::specification::ScopedEvent>& event);
// The same from the event's actions and triggers as already read from its
// lists, in their order.
base::Result<std::string> UIIdentifierPathForScopedEvent(
    std::string_view base, const std::shared_ptr<::specification::ScopedEvent>& event,
    std::span<const std::shared_ptr<::specification::ScopedAction>> actions,
    std::span<const std::shared_ptr<::specification::ScopedTrigger>> triggers);

// The built-in picture a kind or availability text stands for ("execute
// external" -> "executable"); "" when it has none.
std::string_view ImageForKind(std::string_view kind);

// The built-in pictures: "embed/<name>.png" and "embed/<name>.pdf".
const common::application::core::FileTree& BuiltinImages();

// Answers a request of the image route; identifier is "scheme/name" (the
// route's path value). Logs through logger with the attribute "uii".
void ServeUUI(base::http::ResponseWriter& w, base::http::Request& r, std::string_view identifier,
              const base::Logger& logger);

namespace detail {
// ServeUUI over another tree of files (whose pictures are below "embed/").
void ServeUUIFrom(const common::application::core::FileTree& tree, base::http::ResponseWriter& w,
                  base::http::Request& r, std::string_view identifier, const base::Logger& logger);
// The offer ("image/png" or "application/pdf") an Accept header prefers;
// "image/png" when it names neither. Fails on a malformed header (the
// answer then is "image/png" too).
base::Result<std::string> PreferredImageType(std::string_view accept);
}  // namespace detail

}  // namespace ui::imageassistant
