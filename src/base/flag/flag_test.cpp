/*
 * Checks how a flag set parses words, what it writes for a bad word or a help request, and how it
 * ends the process. The first two tests build a fresh fixture for each table row, because values,
 * set flags and output stay in a set once parsed. The fixture sends output to a string, so
 * messages and usage are compared whole. The last test needs child processes, since its set exits
 * instead of returning an error.
 */
#include "base/flag/flag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base::flag {
namespace {

// The scheduler's kind of flag set, writing into a string.
struct Set {
  // The callback captures this and fs keeps a pointer to out, so a Set must stay where it was
  // built. The flag pointers refer to variables owned by fs and die with it.
  Set() : fs("scheduler", ErrorHandling::kContinueOnError) {
    fs.SetOutput(&out);
    b = fs.Bool("b", false, "skip the agents");
    x = fs.String("x", "", "regression-test `folder`");
    log = fs.String("log", "/var/log/qkd.log", "log file path");
    size = fs.Int("log-size", 10, "megabytes before rotation");
    ratio = fs.Float64("ratio", 0, "a ratio\nover two lines");
    fs.Func("each", "called for every occurrence", [this](std::string_view v) {
      seen.emplace_back(v);
      return v == "bad" ? New("refused") : Error();
    });
  }
  io::StringWriter out;
  FlagSet fs;
  bool* b;
  std::string* x;
  std::string* log;
  int64_t* size;
  double* ratio;
  std::vector<std::string> seen;
};

TEST(FlagSet, ParsesFormsAndStopsAtTheFirstWord) {
  struct Case {
    std::vector<std::string> args;
    bool b;
    std::string x;
    int64_t size;
    std::vector<std::string> rest;
  };
  // In "--x=a=b" only the first '=' separates, leaving "a=b", and the prefix in "0x20" selects
  // base 16, giving 32.
  const Case cases[] = {
      {{}, false, "", 10, {}},
      {{"-b", "-x", "run", "tail"}, true, "run", 10, {"tail"}},
      {{"--x=a=b", "-log-size=0x20"}, false, "a=b", 32, {}},
      {{"-b=false", "-log-size", "-3"}, false, "", -3, {}},
      {{"-b", "true"}, true, "", 10, {"true"}},  // a boolean takes no next word
      {{"word", "-b"}, false, "", 10, {"word", "-b"}},
      {{"-", "-b"}, false, "", 10, {"-", "-b"}},
      {{"--", "-b"}, false, "", 10, {"-b"}},
      {{"-x", "-b"}, false, "-b", 10, {}},  // a value may look like a flag
  };
  for (const auto& c : cases) {
    Set s;
    // An Error tests true when it holds a failure, so ASSERT_FALSE means success; the captured
    // output explains an unexpected one.
    ASSERT_FALSE(s.fs.Parse(c.args)) << s.out.str();
    EXPECT_EQ(*s.b, c.b);
    EXPECT_EQ(*s.x, c.x);
    EXPECT_EQ(*s.size, c.size);
    EXPECT_EQ(s.fs.Args(), c.rest);
    EXPECT_TRUE(s.fs.Parsed());
    EXPECT_TRUE(s.out.str().empty());
  }

  Set s;
  ASSERT_FALSE(s.fs.Parse({"-each", "1", "-each=2", "-b"}));
  EXPECT_EQ(s.seen, (std::vector<std::string>{"1", "2"}));
  std::vector<std::string> visited;
  s.fs.Visit([&](const Flag& f) { visited.push_back(f.Name); });
  // "each" was set twice yet is visited once, and name order, not command-line order, puts "b"
  // first.
  EXPECT_EQ(visited, (std::vector<std::string>{"b", "each"}));
}

TEST(FlagSet, ComplaintsComeWithTheUsage) {
  // Flags come in name order. The zero defaults of -b, -ratio and -x are not shown, and the second
  // line of the -ratio help gets its own indent.
  const std::string usage =
      "Usage of scheduler:\n"
      "  -b\tskip the agents\n"
      "  -each value\n    \tcalled for every occurrence\n"
      "  -log string\n    \tlog file path (default \"/var/log/qkd.log\")\n"
      "  -log-size int\n    \tmegabytes before rotation (default 10)\n"
      "  -ratio float\n    \ta ratio\n    \tover two lines\n"
      "  -x folder\n    \tregression-test folder\n";
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  };
  // At most two dashes are taken off, so "---b" leaves a name starting with a dash, and "-=x"
  // leaves no name at all; both are syntax errors rather than unknown flags.
  const Case cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"-x"}, "flag needs an argument: -x"},
      {{"-log-size", "ten"}, "invalid value \"ten\" for flag -log-size: parse error"},
      {{"-log-size", "99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -log-size: value out of range"},
      {{"-b=maybe"}, "invalid boolean value \"maybe\" for -b: parse error"},
      {{"-each", "bad"}, "invalid value \"bad\" for flag -each: refused"},
      {{"---b"}, "bad flag syntax: ---b"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    Set s;
    Error err = s.fs.Parse(c.args);
    ASSERT_TRUE(err) << c.complaint;
    EXPECT_EQ(err.Message(), c.complaint);
    EXPECT_EQ(s.out.str(), c.complaint + "\n" + usage);
  }
  for (std::string help : {"-h", "-help", "--help"}) {
    Set s;
    EXPECT_EQ(s.fs.Parse({help, "-b"}), ErrHelp) << help;
    // Help prints the usage alone, with no complaint line before it.
    EXPECT_EQ(s.out.str(), usage) << help;
  }
}

TEST(FlagSet, ExitsWithTwoOnAComplaintAndZeroOnHelp) {
  // The set is built inside the lambda because EXPECT_EXIT runs the statement in a child process,
  // where exiting does not end the test run.
  auto parse = [](std::vector<std::string> args) {
    io::StringWriter out;
    FlagSet fs("tool", ErrorHandling::kExitOnError);
    fs.SetOutput(&out);
    fs.Bool("v", false, "");
    (void)fs.Parse(args);
  };
  EXPECT_EXIT(parse({"-bogus"}), ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(parse({"-help"}), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace base::flag
