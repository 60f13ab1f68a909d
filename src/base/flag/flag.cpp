/*
 * Parses command-line arguments into variables registered beforehand. Each definition wraps a
 * pointer or a function in a Value and ends in Var, which files it by name in formal_. Parse then
 * calls parseOne repeatedly; each successful call takes one flag, with its value, off the front of
 * args_, stores the value and marks the name in actual_. What remains in args_ when the flags end
 * are the operands. Failures are reported through failf, and handling_ decides whether Parse
 * returns, exits or throws. Flags have to be defined before Parse, as an unknown name is an error.
 */
#include "base/flag/flag.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "base/format.h"
#include "base/strconv.h"

namespace base::flag {

// Parse compares against this value to tell a request for help from a mistake, so parseOne returns
// it as it is, unwrapped.
const Error ErrHelp = New("flag: help requested");

namespace {

// A number's failure as the usage shows it: "parse error" or "value out of
// range", without the parser's own wording.
Error numError(const Error& err) {
  if (Is(err, ErrRange)) return New("value out of range");
  return New("parse error");
}

// Writes through a pointer it does not own, as the string, int and float kinds do too: the
// variable has to live as long as the flag set is used.
class boolValue final : public Value {
 public:
  explicit boolValue(bool* p) : p_(p) {}
  std::string String() const override { return *p_ ? "true" : "false"; }
  Error Set(std::string_view text) override {
    // Parsed into v first, so text that is refused leaves the variable with its earlier value. The
    // int and float kinds do the same.
    auto v = ParseBool(text);
    if (!v) return numError(v.error());
    *p_ = *v;
    return {};
  }
  bool IsBool() const override { return true; }
  std::string_view TypeName() const override { return ""; }

 private:
  bool* p_;
};

// PrintDefaults recognises this class by a dynamic_cast in order to quote its default, so another
// Value whose TypeName is "string" would be printed unquoted.
class stringValue final : public Value {
 public:
  explicit stringValue(std::string* p) : p_(p) {}
  std::string String() const override { return *p_; }
  Error Set(std::string_view text) override {
    *p_ = std::string(text);
    return {};
  }
  std::string_view TypeName() const override { return "string"; }

 private:
  std::string* p_;
};

class intValue final : public Value {
 public:
  explicit intValue(int64_t* p) : p_(p) {}
  std::string String() const override { return std::to_string(*p_); }
  Error Set(std::string_view text) override {
    auto v = ParseInt(text, 0, 64);
    if (!v) return numError(v.error());
    *p_ = *v;
    return {};
  }
  std::string_view TypeName() const override { return "int"; }

 private:
  int64_t* p_;
};

class floatValue final : public Value {
 public:
  explicit floatValue(double* p) : p_(p) {}
  std::string String() const override { return FormatFloat(*p_, 'g', -1, 64); }
  Error Set(std::string_view text) override {
    auto v = ParseFloat(text, 64);
    if (!v) return numError(v.error());
    *p_ = *v;
    return {};
  }
  std::string_view TypeName() const override { return "float"; }

 private:
  double* p_;
};

class funcValue final : public Value {
 public:
  explicit funcValue(std::function<Error(std::string_view)> fn) : fn_(std::move(fn)) {}
  std::string String() const override { return ""; }
  // The function's own error is passed on unchanged, without numError's shortening, and parseOne
  // puts it in its message.
  Error Set(std::string_view text) override { return fn_(text); }

 private:
  std::function<Error(std::string_view)> fn_;
};

// The text of a value of the flag's kind at its zero: a default that prints
// the same is not shown.
bool isZeroValue(const Flag& flag) {
  std::string_view type = flag.Val->TypeName();
  if (flag.Val->IsBool()) return flag.DefValue == "false";
  if (type == "int" || type == "float") return flag.DefValue == "0";
  return flag.DefValue.empty();
}

// The help text with every line after the first indented as the first is.
std::string indentLines(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    \t";
  }
  return out;
}

// Keeps a value alive as long as owned does and returns its address. Each value has its own
// allocation, so the address holds when the vector grows, and shared_ptr<void> still destroys it
// as a T.
template <class T>
T* own(std::vector<std::shared_ptr<void>>& owned, T value) {
  auto p = std::make_shared<T>(std::move(value));
  owned.push_back(p);
  return p.get();
}

}  // namespace

