/*
 * Turns log records into lines of text and routes them to their outputs. Logger::Emit stamps a
 * record and gives it to a handler, which renders the attributes with AppendAttr and writes the
 * line. Adding attributes or a group yields a new handler and leaves the old one as it was. Plain
 * lines enter through LogPrint, which passes them to the installed handler if there is one and
 * otherwise writes them to the process-wide output; the start-up handler itself ends in LogPrint.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace base {

namespace {

// Passes a record on to several handlers, each of which keeps its own level.
class fanoutHandler final : public Handler {
 public:
  explicit fanoutHandler(std::vector<std::shared_ptr<Handler>> handlers) : handlers_(std::move(handlers)) {}

  bool Enabled(const Context& ctx, Level level) const override {
    for (const auto& h : handlers_) {
      if (h->Enabled(ctx, level)) return true;
    }
    return false;
  }

  Error Handle(const Context& ctx, const Record& r) override {
    std::vector<Error> errs;
    for (const auto& h : handlers_) {
      // Enabled above is true as soon as one handler accepts the level, so each is asked again
      // here. With one handler at Info and one at Error, an Info record reaches only the first.
      if (!h->Enabled(ctx, r.level)) continue;
      // Errors are gathered rather than returned at once, so one failing handler does not keep the
      // record from the rest.
      if (Error err = h->Handle(ctx, r)) errs.push_back(err);
    }
    return Join(errs);
  }

  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override {
    std::vector<std::shared_ptr<Handler>> next;
    for (const auto& h : handlers_) next.push_back(h->WithAttrs(attrs));
    return std::make_shared<fanoutHandler>(std::move(next));
  }

  std::shared_ptr<Handler> WithGroup(std::string name) const override {
    std::vector<std::shared_ptr<Handler>> next;
    for (const auto& h : handlers_) next.push_back(h->WithGroup(name));
    return std::make_shared<fanoutHandler>(std::move(next));
  }

 private:
  std::vector<std::shared_ptr<Handler>> handlers_;
};

}  // namespace

std::shared_ptr<Handler> NewFanoutHandler(std::vector<std::shared_ptr<Handler>> handlers) {
  return std::make_shared<fanoutHandler>(std::move(handlers));
}

// A level between two names is written as the lower name and the distance from it: one above
// kDebug, if still below kInfo, gives DEBUG+1. Below kDebug the distance is negative and brings
// its own minus sign, as in DEBUG-1.
std::string LevelString(Level level) {
  auto with_delta = [](const char* name, int delta) {
    if (delta == 0) return std::string(name);
    return std::string(name) + (delta > 0 ? "+" : "") + std::to_string(delta);
  };
  int l = static_cast<int>(level);
  if (l < static_cast<int>(Level::kInfo)) return with_delta("DEBUG", l - static_cast<int>(Level::kDebug));
  if (l < static_cast<int>(Level::kWarn)) return with_delta("INFO", l - static_cast<int>(Level::kInfo));
  if (l < static_cast<int>(Level::kError)) return with_delta("WARN", l - static_cast<int>(Level::kWarn));
  return with_delta("ERROR", l - static_cast<int>(Level::kError));
}

// ---------------------------------------------------------------- values

LogValue LogValue::String(std::string s) {
  LogValue v;
  v.kind_ = Kind::kString;
  v.str_ = std::move(s);
  return v;
}

LogValue LogValue::Int(int64_t i) {
  LogValue v;
  v.kind_ = Kind::kInt;
  v.i_ = i;
  return v;
}

LogValue LogValue::Uint(uint64_t u) {
  LogValue v;
  v.kind_ = Kind::kUint;
  // The bits are kept in the signed field and Text casts them back, so the largest uint64_t, held
  // as -1, still prints as 18446744073709551615.
  v.i_ = static_cast<int64_t>(u);
  return v;
}

LogValue LogValue::Float(double f) {
  LogValue v;
  v.kind_ = Kind::kFloat;
  v.f_ = f;
  return v;
}

LogValue LogValue::Bool(bool b) {
  LogValue v;
  v.kind_ = Kind::kBool;
  v.i_ = b;
  return v;
}

LogValue LogValue::Of(Duration d) {
  LogValue v;
  v.kind_ = Kind::kDuration;
  v.i_ = d.Nanoseconds();
  return v;
}

LogValue LogValue::Of(const Time& t) {
  LogValue v;
  v.kind_ = Kind::kTime;
  v.time_ = t;
  return v;
}

LogValue LogValue::Of(const base::Error& e) {
  LogValue v;
  v.kind_ = Kind::kError;
  v.err_ = e;
  return v;
}

LogValue LogValue::Group(std::vector<Attr> attrs) {
  LogValue v;
  v.kind_ = Kind::kGroup;
  v.group_ = std::make_shared<const std::vector<Attr>>(std::move(attrs));
  return v;
}

LogValue LogValue::AnyText(std::string text) {
  LogValue v;
  v.kind_ = Kind::kAny;
  v.str_ = std::move(text);
  return v;
}

// A value that is no group gives a static empty list, so the reference stays valid and callers can
// loop without a check.
const std::vector<Attr>& LogValue::group() const {
  static const std::vector<Attr> kNone;
  return group_ ? *group_ : kNone;
}

// The bound counts bytes of the text kept; the note about the cut comes on top of it. For "aébc"
// (5 bytes) and a bound of 2, byte 2 is the second half of é, so end moves back to 1 and the
// result is "a...(cut from 5 bytes)".
LogValue Cut(std::string_view text, size_t bound) {
  if (text.size() <= bound) return LogValue::String(std::string(text));
  size_t end = bound;
  // Back to the start of the character the bound falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) end--;
  std::string out(text.substr(0, end));
  out += Sprintf("...(cut from %d bytes)", text.size());
  return LogValue::String(std::move(out));
}

LogValue Cut(const Error& err, size_t bound) {
  // An empty error keeps its error kind, whereas a set one becomes a string value even when it
  // fits the bound.
  if (!err) return LogValue::Of(err);
  return Cut(err.Message(), bound);
}

namespace {
constexpr std::string_view kTimeLayout = "2006-01-02T15:04:05.000Z07:00";
}

std::string LogValue::Text() const {
  switch (kind_) {
    case Kind::kString:
    case Kind::kAny:
      return str_;
    case Kind::kInt:
      return std::to_string(i_);
    case Kind::kUint:
      return std::to_string(static_cast<uint64_t>(i_));
    case Kind::kFloat:
      return FormatFloat(f_, 'g', -1, 64);
    case Kind::kBool:
      return i_ ? "true" : "false";
    case Kind::kDuration:
      return Duration(i_).String();
    case Kind::kTime:
      return time_.Format(kTimeLayout);
    case Kind::kError:
      return err_.Message();
    case Kind::kGroup:
      // Only the number of members. AppendAttr flattens groups before it asks for text, so its
      // lines do not show this.
      return Sprintf("%v", group().size());
  }
  return "";
}

// ---------------------------------------------------------------- text form

namespace {

// Plain ASCII is decided by the first loop alone, where a backslash forces no quotes: C:\dir stays
// bare. An empty string is quoted so that the value remains visible after the equals sign.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  bool non_ascii = false;
  std::string escaped;  // what Quote would give inside the quotes for plain text
  for (unsigned char c : s) {
    if (c >= 0x80) {
      non_ascii = true;
      continue;
    }
    if (c == ' ' || c == '=' || c == '"' || c < 0x20 || c == 0x7f) return true;
  }
  if (!non_ascii) return false;
  // Non-ASCII text needs quotes when it holds invalid UTF-8 or a character
  // that is not printable (spaces other than ' ' among them): exactly what
  // Quote escapes.
  for (char c : s) {
    // Quote doubles a backslash, so the text compared does too; otherwise non-ASCII text would be
    // quoted merely for containing one.
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return Quote(s) != "\"" + escaped + "\"";
}

void AppendText(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    out += Quote(s);
  } else {
    out += s;
  }
}

// Appends " prefix.key=value" for each attribute, groups flattened.
void AppendAttr(std::string& out, const std::string& prefix, const Attr& a) {
  if (a.value.kind() == LogValue::Kind::kGroup) {
    const auto& members = a.value.group();
    if (members.empty()) return;
    // With prefix "g1.", a group "req" holding id=7 is written as " g1.req.id=7". A group without
    // a key adds its members at the current level.
    std::string inner = a.key.empty() ? prefix : prefix + a.key + ".";
    for (const Attr& m : members) AppendAttr(out, inner, m);
    return;
  }
  if (a.key.empty()) return;
  out += ' ';
  AppendText(out, prefix + a.key);
  out += '=';
  AppendText(out, a.value.Text());
}

// The shared state of a family of handlers made by With and WithGroup.
struct Shape {
  std::string preformatted;  // " k=v" of attributes added by With
  std::string prefix;        // "g1.g2." of the open groups
};

// Works on a copy, because existing handlers still read the old Shape without a lock. The
// attributes are rendered now, under the groups open now, so a group opened later does not rename
// them: a=1, then group g, then b=2 gives " a=1 g.b=2".
std::shared_ptr<Shape> AddAttrs(const Shape& s, const std::vector<Attr>& attrs) {
  auto next = std::make_shared<Shape>(s);
  for (const Attr& a : attrs) AppendAttr(next->preformatted, next->prefix, a);
  return next;
}

// An empty name would leave a lone dot in the prefix, so both handlers filter it out before
// calling.
std::shared_ptr<Shape> AddGroup(const Shape& s, const std::string& name) {
  auto next = std::make_shared<Shape>(s);
  next->prefix += name + ".";
  return next;
}

class TextHandler : public Handler {
 public:
  TextHandler(WriteFunc out, TextHandlerOptions options, std::shared_ptr<std::mutex> mu, std::shared_ptr<Shape> shape)
      : out_(std::move(out)), options_(options), mu_(std::move(mu)), shape_(std::move(shape)) {}

  bool Enabled(const Context&, Level level) const override {
    return level >= options_.level.Level();
  }

  Error Handle(const Context&, const Record& r) override {
    std::string line;
    // A record with a zero time gets no time field at all.
    if (!r.time.IsZero()) {
      line += "time=";
      line += r.time.Format(kTimeLayout);
      line += ' ';
    }
    line += "level=";
    line += LevelString(r.level);
    line += " msg=";
    AppendText(line, r.message);
    line += shape_->preformatted;
    for (const Attr& a : r.attrs) AppendAttr(line, shape_->prefix, a);
    line += '\n';
    // The line is complete before the lock is taken, which therefore covers only the write.
    // Handlers derived from this one share the mutex, so their lines do not mix.
    std::lock_guard lock(*mu_);
    return out_(line);
  }

  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override {
    return std::make_shared<TextHandler>(out_, options_, mu_, AddAttrs(*shape_, attrs));
  }

  std::shared_ptr<Handler> WithGroup(std::string name) const override {
    // An empty name opens no group; the copy shares the mutex and shape.
    if (name.empty()) return std::make_shared<TextHandler>(*this);
    return std::make_shared<TextHandler>(out_, options_, mu_, AddGroup(*shape_, name));
  }

 private:
  WriteFunc out_;
  TextHandlerOptions options_;
  std::shared_ptr<std::mutex> mu_;
  std::shared_ptr<Shape> shape_;
};

// The start-up logger's handler: "LEVEL message k=v" lines on the standard
// log output, Info and above.
class StartupHandler : public Handler {
 public:
  explicit StartupHandler(std::shared_ptr<Shape> shape) : shape_(std::move(shape)) {}

  bool Enabled(const Context&, Level level) const override { return level >= Level::kInfo; }

  Error Handle(const Context&, const Record& r) override {
    std::string line = LevelString(r.level);
    line += ' ';
    // The message goes in unquoted, unlike in TextHandler. LogPrint puts the time in front.
    line += r.message;
    line += shape_->preformatted;
    for (const Attr& a : r.attrs) AppendAttr(line, shape_->prefix, a);
    LogPrint(line);
    return Error();
  }

  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override {
    return std::make_shared<StartupHandler>(AddAttrs(*shape_, attrs));
  }

  std::shared_ptr<Handler> WithGroup(std::string name) const override {
    if (name.empty()) return std::make_shared<StartupHandler>(shape_);
    return std::make_shared<StartupHandler>(AddGroup(*shape_, name));
  }

 private:
  std::shared_ptr<Shape> shape_;
};

// write may take only part of the text: if 60 of 100 bytes go out, the next round sends the other
// 40. A call interrupted before writing anything is repeated.
Error WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return New(std::string("write: ") + std::strerror(errno));
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

// The process-wide logging state.
struct Global {
  // Guards the default logger, the installed handler and the output function, but not the writing
  // itself.
  std::mutex mu;
  Logger default_logger{std::make_shared<StartupHandler>(std::make_shared<Shape>())};
  std::shared_ptr<Handler> installed;  // where standard log lines go, if set
  WriteFunc output = StderrWriter();
  std::mutex output_mu;  // serialises lines on output
};

Global& G() {
  static auto* g = new Global();  // used until the very end of the process
  return *g;
}

}  // namespace

WriteFunc StderrWriter() {
  return [](std::string_view s) { return WriteAll(STDERR_FILENO, s); };
}

std::shared_ptr<Handler> NewTextHandler(WriteFunc out, TextHandlerOptions options) {
  // The mutex is new for each call, so two handlers made separately on the same out do not wait
  // for each other.
  return std::make_shared<TextHandler>(std::move(out), options, std::make_shared<std::mutex>(), std::make_shared<Shape>());
}

// ---------------------------------------------------------------- Logger

Logger::Logger() : handler_(DefaultLogger().handler_) {}

Logger Logger::WithGroup(std::string name) const {
  if (name.empty()) return *this;
  return Logger(handler_->WithGroup(std::move(name)));
}

// Enabled is not asked here, and TextHandler writes whatever record it is handed, so the level has
// to be checked before this call. The handler's error is dropped: a failed log write does not
// reach the code that logs.
void Logger::Emit(const Context& ctx, Level level, std::string_view msg, std::vector<Attr> attrs) const {
  Record r;
  r.time = ctx.Clock().Now();
  r.level = level;
  r.message = std::string(msg);
  r.attrs = std::move(attrs);
  (void)handler_->Handle(ctx, r);
}

namespace {
struct bulkKey {
  using Type = bool;
};
}  // namespace

Context WithBulk(const Context& ctx) { return WithValue<bulkKey>(ctx, true); }

// Only the presence of the key counts, not the bool stored under it.
Level ItemLevel(const Context& ctx, Level usual) { return ctx.Value<bulkKey>() != nullptr ? kBulkItemLevel : usual; }

Logger DefaultLogger() {
  Global& g = G();
  std::lock_guard lock(g.mu);
  return g.default_logger;
}

void SetDefaultLogger(Logger logger) {
  Global& g = G();
  std::lock_guard lock(g.mu);
  // A StartupHandler writes through LogPrint, so installing it would make LogPrint call itself
  // without end.
  if (dynamic_cast<StartupHandler*>(logger.handler().get()) == nullptr) {
    g.installed = logger.handler();
  } else {
    g.installed = nullptr;  // back to the plain output
  }
  g.default_logger = std::move(logger);
}

void SetLogOutput(WriteFunc out) {
  Global& g = G();
  std::lock_guard lock(g.mu);
  g.output = std::move(out);
}

void LogPrint(std::string_view line) {
  Global& g = G();
  std::shared_ptr<Handler> installed;
  WriteFunc output;
  {
    // Both are copied out and the lock released before either is called, since a handler may come
    // back to LogPrint or DefaultLogger, which take this same non-recursive mutex.
    std::lock_guard lock(g.mu);
    installed = g.installed;
    output = g.output;
  }
  Context ctx = Background();
  if (installed) {
    if (!installed->Enabled(ctx, Level::kInfo)) return;
    // One trailing newline is removed, because the installed handler receives a message, not a
    // finished line.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    Record r;
    r.time = ctx.Clock().Now();
    r.level = Level::kInfo;
    r.message = std::string(line);
    (void)installed->Handle(ctx, r);
    return;
  }
  std::string text = ctx.Clock().Now().Format("2006/01/02 15:04:05 ");
  text += line;
  // The time stamp is already in text, so back() has a character to read even when line is empty.
  if (text.back() != '\n') text += '\n';
  // A mutex apart from g.mu, so a slow write does not hold up DefaultLogger or SetLogOutput.
  std::lock_guard lock(g.output_mu);
  (void)output(text);
}

}  // namespace base
