/*
 * Turns image identifiers and events into paths of the image route, and answers requests for those
 * paths. An event's own image wins; without one, its actions and then its triggers are read into a
 * Choice until a kind matches the table, and UIIdentifierPathFor turns the result into a path,
 * filling in defaults. A request goes the other way: serve splits scheme from name, opens an
 * embedded picture or asks the platform for an icon, and falls back to the "missing" picture. The
 * parsed base and the paths made below it are kept per thread, while the built-in picture tree is
 * built once and shared.
 */
#include "ui/imageassistant/imageassistant.h"

#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/http/mime.h"
#include "base/http/serve.h"
#include "base/io/io.h"
#include "base/url/url.h"
#include "common/specification/runtime/core/iterator.h"
#include "platform/queries.h"
#include "specification/interfaces.h"
#include "specification/views.h"
#include "ui/describe/describe.h"
#include "ui/describe/reading.h"

namespace ui::imageassistant {

// The generated table of the files under embed/ (qk_embed).
std::span<const std::pair<std::string_view, std::string_view>> embeddedImages();

// 16 << 20 is 16777216 bytes, or 16 MiB. The value is read anew for each icon request, so a
// changed setting takes effect with the next one.
base::Setting<int64_t> MaxIconBytes{16 << 20};

namespace {

namespace rt = common::specification::runtime;
namespace spec = ::specification;

// Kind and availability texts with a built-in picture. One table: an
// action kind's key also serves a trigger kind or availability of the same
// text.
const std::unordered_map<std::string_view, std::string_view>& imageTable() {
  // Built on the first call and kept for the life of the process. Keys and values view string
  // literals, so a view handed out from here never dangles.
  static const std::unordered_map<std::string_view, std::string_view> t = {
      {"shut down", "shut down"},
      {"sleep", "sleep"},
      {"fast user switch", "fast user switch"},
      {"log out", "log out"},
      {"restart", "restart"},
      {"execute external", "executable"},
      {"launch application", "application"},
      {"cron", "calendar"},
      {"duration", "duration"},
      {"sun", "sun"},
      {"audio mute", "audio"},
      {"audio volume", "audio"},
      {"user session time", "fast user switch"},
      {"power on or wake up", "alarm clock"},
      {"power on", "alarm clock"},
      {"wake up", "wake up"},
  };
  return t;
}

// Shared by the three event functions, which return it for a null event before they touch anything
// else.
const base::Error kEventRequired = base::New("event required");

// The picture of an event: the first of its action kinds, then of its
// trigger kinds, then of its triggers' availabilities, that has one. The
// lists are read only as far as needed: a match ends the reading.
struct Choice {
  // Both views point into the literals of imageTable, so they stay valid after the records they
  // were chosen from are gone. Empty means that nothing has matched yet.
  std::string_view name;          // from an action or trigger kind
  std::string_view availability;  // the first availability's, until a kind matches
};

// The records of an event's list, read as the event's view reads them
// (ui/describe/reading.h), handed out as All hands out those of a plain
// list.
template <class I>
auto recordsIn(rt::Scope& scope, const spec::Collection& list, std::string_view iface, std::string_view key) {
  // The scope and the list are captured by reference, so the returned function must be called
  // while both are alive. The callers here use it within the same expression.
  return [&scope, &list, iface, key](auto&& yield) {
    // A yield that answers false becomes ErrStopWalk, which ends the walk at that record instead
    // of reading the rest of the list.
    base::Error err = describe::records::EachRecord<I>(scope, list, iface, key, [&](std::shared_ptr<I> r) {
      return yield(std::move(r), base::Error()) ? base::Error() : rt::ErrStopWalk;
    });
    // A failed walk arrives as one last call with a null record, so the readers below handle
    // failures of the list and of a record in one place.
    if (err) yield(std::shared_ptr<I>(), std::move(err));
  };
}

// The elements of a list already read.
template <class T>
rt::Seq2<T, base::Error> listed(std::span<const T> items) {
  // The span is copied but not its elements, so the caller's array has to outlive the returned
  // function.
  return [items](const std::function<bool(T, base::Error)>& yield) {
    for (const T& item : items) {
      if (!yield(item, {})) return;
    }
  };
}

// Works on plain and scoped actions, and on any list that calls back with a record and an error.
// The callback's answer drives the reading: true asks for the next action, false stops it at a
// match or an error.
template <class A, class Seq>
base::Error readActions(const Seq& list, Choice& c) {
  base::Error result;
  list([&](std::shared_ptr<A> a, base::Error err) {
    if (!err && a) {
      auto kind = a->Type();
      err = kind.err;
      // A kind without a picture gives an empty name, which keeps the reading going. With
      // "notification" and then "shut down", the first leaves the name empty and the second sets
      // it and stops.
      if (!err && kind.value) c.name = ImageForKind(kind.value->String());
    }
    // The error is kept outside the callback, because the callback can only answer whether to go
    // on.
    if (err) result = std::move(err);
    return !result && c.name.empty();
  });
  return result;
}

// Reads like readActions, but a matching availability is only remembered and does not stop the
// reading, since a later trigger's kind still takes precedence over it.
template <class T, class Seq>
base::Error readTriggers(const Seq& list, Choice& c) {
  base::Error result;
  list([&](std::shared_ptr<T> t, base::Error err) {
    if (!err && t) {
      auto kind = t->Type();
      err = kind.err;
      if (!err && kind.value) c.name = ImageForKind(kind.value->String());
      // Looked up only while neither a kind nor an earlier availability has matched. For "once"
      // with "power on" followed by "sun", the first trigger stores "alarm clock" as availability,
      // and the second sets the name to "sun", which wins in chosen.
      if (!err && c.name.empty() && c.availability.empty()) {
        if (auto availability = describe::AvailabilityOf(t->Type_())) {
          err = availability->err;
          if (!err && availability->value) c.availability = ImageForKind(availability->value->String());
        }
      }
    }
    if (err) result = std::move(err);
    return !result && c.name.empty();
  });
  return result;
}

// When neither matched, the empty availability is passed on and UIIdentifierPathFor replaces it
// with "missing".
base::Result<std::string> chosen(std::string_view base, const Choice& c) {
  return UIIdentifierPathFor(base, kDefaultScheme, c.name.empty() ? c.availability : c.name);
}

// The event's own image, when set and not empty.
template <class E>
base::Result<std::optional<std::string>> ownImage(const E& event) {
  // An image set to "" counts as none, so the event's kinds decide; a failed read is returned
  // instead of being taken for an absent image.
  auto image = event.Image();
  if (image.err) return std::unexpected(image.err);
  if (image.value && !image.value->empty()) return image.value;
  return std::optional<std::string>();
}

// The folder of the pictures in a tree: its files below "embed/".
base::Result<common::application::core::FileTree> embedFolder(const common::application::core::FileTree& tree) {
  std::vector<std::pair<std::string, std::string_view>> files;
  base::Error err = tree.Walk([&](std::string_view path, std::string_view contents) -> base::Error {
    // The six characters of "embed/" are cut off, so "embed/sleep.png" is opened as "sleep.png"
    // later on. Files outside that folder are left out.
    if (path.starts_with("embed/")) files.emplace_back(std::string(path.substr(6)), contents);
    return {};
  });
  if (err) return std::unexpected(err);
  // A tree without pictures is an error rather than an empty folder, and serve turns it into a 500
  // because even the fallback picture would be absent.
  if (files.empty()) return std::unexpected(base::New("open embed: file does not exist"));
  return common::application::core::FileTree(files);
}

// Sends the "missing" picture as the body of a 404, so a page still has something to draw. With
// "no-cache" a client must ask again before reusing it, and an icon that turns up later is not
// hidden by the stored fallback.
void fallback(const common::application::core::FileTree& images, base::http::ResponseWriter& w) {
  w.Header().Set("Cache-Control", "no-cache");
  w.Header().Set("Content-Type", "image/png");
  w.WriteHeader(404);
  (void)w.Write(images.Open("missing.png").value_or(""));  // the client may have gone
}

// Every path through here writes one answer: a 500 without a picture folder, the picture or icon
// asked for, or the fallback. Identifiers and most error texts go through base::Cut before they
// are logged, since they can carry text from the request.
void serve(const base::Result<common::application::core::FileTree>& images, base::http::ResponseWriter& w,
           base::http::Request& r, std::string_view identifier, const base::Logger& parent) {
  base::Logger log = parent.With("uii", base::Cut(identifier));
  const base::Context& ctx = r.Context();
  if (!images) {
    log.Error(ctx, "invalid fs", "error", images.error());
    return base::http::Error(w, base::http::StatusText(500), 500);
  }
  // Both sides of the first slash must be non-empty: "sleep", "/sleep" and "builtin/" are
  // malformed. Later slashes belong to the name, so "builtin/a/b" has the name "a/b".
  size_t slash = identifier.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == identifier.size()) {
    log.Warn(ctx, "malformed uii");
    return fallback(*images, w);
  }
  std::string_view scheme = identifier.substr(0, slash), name = identifier.substr(slash + 1);

