// A command line (the input's words split at NUL bytes) parsed by a set of
// every kind of flag: it parses or fails cleanly. What parsed, written out
// again as "-name=value" for each flag set, "--" and the remaining words,
// parses to the same values and the same remaining words.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/flag/flag.h"
#include "base/strings.h"

namespace flag = base::flag;

namespace {

struct Set {
  flag::FlagSet fs{"fuzz", flag::ErrorHandling::kContinueOnError};
  int calls = 0;
  Set() {
    fs.SetOutput(&base::io::Discard());
    fs.Bool("b", false, "a `switch`");
    fs.Bool("v", true, "verbose");
    fs.String("s", "default", "a `folder`");
    fs.Int("n", 7, "a count");
    fs.Float64("f", 0.5, "a ratio");
    fs.Func("fn", "called", [this](std::string_view text) {
      ++calls;
      return text == "bad" ? base::New("bad value") : base::Error();
    });
  }
  // The value of each flag set, but the function's, which keeps none.
  std::map<std::string, std::string> values() const {
    std::map<std::string, std::string> out;
    fs.Visit([&](const flag::Flag& f) {
      if (f.Name != "fn") out[f.Name] = f.Val->String();
    });
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  if (size > 0) {
    for (std::string_view word : base::Split(std::string_view(reinterpret_cast<const char*>(data), size),
                                             std::string_view("\0", 1)))
      args.emplace_back(word);
  }
  Set first;
  if (first.fs.Parse(args)) return 0;
  std::vector<std::string> again;
  for (const auto& [name, value] : first.values()) again.push_back("-" + name + "=" + value);
  again.emplace_back("--");
  again.insert(again.end(), first.fs.Args().begin(), first.fs.Args().end());
  Set second;
  if (second.fs.Parse(again)) __builtin_trap();
  if (second.values() != first.values() || second.fs.Args() != first.fs.Args()) __builtin_trap();
  first.fs.PrintDefaults();
  return 0;
}
