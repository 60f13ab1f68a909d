// Command-line flags, one dash before the name:
//
//   base::flag::FlagSet fs("scheduler", base::flag::ErrorHandling::kContinueOnError);
//   bool* background = fs.Bool("b", false, "do not install the per-user agents");
//   std::string* folder = fs.String("x", "", "regression-test `folder`");
//   if (auto err = fs.Parse(args)) ...           // fs.Args(): what follows the flags
//
// "-f v", "-f=v" and "--f" alike; a boolean flag alone means true (its value
// only as "-b=false"). Parsing stops at the first word that is not a flag
// ("-" counts as one such) or after "--". "-h" and "-help", when not defined,
// print the usage and give ErrHelp. A complaint is written to the output,
// followed by the usage; then ErrorHandling decides: return the error,
// exit (status 0 for help, 2 otherwise), or throw.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io/io.h"

namespace base::flag {

// "flag: help requested".
extern const Error ErrHelp;

enum class ErrorHandling { kContinueOnError, kExitOnError, kPanicOnError };

// A flag's value as text: set from the command line, printed as default.
class Value {
 public:
  virtual ~Value() = default;
  virtual std::string String() const = 0;
  virtual Error Set(std::string_view text) = 0;
  // A boolean flag needs no argument.
  virtual bool IsBool() const { return false; }
  // The argument's name in the usage when the help text names none
  // ("int", "string"; empty for booleans).
  virtual std::string_view TypeName() const { return "value"; }
};

struct Flag {
  std::string Name;
  std::string Usage;
  std::unique_ptr<Value> Val;
  std::string DefValue;  // the value's text when it was defined
};

class FlagSet {
 public:
  FlagSet(std::string name, ErrorHandling handling);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each defines a flag and gives the variable that holds its value (owned
  // by the set), or binds the flag to the caller's variable (...Var).
  bool* Bool(std::string_view name, bool value, std::string_view usage);
  std::string* String(std::string_view name, std::string_view value, std::string_view usage);
  int64_t* Int(std::string_view name, int64_t value, std::string_view usage);
  double* Float64(std::string_view name, double value, std::string_view usage);
  void BoolVar(bool* p, std::string_view name, bool value, std::string_view usage);
  void StringVar(std::string* p, std::string_view name, std::string_view value, std::string_view usage);
  void IntVar(int64_t* p, std::string_view name, int64_t value, std::string_view usage);
  void Float64Var(double* p, std::string_view name, double value, std::string_view usage);
  // A flag whose every occurrence calls fn with its argument.
  void Func(std::string_view name, std::string_view usage, std::function<Error(std::string_view)> fn);
  // Any other kind of value. Defining a name twice is a programming error
  // (it throws).
  void Var(std::unique_ptr<Value> value, std::string_view name, std::string_view usage);

  Error Parse(const std::vector<std::string>& arguments);
  bool Parsed() const { return parsed_; }
  // The words after the flags.
  const std::vector<std::string>& Args() const { return args_; }

  // Sets a defined flag as the command line would.
  Error Set(std::string_view name, std::string_view value);
  const Flag* Lookup(std::string_view name) const;
  // Every defined flag in name order, or only those set by Parse or Set.
  void VisitAll(const std::function<void(const Flag&)>& fn) const;
  void Visit(const std::function<void(const Flag&)>& fn) const;

  // Where complaints and usage go (standard error unless set).
  void SetOutput(io::Writer* out) { out_ = out; }
  io::Writer& Output() const;
  // "Usage of NAME:" and the defaults, unless a usage function is set.
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }
  void Usage() const;
  // Each flag: "  -name type" and its help on the next line, indented, with
  // "(default v)" when the default is not the type's zero.
  void PrintDefaults() const;

  const std::string& Name() const { return name_; }
  ErrorHandling GetErrorHandling() const { return handling_; }

 private:
  // One flag from args_; false when the flags have ended.
  Result<bool> parseOne();
  Error failf(Error err);

  std::string name_;
  ErrorHandling handling_;
  bool parsed_ = false;
  std::map<std::string, Flag, std::less<>> formal_;
  std::map<std::string, bool, std::less<>> actual_;
  std::vector<std::string> args_;
  io::Writer* out_ = nullptr;
  std::function<void()> usage_;
  // Variables of the flags defined without a caller's variable.
  std::vector<std::shared_ptr<void>> owned_;
};

// The usage's name and help text of a flag: a name in back quotes in the
// help ("a `folder`") is the argument's name and loses its quotes; else the
// value's type name.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag);

}  // namespace base::flag
