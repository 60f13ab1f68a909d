// Structured logging.
//
// A base::Logger sends records (time, level, message, typed key-value
// attributes) to a base::Handler. Attributes are given as loose key-value
// pairs or as base::Attr values:
//
//   log.Error("did notify", "notification", name, "error", err);
//   auto scheduler = log.WithGroup("scheduler").With("domain", ".engine");
//   scheduler.Debug(ctx, "queued", "count", 3);   // time from ctx's clock
//
// The process starts with a plain default logger (DefaultLogger()) that
// writes records of level Info and above to the standard log output as one
// line each: the level in capitals, the message, then key=value attributes
// ("ERROR did notify notification=a error=boom"). The standard log output
// (LogPrint, LogPrintf) writes time-stamped lines to standard error until a
// structured handler is installed with SetDefaultLogger; from then on every
// line written there, the start-up logger's included, reaches that handler as
// one Info record whose message is the whole line. A logger taken before the
// handler was installed therefore keeps working and ends up in the new
// handler.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/time.h"

namespace base {

// Levels are ordered; values between the named ones print as "INFO+2" etc.
enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };
// "DEBUG", "INFO", "WARN", "ERROR", "WARN-1", "ERROR+2".
std::string LevelString(Level level);

struct Attr;

// One attribute value, of a kind: text, signed or unsigned integer, float,
// boolean, duration, time, error, group, or any other value (kept as its %v
// text).
class LogValue {
 public:
  enum class Kind { kString, kInt, kUint, kFloat, kBool, kDuration, kTime, kError, kGroup, kAny };

  LogValue() = default;
  static LogValue String(std::string s);
  static LogValue Int(int64_t v);
  static LogValue Uint(uint64_t v);
  static LogValue Float(double v);
  static LogValue Bool(bool v);
  static LogValue Of(Duration v);
  static LogValue Of(const Time& v);
  static LogValue Of(const base::Error& v);
  static LogValue Group(std::vector<Attr> attrs);
  static LogValue AnyText(std::string text);

  Kind kind() const { return kind_; }
  const std::string& str() const { return str_; }  // kString, kAny
  int64_t int_value() const { return i_; }         // kInt, kDuration (ns)
  uint64_t uint_value() const { return static_cast<uint64_t>(i_); }
  double float_value() const { return f_; }
  bool bool_value() const { return i_ != 0; }
  Duration duration() const { return Duration(i_); }
  const Time& time() const { return time_; }
  const base::Error& error() const { return err_; }
  const std::vector<Attr>& group() const;

  // The value as a text handler writes it, before quoting.
  std::string Text() const;

 private:
  Kind kind_ = Kind::kAny;
  std::string str_;
  int64_t i_ = 0;
  double f_ = 0;
  Time time_;
  base::Error err_;
  std::shared_ptr<const std::vector<Attr>> group_;
};

template <class T>
LogValue MakeLogValue(const T& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, LogValue>) {
    return v;
  } else if constexpr (requires {
                         { v.LogValue() } -> std::same_as<LogValue>;
                       }) {
    // A value with its own log form (the model's enumerations and texts).
    return v.LogValue();
  } else if constexpr (std::is_same_v<D, bool>) {
    return LogValue::Bool(v);
  } else if constexpr (std::is_same_v<D, Error> || std::is_same_v<D, Duration> || std::is_same_v<D, Time>) {
    return LogValue::Of(v);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return LogValue::Int(v);
  } else if constexpr (std::is_integral_v<D>) {
    return LogValue::Uint(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    return LogValue::Float(v);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view> && !std::is_same_v<D, std::nullptr_t>) {
    return LogValue::String(std::string(std::string_view(v)));
  } else {
    return LogValue::AnyText(Sprintf("%v", v));
  }
}

// The most bytes of a value from outside (a request's header, address or
// path, a peer's text) that a log line carries: a client that sends large
// values must not be able to fill the log with them.
inline constexpr size_t kLogValueBound = 256;