FlagSet::FlagSet(std::string name, ErrorHandling handling) : name_(std::move(name)), handling_(handling) {}

io::Writer& FlagSet::Output() const {
  // Made on first use and shared by the sets that have no writer of their own.
  static io::FdWriter standardError(STDERR_FILENO);
  return out_ ? *out_ : standardError;
}

// The single way into formal_. A bad or repeated name is a mistake in the program, not in its
// arguments, so it throws whatever handling_ says.
void FlagSet::Var(std::unique_ptr<Value> value, std::string_view name, std::string_view usage) {
  if (name.starts_with("-") || name.find('=') != std::string_view::npos) {
    throw std::logic_error(Sprintf("flag %q begins with -", name));
  }
  if (formal_.contains(name)) {
    throw std::logic_error(name_.empty() ? Sprintf("flag redefined: %s", name)
                                         : Sprintf("%s flag redefined: %s", name_, name));
  }
  // Read before value is moved into the Flag. It records the current content as the default, which
  // is why BoolVar and its siblings store the default through p before they call Var.
  std::string def = value->String();
  formal_.emplace(std::string(name), Flag{std::string(name), std::string(usage), std::move(value), std::move(def)});
}

void FlagSet::BoolVar(bool* p, std::string_view name, bool value, std::string_view usage) {
  *p = value;
  Var(std::make_unique<boolValue>(p), name, usage);
}
void FlagSet::StringVar(std::string* p, std::string_view name, std::string_view value, std::string_view usage) {
  *p = std::string(value);
  Var(std::make_unique<stringValue>(p), name, usage);
}
void FlagSet::IntVar(int64_t* p, std::string_view name, int64_t value, std::string_view usage) {
  *p = value;
  Var(std::make_unique<intValue>(p), name, usage);
}
void FlagSet::Float64Var(double* p, std::string_view name, double value, std::string_view usage) {
  *p = value;
  Var(std::make_unique<floatValue>(p), name, usage);
}
bool* FlagSet::Bool(std::string_view name, bool value, std::string_view usage) {
  // The set owns this variable, so the returned pointer is valid only while the set lives.
  bool* p = own(owned_, value);
  BoolVar(p, name, value, usage);
  return p;
}
std::string* FlagSet::String(std::string_view name, std::string_view value, std::string_view usage) {
  std::string* p = own(owned_, std::string(value));
  StringVar(p, name, value, usage);
  return p;
}
int64_t* FlagSet::Int(std::string_view name, int64_t value, std::string_view usage) {
  int64_t* p = own(owned_, value);
  IntVar(p, name, value, usage);
  return p;
}
double* FlagSet::Float64(std::string_view name, double value, std::string_view usage) {
  double* p = own(owned_, value);
  Float64Var(p, name, value, usage);
  return p;
}
void FlagSet::Func(std::string_view name, std::string_view usage, std::function<Error(std::string_view)> fn) {
  Var(std::make_unique<funcValue>(std::move(fn)), name, usage);
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

// Sets a flag from code instead of arguments. The name is marked in actual_ only after the value
// was accepted, so Visit does not report a flag whose Set failed.
Error FlagSet::Set(std::string_view name, std::string_view value) {
  auto it = formal_.find(name);
  if (it == formal_.end()) return Errorf("no such flag -%s", name);
  QK_RETURN_IF_ERROR(it->second.Val->Set(value));
  actual_[std::string(name)] = true;
  return {};
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : formal_) fn(flag);
}

// Walks formal_ and filters by actual_, so flags come in the same order as in VisitAll.
void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : formal_) {
    if (actual_.contains(name)) fn(flag);
  }
}

// The first backquoted word in the usage names the argument, and the quotes are dropped: with file
// in backquotes, "write to file" gives the name "file" and the plain sentence. With no closing
// quote the usage stays as it is and the type's name is used.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag) {
  const std::string& usage = flag.Usage;
  auto open = usage.find('`');
  if (open != std::string::npos) {
    auto close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      return {name, usage.substr(0, open) + name + usage.substr(close + 1)};
    }
  }
  return {std::string(flag.Val->TypeName()), usage};
}