  if (scheme == "builtin") {
    auto preferred = detail::PreferredImageType(r.header.Get("Accept"));
    // A malformed Accept header does not fail the request: it is logged, pdf stays false and the
    // PNG is served.
    if (!preferred) log.Warn(ctx, "accept header error", "error", base::Cut(preferred.error()));
    bool pdf = preferred && *preferred == "application/pdf";
    std::string file = std::string(name) + (pdf ? ".pdf" : ".png");
    std::optional<std::string_view> bytes = images->Open(file);
    if (!bytes) {
      log.Warn(ctx, "image not found", "error", base::Cut(base::Errorf("open %s: file does not exist", file)));
      return fallback(*images, w);
    }
    // 86400 seconds let the client reuse the picture for a day, while "private" keeps it out of
    // shared caches.
    w.Header().Set("Cache-Control", "private,max-age=86400");
    w.Header().Set("Content-Type", std::string(pdf ? "application/pdf" : "image/png") + ";role=template");
    // The zero time stands for an unknown modification time, so the answer has no Last-Modified
    // header.
    base::io::BytesReader content(*bytes);
    return base::http::ServeContent(w, r, file, base::Time{}, content);
  }

  if (scheme == "application" || scheme == "uti" || scheme == "extension") {
    auto icon = platform::imageFor(ctx, scheme == "application" ? "uii-app" : "uii-filetype", name, 0);
    // A failed lookup and a lookup that yields no icon both end in the fallback; only the logged
    // error differs.
    if (!icon || !*icon) {
      log.Warn(ctx, "image not found", "error", base::Cut(icon ? base::New("no image") : icon.error()));
      return fallback(*images, w);
    }
    int64_t cap = MaxIconBytes.Get();
    // One byte more than allowed is read, to tell an icon of exactly the limit from a larger one.
    // With a limit of 8, an icon of 8 bytes passes, while a longer one yields 9 bytes and is
    // refused without reading the rest.
    base::io::LimitedReader limited(**icon, cap + 1);
    auto data = base::io::ReadAll(limited);
    if (data && static_cast<int64_t>(data->size()) > cap) {
      // Replacing the data with an error sends oversized icons and failed reads down the same path
      // below.
      data = std::unexpected(base::Errorf("icon larger than %d bytes", cap));
    }
    if (!data) {
      log.Error(ctx, "image read failed", "error", base::Cut(data.error()));
      return fallback(*images, w);
    }
    // Set only after the whole icon has been read, since a failure before this point is answered
    // with the fallback and its own caching header. The content type is left to ServeContent here.
    w.Header().Set("Cache-Control", "private,max-age=86400");
    base::io::BytesReader content(*data);
    return base::http::ServeContent(w, r, name, base::Time{}, content);
  }