// The text, or when it is longer than bound bytes its first bytes (ending on
// a whole UTF-8 character) followed by "...(cut from N bytes)". Values from
// outside go through it on their way to a log line; an error's message too
// when it may quote such a value.
LogValue Cut(std::string_view text, size_t bound = kLogValueBound);
LogValue Cut(const Error& err, size_t bound = kLogValueBound);

struct Attr {
  std::string key;
  LogValue value;

  Attr() = default;
  Attr(std::string k, LogValue v) : key(std::move(k)), value(std::move(v)) {}
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, LogValue>)
  Attr(std::string k, const T& v) : key(std::move(k)), value(MakeLogValue(v)) {}
};

// A group attribute: its members print as key.member=value.
template <class... A>
Attr Group(std::string key, A&&... attrs) {
  return Attr(std::move(key), LogValue::Group(std::vector<Attr>{std::forward<A>(attrs)...}));
}

struct Record {
  Time time;
  Level level = Level::kInfo;
  std::string message;
  std::vector<Attr> attrs;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(const Context& ctx, Level level) const = 0;
  virtual Error Handle(const Context& ctx, const Record& record) = 0;
  // A handler that adds these attributes (inside the current groups) to
  // every record.
  virtual std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const = 0;
  // A handler that puts every later attribute inside the group.
  virtual std::shared_ptr<Handler> WithGroup(std::string name) const = 0;
};

// Where a handler writes its lines (each ends with "\n").
using WriteFunc = std::function<Error(std::string_view)>;
// Writes to standard error.
WriteFunc StderrWriter();

// A level threshold that can be read and changed while handlers use it, so
// that several handlers (the log file's, the kept messages') follow one
// setting.
class LevelVar {
 public:
  explicit LevelVar(base::Level level = base::Level::kInfo) : level_(static_cast<int>(level)) {}
  base::Level Level() const { return static_cast<base::Level>(level_.load(std::memory_order_relaxed)); }
  void Set(base::Level level) { level_.store(static_cast<int>(level), std::memory_order_relaxed); }

 private:
  std::atomic<int> level_;
};

// The lowest level a handler passes: a fixed level, or a level variable's
// threshold at the time of each record.
class Leveler {
 public:
  Leveler(base::Level level = base::Level::kInfo) : level_(level) {}  // NOLINT: a level is a leveler
  Leveler(std::shared_ptr<LevelVar> var) : var_(std::move(var)) {}   // NOLINT
  base::Level Level() const { return var_ ? var_->Level() : level_; }

 private:
  base::Level level_ = base::Level::kInfo;
  std::shared_ptr<LevelVar> var_;
};

struct TextHandlerOptions {
  Leveler level = Level::kInfo;  // the lowest level written
};

// Writes one line per record:
//   time=2025-03-14T09:05:03.120+01:00 level=INFO msg="started up" port=80 g.k=v
// Values that hold spaces, "=", quotes, controls or invalid UTF-8 (and empty
// texts) are quoted as Go quotes strings. The time is left out when it is
// the zero time.
std::shared_ptr<Handler> NewTextHandler(WriteFunc out, TextHandlerOptions options = {});

// Passes each record to every handler enabled at its level, in order; the
// handlers' failures joined.
std::shared_ptr<Handler> NewFanoutHandler(std::vector<std::shared_ptr<Handler>> handlers);

