// Routes of a model web interface: one per model operation, with its name,
// the URL patterns of its pages and links, the methods it answers, and its
// HTML and API handlers.
//
// Patterns are URL paths in the router's syntax: "{name}" stands for one path
// segment, "{name...}" for the rest of the path, and a trailing "{$}" makes
// the pattern match that path only. A link to a route is the first of its
// patterns, most placeholders first, whose placeholders all have values:
//
//   Route r{.Name = "log.recent",
//           .Patterns = {"/log/recent", "/log/recent/{_range}",
//                        "/log/recent/{_range}/{_unique}"}};
//   r.preparePatterns();   // done by the table when the route is added
//   r.PatternWithParameters({{"_range", "2"}}).pattern;  // "/log/recent/2"
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http/http.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/line_logger.h"

namespace common::specification::runtime::web {

namespace http = base::http;

// The read side of an HTML response, which presenters render.
class Presentable;
// The route (or "/" path) to show after a successful call.
struct Redirection;

// Work that runs after the request scope has ended (writing a rendered
// page, say).
using AfterFunc = std::function<base::Error()>;

// What a presenter or a result writer gives: an after function (may be
// empty) and an error.
struct AfterResult {
  AfterFunc after;
  base::Error err;
};

// Renders a response; supplied by whoever calls the HTML handler.
using PresentFunc =
    std::function<AfterResult(http::ResponseWriter& w, http::Request& r, std::string_view route, Presentable& response)>;
// Reads a named parameter of the request (PathParameter).
using ParameterFunc = std::function<std::string(const http::Request& r, std::string_view name)>;
// The HTML handler of a route.
using WebHandlerFunc =
    std::function<void(http::ResponseWriter& w, http::Request& r, std::string_view route, const PresentFunc& present,
                       const ParameterFunc& parameter, const annotation::AnnotatorPtr& annotator,
                       const LineLoggerPtr& logger)>;
// The API handler of a route.
using APIHandlerFunc = std::function<void(http::ResponseWriter& w, http::Request& r, const LineLoggerPtr& logger)>;
// A refinement: decides whether, when, on which thread and with which writer
// and request the next handler runs.
using CommonHandlerFunc = std::function<void(http::ResponseWriter& w, http::Request& r, const http::Handler& next)>;

// Which handlers a refinement is meant for. The refinement operations wrap
// both handlers of a route whatever the value.
enum class HandlerType : int {
  kWeb = 1,  // the HTML handler (the browser interface's event-stream route)
  kAPI = 2,  // the API handler ("observer.observe")
  kAll = 3,  // every route
};

// What an operation does to the model: 0 for views and read-only
// operations, 1 to 3 for changing actions, as the generator classifies them.
using Intent = int;

// One pattern of a route, ready for filling.
struct preparedPattern {
  std::string pattern;                  // the pattern without a trailing "{$}"
  std::vector<std::string> parameters;  // distinct placeholder keys, first occurrence first

  size_t numParam() const { return parameters.size(); }
  // Whether values (with n entries) name every parameter and the pattern has
  // at most n of them.
  bool fulfils(const std::map<std::string, std::string>& values) const;
};

std::shared_ptr<const preparedPattern> newPreparedPattern(std::string_view pattern);

// The key of a placeholder text: "{_range}" -> "_range", "{path...}" ->
// "path".
std::string keyForPlaceholder(std::string_view placeholder);

// What PatternWithParameters gives: the filled path and an error.
struct PatternResult {
  std::string pattern;
  base::Error err;
};

struct Route {
  // The operation's name: area, ".", operation, lower case
  // ("scheduler.setenabled"). One route per name in a table.
  std::string Name;
  // URL path patterns of the route's pages and links, in the generator's
  // order.
  std::vector<std::string> Patterns;
  // Upper-case methods the route answers. Absent and empty differ: a
  // replacement must bring a list, which may be empty (no method).
  std::optional<std::vector<std::string>> Methods;
  WebHandlerFunc WebHandler;  // may be empty
  APIHandlerFunc APIHandler;  // may be empty
  std::string Done;           // carried, not read
  std::string Cancel;         // carried, not read
  // Reads an observable value (the query routes, "GET" only).
  bool Variable = false;
  web::Intent Intent = 0;
  // For an action: the read-only route whose page it changes.
  std::string Affects;
  // Further settings: "right" ("universal" or "administrator"), "private",
  // "enforce" (the browser interface's actions: the schedule routes whose
  // rights the caller must hold before the action's form is decoded).
  std::optional<std::map<std::string, std::string>> Options;

  // Prepared forms of Patterns, most parameters first; made by the table
  // when the route is added or replaced.
  std::vector<std::shared_ptr<const preparedPattern>> preparedPatterns;

  // Whether Methods holds exactly method (case-sensitive).
  bool HasMethod(std::string_view method) const;
  // The option's value, when it is set.
  std::optional<std::string> Option(std::string_view name) const;
  // The first fulfilled pattern filled with values, each percent-encoded as
  // a path segment ("/" of a rest-of-path value kept). Fails with "no
  // pattern in route %q fulfilled by parameters: %q" when none is
  // fulfilled.
  PatternResult PatternWithParameters(const std::map<std::string, std::string>& values) const;

  // Rebuilds preparedPatterns from Patterns.
  void preparePatterns();
};

// The value of the placeholder name in the pattern that matched the request,
// or a value set on the request under that name; "" when there is none.
std::string PathParameter(const http::Request& r, std::string_view name);

}  // namespace common::specification::runtime::web
