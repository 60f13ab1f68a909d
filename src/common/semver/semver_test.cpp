/*
 * Checks version parsing, both orders, the text forms and Trim, mostly through tables of input and
 * expected result. Nearly every value is made with Parse, so a parser fault can show up in the
 * other tests as well. The logging test swaps the process-wide log output for a while and has to
 * put it back.
 */
#include "common/semver/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"

namespace common::semver {
namespace {

struct ParseCase {
  std::string in;
  std::vector<int64_t> parts;
  std::string label, metadata;
};

TEST(SemverTest, ParsesLenientTexts) {
  // The less obvious rows: '-1' is a label and not a negative number, '1.0a' gets no dot because
  // its label has no digit, and the twenty nines exceed 64 bits, so the lone field becomes
  // metadata.
  const ParseCase cases[] = {
      {"", {0, 0, 0}, "", ""},
      {"v", {0, 0, 0}, "", ""},
      {"V2", {2, 0, 0}, "", ""},
      {" v 1.2 ", {1, 2, 0}, "", ""},
      {"1", {1, 0, 0}, "", ""},
      {"1.2.3.4.5", {1, 2, 3, 4, 5}, "", ""},
      {"1..3", {1, 0, 3}, "", ""},
      {"007.1", {7, 1, 0}, "", ""},
      {"1.2.3-rc.1+build-5", {1, 2, 3}, "rc.1", "build-5"},
      {"1.2.3+meta-x", {1, 2, 3}, "", "meta-x"},
      {"-1", {0, 0, 0}, "1", ""},
      {"+5", {0, 0, 0}, "", "5"},
      {"1.2.3b4", {1, 2, 3}, "b.4", ""},
      {"1.2.3beta12", {1, 2, 3}, "beta.12", ""},
      {"1.0a", {1, 0, 0}, "a", ""},
      {"5r", {5, 0, 0}, "r", ""},
      {"beta", {0, 0, 0}, "", "beta"},
      {"99999999999999999999", {0, 0, 0}, "", "99999999999999999999"},
      {"2.5 (120)", {2, 5, 0}, "", "120"},
      {"2.5 [7]", {2, 5, 0}, "", "7"},
      {"2.5 ()", {2, 5, 0}, "", ""},
      {"1.0 beta 2", {1, 0, 0}, "beta 2", ""},
      {"1.0 - rc1", {1, 0, 0}, "rc1", ""},
      {"1.0\u00a0\u00bfrc", {1, 0, 0}, "rc", ""},  // Unicode space and punctuation
      {"-3.4", {0, 0, 0}, "3.4", ""},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    // ASSERT leaves the test here, before a failed result would be dereferenced below.
    ASSERT_TRUE(v) << c.in << ": " << v.error().Message();
    EXPECT_EQ(v->Part, c.parts) << c.in;
    EXPECT_EQ(v->Prerelease, c.label) << c.in;
    EXPECT_EQ(v->Metadata, c.metadata) << c.in;
  }
  EXPECT_TRUE(Parse("")->IsZero());
  EXPECT_TRUE(Parse("+5")->IsOnlyMetadata());
  // A single non-zero part is enough to make it more than metadata.
  EXPECT_FALSE(Parse("1+5")->IsOnlyMetadata());
}

TEST(SemverTest, ParseFailures) {
  struct Case {
    std::string in, message;
  };
  // Each row fails for its own reason: letters in a field that is not the last, a field without
  // leading digits, metadata already taken, and a number too large beside another field. The last
  // row shows that the message quotes the text without its blanks and its v.
  const Case cases[] = {
      {"1.2.3b.4", R"(can not convert to integer "1.2.3b.4": "3b")"},
      {"1.2.x", R"(can not convert to integer "1.2.x": "x")"},
      {"beta+x", R"(can not convert to integer "beta+x": "beta")"},
      {"1.99999999999999999999", R"(can not convert to integer "1.99999999999999999999": "99999999999999999999")"},
      {" v1.a.3-rc ", R"(can not convert to integer "1.a.3-rc": "a")"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error().Message(), c.message);
    auto* m = base::As<MalformedError>(v.error());
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->Unwrap()) << "the conversion failure is kept";
  }
  // Starts with every field filled, so anything a failed parse left behind would show.
  Version into{{9, 9, 9}, "x", "y"};
  EXPECT_TRUE(into.UnmarshalText("1.x"));
  // Equality compares the part lists too, so 0.0.0 with its three parts would not pass for
  // Version{}.
  EXPECT_EQ(into, Version{}) << "a failed parse leaves the zero version";
  EXPECT_FALSE(into.UnmarshalText("1.2"));
  EXPECT_EQ(into.String(), "1.2.0");
}

TEST(SemverTest, FullOrder) {
  // Each neighbour pair tests one rule: more identifiers are newer (alpha, alpha.1), numbers are
  // older than text (alpha.1, alpha.beta), numbers go by value (beta.2, beta.11), and the release
  // comes last.
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  for (size_t i = 0; i < std::size(ascending); ++i) {
    // Runs over all pairs, including each text with itself, so both directions and equality are
    // covered.
    for (size_t j = 0; j < std::size(ascending); ++j) {
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(Parse(ascending[i])->Compare(*Parse(ascending[j])), want) << ascending[i] << " vs " << ascending[j];
    }
  }
  struct Case {
    const char *a, *b;
    int want;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3.0", -1}, {"1.0.0-01", "1.0.0-1", -1}, {"1.0.0+a", "1.0.0+b", 0},
      {"2.0.0", "10.0.0", -1},  {"1.0.0-2", "1.0.0-10", -1}, {"1.0.0-x.1", "1.0.0-x", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.a)->Compare(*Parse(c.b)), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(Parse(c.b)->Compare(*Parse(c.a)), -c.want) << c.b << " vs " << c.a;
  }
  EXPECT_TRUE(Parse("1.0.0+a")->Equal(*Parse("1.0.0+b")));
  EXPECT_TRUE(Parse("1.0")->LessThan(*Parse("1.1")));
  EXPECT_TRUE(Parse("1.1")->GreaterThan(*Parse("1.0")));
}

TEST(SemverTest, StableFirstOrder) {
  EXPECT_EQ(Parse("1.0.0")->CompareStable(*Parse("2.0.0-beta")), 1);
  EXPECT_EQ(Parse("2.0.0-beta")->CompareStable(*Parse("1.0.0")), -1);
  EXPECT_EQ(Parse("1.0.0-a")->CompareStable(*Parse("1.0.0-b")), 0);
  EXPECT_EQ(Parse("1.0.0-a")->CompareStable(*Parse("1.0.1-a")), -1);
  EXPECT_EQ(Parse("1.2")->CompareStable(*Parse("1.2.0.0")), -1);
}

TEST(SemverTest, TextForms) {
  struct Case {
    const char* in;
    const char *str, *normal, *nuget, *synology;
  };
  // In the Synology column 1.2.3 is '1', '0002' and '0003' joined, and 0.1.2 loses its leading
  // zeros. The NuGet column drops the fifth part and lowers RC to rc.
  const Case cases[] = {
      {"1.2.3", "1.2.3", "1.2.3", "1.2.3", "1.2-100020003"},
      {"0.0.0", "0.0.0", "0.0.0", "0.0.0", "0.0-0"},
      {"7.0.0", "7.0.0", "7.0.0", "7.0.0", "7.0-700000000"},
      {"1.2.3.4.5-RC.1+m", "1.2.3.4.5-RC.1+m", "1.2.3.4.5-RC.1", "1.2.3.4-rc.1", "1.2-10002000300040005"},
      {"0.1.2", "0.1.2", "0.1.2", "0.1.2", "0.1-10002"},
  };
  for (const auto& c : cases) {
    auto v = *Parse(c.in);
    EXPECT_EQ(v.String(), c.str) << c.in;
    EXPECT_EQ(v.MarshalText(), c.str) << c.in;
    EXPECT_EQ(v.Normalise(), c.normal) << c.in;
    EXPECT_EQ(v.NormaliseNuGet(), c.nuget) << c.in;
    EXPECT_EQ(v.Synology(), c.synology) << c.in;
  }
  EXPECT_EQ(Version{}.Synology(), "0.0-0");
}

// Every text form of a parsed version reads back as the same version: a
// label that ended in white space before its metadata (found by fuzzing)
// kept it, and its normal form then read back without.
TEST(SemverTest, TextFormsReadBack) {
  // '1.0 beta 2' is written as '1.0.0-beta 2', which has a space and so goes through Rebuild
  // again: the dash is stripped from the label and added back once.
  for (std::string in : {std::string("1.0-beta \t+x"), std::string("1.0 - rc1 +b "), std::string("1.0-rc\v+m"),
                         std::string("V\vK\v\v\v+\v\v\v\xff\xfe"), std::string("2.5 (120)"),
                         std::string("1.0 beta 2")}) {
    auto v = Parse(in);
    ASSERT_TRUE(v) << in;
    for (const std::string& text : {v->String(), v->Normalise()}) {
      auto back = Parse(text);
      ASSERT_TRUE(back) << in << " as " << text;
      // Compare and Normalise both leave metadata out, so the same checks fit the Normalise text,
      // which has lost it.
      EXPECT_EQ(back->Compare(*v), 0) << in << " as " << text;
      EXPECT_EQ(back->Normalise(), v->Normalise()) << in << " as " << text;
    }
  }
}

TEST(SemverTest, SynologyLogsPartsOverFourDigits) {
  std::vector<std::string> lines;
  // The sink refers to the local lines, so it must not stay installed after this test.
  base::SetLogOutput([&](std::string_view line) {
    lines.emplace_back(line);
    return base::Error();
  });
  // 12345 keeps its five digits between '1' and '0006'.
  EXPECT_EQ(Parse("1.12345.6")->Synology(), "1.12345-1123450006");
  // Put back before the ASSERT below, which may leave the test early.
  base::SetLogOutput(base::StderrWriter());
  // Only the part 12345 is over 9999, so one entry is expected.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("version part greater than four digit limit: 12345, 1.12345.6"), std::string::npos) << lines[0];
}

TEST(SemverTest, Trim) {
  EXPECT_EQ(Parse("1.2.3.4.5-rc")->Trim()->String(), "1.2.3-rc+4.5");
  // With three parts nothing has to move, so existing metadata is no obstacle.
  EXPECT_EQ(Parse("1.2+m")->Trim()->String(), "1.2.0+m");
  auto bad = Parse("1.2.3.4+x")->Trim();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), R"(trimming version with metadata "1.2.3.4+x": "x")");
  // Trim fails by its own rule and not because of another error, so there is no cause to unwrap.
  EXPECT_FALSE(base::Unwrap(bad.error()));
}

}  // namespace
}  // namespace common::semver