class Logger {
 public:
  // The current default logger.
  Logger();
  explicit Logger(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

  template <class... A>
  void Debug(std::string_view msg, A&&... args) const { Log(Background(), Level::kDebug, msg, std::forward<A>(args)...); }
  template <class... A>
  void Info(std::string_view msg, A&&... args) const { Log(Background(), Level::kInfo, msg, std::forward<A>(args)...); }
  template <class... A>
  void Warn(std::string_view msg, A&&... args) const { Log(Background(), Level::kWarn, msg, std::forward<A>(args)...); }
  template <class... A>
  void Error(std::string_view msg, A&&... args) const { Log(Background(), Level::kError, msg, std::forward<A>(args)...); }

  template <class... A>
  void Debug(const Context& ctx, std::string_view msg, A&&... args) const { Log(ctx, Level::kDebug, msg, std::forward<A>(args)...); }
  template <class... A>
  void Info(const Context& ctx, std::string_view msg, A&&... args) const { Log(ctx, Level::kInfo, msg, std::forward<A>(args)...); }
  template <class... A>
  void Warn(const Context& ctx, std::string_view msg, A&&... args) const { Log(ctx, Level::kWarn, msg, std::forward<A>(args)...); }
  template <class... A>
  void Error(const Context& ctx, std::string_view msg, A&&... args) const { Log(ctx, Level::kError, msg, std::forward<A>(args)...); }

  // Logs at any level; the record's time comes from the context's clock.
  template <class... A>
  void Log(const Context& ctx, Level level, std::string_view msg, A&&... args) const {
    if (!handler_->Enabled(ctx, level)) return;
    std::vector<Attr> attrs;
    attrs.reserve(sizeof...(A));
    AppendAttrs(attrs, std::forward<A>(args)...);
    Emit(ctx, level, msg, std::move(attrs));
  }

  template <class... A>
  Logger With(A&&... args) const {
    std::vector<Attr> attrs;
    AppendAttrs(attrs, std::forward<A>(args)...);
    if (attrs.empty()) return *this;
    return Logger(handler_->WithAttrs(std::move(attrs)));
  }
  Logger WithGroup(std::string name) const;

  bool Enabled(const Context& ctx, Level level) const { return handler_->Enabled(ctx, level); }
  const std::shared_ptr<Handler>& handler() const { return handler_; }

 private:
  static void AppendAttrs(std::vector<Attr>&) {}
  template <class First, class... Rest>
  static void AppendAttrs(std::vector<Attr>& out, First&& first, Rest&&... rest) {
    if constexpr (std::is_same_v<std::remove_cvref_t<First>, Attr>) {
      out.push_back(std::forward<First>(first));
      AppendAttrs(out, std::forward<Rest>(rest)...);
    } else {
      static_assert(std::is_convertible_v<const std::remove_cvref_t<First>&, std::string_view>,
                    "log attributes are base::Attr values or key-value pairs with text keys");
      static_assert(sizeof...(Rest) > 0, "a log attribute key without a value");
      AppendPair(out, std::string_view(first), std::forward<Rest>(rest)...);
    }
  }
  template <class V, class... Rest>
  static void AppendPair(std::vector<Attr>& out, std::string_view key, V&& value, Rest&&... rest) {
    out.emplace_back(std::string(key), MakeLogValue(value));
    AppendAttrs(out, std::forward<Rest>(rest)...);
  }

  void Emit(const Context& ctx, Level level, std::string_view msg, std::vector<Attr> attrs) const;

  std::shared_ptr<Handler> handler_;
};

// A bulk operation's context. An operation that does one thing for each of
// thousands of items (a restore queueing every stored event) marks its
// context and logs one count line of its own; the lines that each item
// would log go out under it at kBulkItemLevel, below Debug, which no handler
// of the daemon writes (debug lines too were a tenth of a large restore in
// the test mode, which writes them to standard output).
inline constexpr Level kBulkItemLevel = static_cast<Level>(-8);
Context WithBulk(const Context& ctx);
// The level of a per-item line: kBulkItemLevel under WithBulk, else usual.
Level ItemLevel(const Context& ctx, Level usual = Level::kInfo);

// The process default logger: the start-up logger until SetDefaultLogger.
Logger DefaultLogger();
// Installs logger as the default; unless its handler is the start-up
// handler, the standard log output (and with it the start-up logger) now
// feeds that handler, one Info record per line. Installing a start-up
// logger again puts the standard log output back on its plain writer.
void SetDefaultLogger(Logger logger);

// The standard log output: one line (a missing line end is added).
void LogPrint(std::string_view line);
template <class... Args>
void LogPrintf(std::string_view format, const Args&... args) {
  LogPrint(Sprintf(format, args...));
}
// Where the standard log output writes while no handler is installed
// (standard error unless set); each line is prefixed with the local date and
// time ("2006/01/02 15:04:05 ").
void SetLogOutput(WriteFunc out);

}  // namespace base