  log.Warn(ctx, "unsupported uii");
  fallback(*images, w);
}

}  // namespace

// The match is exact and case-sensitive; a miss gives an empty view, which the callers treat as
// "look further".
std::string_view ImageForKind(std::string_view kind) {
  const auto& t = imageTable();
  auto it = t.find(kind);
  return it == t.end() ? std::string_view() : it->second;
}

base::Result<std::string> UIIdentifierPathFor(std::string_view base, std::string_view scheme, std::string_view name) {
  if (scheme.empty()) scheme = kDefaultScheme;
  if (name.empty()) name = kDefaultImage;
  // A caller names many pictures below one base, most of them again and
  // again (the pictures of kinds): its parse and the paths made below it
  // are kept, per thread, for the next call.
  struct Made {
    std::string scheme, name, path;
  };
  struct Parsed {
    std::string base;
    base::url::URL url;
    bool valid = false;
    std::vector<Made> made;
  };
  constexpr size_t kKeptPaths = 64;
  thread_local Parsed last;
  if (!last.valid || last.base != base) {
    // Stays false when the parse below fails and returns early, so the next call parses again
    // instead of relying on a half-replaced entry.
    last.valid = false;
    last.made.clear();
    last.url = QK_TRY(base::url::Parse(base));
    last.base = std::string(base);
    last.valid = true;
  }
  for (const Made& m : last.made) {
    // The defaults were filled in above, so an empty scheme and "builtin" find the same kept path.
    if (m.scheme == scheme && m.name == name) return m.path;
  }
  // A copy, because the kept URL must keep the base's own path for the next name.
  base::url::URL u = last.url;
  // A relative base stays relative, without ".." climbing above it.
  bool relative = !u.path.starts_with('/');
  // The added slash gives the cleaning a root to stop at, and is removed afterwards. Base "uii"
  // with name "../../../x" becomes "/uii/builtin/../../../x", is cleaned to "/x" and ends as "x".
  std::string first = relative ? "/" + u.path : u.path;
  std::string p = base::url::JoinPath({first, scheme, name});
  if (relative) p.erase(0, 1);
  if (name.ends_with('/') && !p.ends_with('/')) p += '/';
  u.path = std::move(p);
  // The copied raw_path belongs to the base's former path; without it the new path is escaped
  // afresh.
  u.raw_path.clear();
  std::string path = u.String();
  // Once 64 paths are kept, further ones are made on each call and not stored, which bounds the
  // memory per thread until the base changes.
  if (last.made.size() < kKeptPaths) last.made.push_back({std::string(scheme), std::string(name), path});
  return path;
}