void FlagSet::PrintDefaults() const {
  VisitAll([&](const Flag& flag) {
    // Two spaces, the dash and one letter make 4 characters, the most that leaves the help on the
    // same line; "  -n int" has 8 and breaks.
    std::string line = "  -" + flag.Name;
    auto [name, usage] = UnquoteUsage(flag);
    if (!name.empty()) line += " " + name;
    // A one-letter boolean keeps its help on its own line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += indentLines(usage);
    if (!isZeroValue(flag)) {
      line += dynamic_cast<const stringValue*>(flag.Val.get()) ? Sprintf(" (default %q)", flag.DefValue)
                                                               : Sprintf(" (default %v)", flag.DefValue);
    }
    (void)Output().Write(line + "\n");
  });
}

void FlagSet::Usage() const {
  if (usage_) {
    usage_();
    return;
  }
  (void)Output().Write(name_.empty() ? std::string("Usage:\n") : Sprintf("Usage of %s:\n", name_));
  PrintDefaults();
}

// Prints the message and the usage, then hands the same error back. Parse can therefore exit
// without printing anything itself.
Error FlagSet::failf(Error err) {
  (void)Output().Write(err.Message() + "\n");
  Usage();
  return err;
}

// Handles one flag at the front of args_. True means a flag was set and there may be more; false
// means the flags have ended; an error has already been reported, or is ErrHelp after the usage
// was shown.
Result<bool> FlagSet::parseOne() {
  if (args_.empty()) return false;
  // A copy, because erasing the front of args_ would destroy the text while messages still need
  // it.
  const std::string s = args_.front();
  // An empty argument, a lone "-" or a word without a dash ends the flags and stays in args_ as
  // the first operand.
  if (s.size() < 2 || s[0] != '-') return false;
  size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the flags and is dropped
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return std::unexpected(failf(Errorf("bad flag syntax: %s", s)));
  }
  args_.erase(args_.begin());
  bool hasValue = false;
  std::string value;
  // Splits at the first "=", so "-o=a=b" sets o to "a=b", and "-o=" gives an empty value that
  // still counts as given.
  if (auto eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Reached only when the set defines no flag of that name; a defined help or h is treated like
    // any other flag.
    if (name == "help" || name == "h") {
      Usage();
      return std::unexpected(ErrHelp);
    }
    return std::unexpected(failf(Errorf("flag provided but not defined: -%s", name)));
  }
  Value& v = *it->second.Val;
  if (v.IsBool()) {
    // A boolean never takes the next argument: in "-v false" v becomes true, and "false" ends the
    // flags as an operand. Turning it off takes "-v=false".
    if (auto err = v.Set(hasValue ? value : "true")) {
      return std::unexpected(failf(hasValue ? Errorf("invalid boolean value %q for -%s: %v", value, name, err)
                                            : Errorf("invalid boolean flag %s: %v", name, err)));
    }
  } else {
    // The next argument is taken whatever it looks like, so "-o -x" sets o to "-x".
    if (!hasValue && !args_.empty()) {
      hasValue = true;
      value = args_.front();
      args_.erase(args_.begin());
    }
    if (!hasValue) return std::unexpected(failf(Errorf("flag needs an argument: -%s", name)));
    if (auto err = v.Set(value)) {
      return std::unexpected(failf(Errorf("invalid value %q for flag -%s: %v", value, name, err)));
    }
  }
  actual_[name] = true;
  return true;
}

Error FlagSet::Parse(const std::vector<std::string>& arguments) {
  // Set before any argument is read, so a parse that fails counts as done too.
  parsed_ = true;
  args_ = arguments;
  for (;;) {
    auto seen = parseOne();
    if (seen && *seen) continue;
    if (seen) return {};
    switch (handling_) {
      case ErrorHandling::kContinueOnError:
        return seen.error();
      case ErrorHandling::kExitOnError:
        // Asking for help is a success with status 0; other errors exit with 2.
        std::exit(seen.error() == ErrHelp ? 0 : 2);
      case ErrorHandling::kPanicOnError:
        throw std::runtime_error(seen.error().Message());
    }
  }
}

}  // namespace base::flag