base::Result<std::string> UIIdentifierPathForUII(std::string_view base, std::string_view identifier) {
  size_t sep = identifier.find("://");
  if (sep == std::string_view::npos) return std::string(identifier);
  return UIIdentifierPathFor(base, identifier.substr(0, sep), identifier.substr(sep + 3));
}

base::Result<std::string> UIIdentifierPathForEvent(const base::Context& ctx, std::string_view base,
                                                   const std::shared_ptr<spec::Event>& event) {
  if (!event) return std::unexpected(kEventRequired);
  spec::Collection triggers, actions;
  // Closed on every way out: the actions first, then the triggers.
  struct Closer {
    const base::Context& ctx;
    spec::Collection& actions;
    spec::Collection& triggers;
    // Runs on early returns too, so a failure to open the actions still closes the triggers. A
    // close error is only logged, and the result already decided stands.
    ~Closer() {
      if (actions) {
        if (base::Error err = actions->Close()) base::DefaultLogger().Error(ctx, "uii actions close error", "error", err);
      }
      if (triggers) {
        if (base::Error err = triggers->Close()) base::DefaultLogger().Error(ctx, "uii triggers close error", "error", err);
      }
    }
  } closer{ctx, actions, triggers};

  auto gotTriggers = event->Triggers(ctx);
  // Taken over before the error is looked at, so a collection delivered along with an error is
  // closed as well.
  if (gotTriggers.value) triggers = *gotTriggers.value;
  if (gotTriggers.err) return std::unexpected(gotTriggers.err);
  auto gotActions = event->Actions(ctx);
  if (gotActions.value) actions = *gotActions.value;
  if (gotActions.err) return std::unexpected(gotActions.err);

  std::optional<std::string> own = QK_TRY(ownImage(*event));
  if (own) return UIIdentifierPathForUII(base, *own);
  Choice c;
  if (actions) QK_RETURN_IF_ERROR(readActions<spec::Action>(rt::All<std::shared_ptr<spec::Action>>(ctx, *actions), c));
  if (c.name.empty() && triggers) {
    QK_RETURN_IF_ERROR(readTriggers<spec::Trigger>(rt::All<std::shared_ptr<spec::Trigger>>(ctx, *triggers), c));
  }
  return chosen(base, c);
}

base::Result<std::string> UIIdentifierPathForScopedEvent(std::string_view base,
                                                         const std::shared_ptr<spec::ScopedEvent>& event) {
  if (!event) return std::unexpected(kEventRequired);
  // Only the kinds matter: the lists are read from the view's record, in
  // its scope, without views of their items.
  rt::Scope& scope = *event->scope->scope;
  // The lists come from the underlying record, while the event's own image is read through the
  // view further down.
  const spec::Event& record = *event->original;
  auto triggers = QK_TRY(describe::records::Open(scope, record.Triggers(scope.Context())));
  auto actions = QK_TRY(describe::records::Open(scope, record.Actions(scope.Context())));
  std::optional<std::string> own = QK_TRY(ownImage(*event));
  if (own) return UIIdentifierPathForUII(base, *own);

  Choice c;
  QK_RETURN_IF_ERROR(readActions<spec::Action>(recordsIn<spec::Action>(scope, actions, "Action", "action"), c));
  if (c.name.empty()) {
    QK_RETURN_IF_ERROR(readTriggers<spec::Trigger>(recordsIn<spec::Trigger>(scope, triggers, "Trigger", "trigger"), c));
  }
  return chosen(base, c);
}

base::Result<std::string> UIIdentifierPathForScopedEvent(
    std::string_view base, const std::shared_ptr<spec::ScopedEvent>& event,
    std::span<const std::shared_ptr<spec::ScopedAction>> actions,
    std::span<const std::shared_ptr<spec::ScopedTrigger>> triggers) {
  // Opens no list, so nothing is left for the scope to close. The spans should hold the lists from
  // their start, as the first match decides.
  if (!event) return std::unexpected(kEventRequired);
  std::optional<std::string> own = QK_TRY(ownImage(*event));
  if (own) return UIIdentifierPathForUII(base, *own);
  Choice c;
  QK_RETURN_IF_ERROR(readActions<spec::ScopedAction>(listed(actions), c));
  if (c.name.empty()) QK_RETURN_IF_ERROR(readTriggers<spec::ScopedTrigger>(listed(triggers), c));
  return chosen(base, c);
}

const common::application::core::FileTree& BuiltinImages() {
  static const common::application::core::FileTree tree = [] {
    std::vector<std::pair<std::string, std::string_view>> files;
    // Names keep their "embed/" prefix here; embedFolder removes it for the route.
    for (const auto& [name, bytes] : embeddedImages()) files.emplace_back(std::string(name), bytes);
    return common::application::core::FileTree(files);
  }();
  return tree;
}

void ServeUUI(base::http::ResponseWriter& w, base::http::Request& r, std::string_view identifier,
              const base::Logger& logger) {
  // The folder is made on the first request and shared by later ones, including its error if there
  // is one.
  static const base::Result<common::application::core::FileTree> images = embedFolder(BuiltinImages());
  serve(images, w, r, identifier, logger);
}

namespace detail {

void ServeUUIFrom(const common::application::core::FileTree& tree, base::http::ResponseWriter& w,
                  base::http::Request& r, std::string_view identifier, const base::Logger& logger) {
  // Unlike ServeUUI, this builds the folder on every call; the temporary lives until serve
  // returns.
  serve(embedFolder(tree), w, r, identifier, logger);
}

base::Result<std::string> PreferredImageType(std::string_view accept) {
  // The order matters: PNG comes first, so it wins a full tie and is the answer when nothing
  // matches.
  static constexpr std::string_view kOffers[] = {"image/png", "application/pdf"};
  if (accept.empty()) return std::string(kOffers[0]);
  auto entries = QK_TRY(base::http::ParseAccept(accept));
  // For each offer the most specific entry that matches it gives its
  // quality: "type/subtype" (3), "type/*" (2), "*/*" (1).
  std::string_view best = kOffers[0];
  double bestQ = 0;
  int bestSpecificity = 0;
  for (std::string_view offer : kOffers) {
    std::string_view type = offer.substr(0, offer.find('/'));
    int specificity = 0;
    double q = 0;
    for (const base::http::AcceptEntry& e : entries) {
      int s = e.media.type == offer                        ? 3
              : e.media.type == std::string(type) + "/*" ? 2
              : e.media.type == "*/*"                      ? 1
                                                           : 0;
      // Strictly greater, so among equally specific entries the first one gives the quality.
      if (s > specificity) {
        specificity = s;
        q = e.q;
      }
    }
    if (specificity == 0 || q <= 0) continue;
    if (q > bestQ || (q == bestQ && specificity > bestSpecificity)) {
      best = offer;
      bestQ = q;
      bestSpecificity = specificity;
    }
  }
  return std::string(best);
}

}  // namespace detail

}  // namespace ui::imageassistant
