/*
 * Runs requestsFromArguments on whole command lines and checks what comes back by its outward
 * form. Requests are compared as the property list they marshal to, errors by their message text,
 * first in a table of cases and then on files written to a temporary folder. The second test also
 * checks the list of sources that a successful reading hands over.
 */
#include "cmd/requests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include "base/format.h"
#include "common/plist/marshal.h"

namespace cmd {
namespace {

// The requests as the tool would write them into a configuration file.
std::string Plist(const std::vector<tool::api::Request>& requests) {
  // A marshalling failure comes back as text, so the comparison fails and shows the reason.
  auto out = common::plist::MarshalIndent(requests, common::plist::Format::kXML, "");
  return out.has_value() ? *out : "error: " + out.error().Message();
}

TEST(RequestsFromArguments, ReadsTheNotation) {
  struct Case {
    std::vector<std::string> words;
    // The first character decides: a text starting with "<" expects success, another is the exact
    // error message.
    std::string want;  // the requests' dictionaries in the file form, or the error
  };
  // Shared by the successful cases; with an empty indent the array follows it directly, with no
  // line break.
  const std::string header =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">";
  // Parameters come out in name order, not word order: enabled, v, t, n are written as enabled, n,
  // t, v. The source ends at the first colon, so (raw:12:30) gives the text 12:30, while (12:30)
  // is taken as source 12 at location 30 and fails. The integer coercion honours the prefix of
  // 0x10 and gives 16. x and x:integer count as the same name, and the coercion's name is
  // case-sensitive: Integer is refused.
  const Case cases[] = {
      {{}, "<array></array>"},
      {{"build.version", "build.revision", "build.version"},
       "<array><dict><key>request</key><string>build.version</string></dict>"
       "<dict><key>request</key><string>build.revision</string></dict>"
       "<dict><key>request</key><string>build.version</string></dict></array>"},
      {{"scheduler.setenabled", "enabled:boolean=true", "v=a=b", "t=(raw:12:30)", "n:integer=0x10"},
       "<array><dict><key>parameters</key><dict><key>enabled</key><true/><key>n</key><integer>16</integer>"
       "<key>t</key><string>12:30</string><key>v</key><string>a=b</string></dict>"
       "<key>request</key><string>scheduler.setenabled</string></dict></array>"},
      {{"a", "d:date=2024-01-02T03:04:05"},
       "<array><dict><key>parameters</key><dict><key>d</key><date>2024-01-02T03:04:05Z</date></dict>"
       "<key>request</key><string>a</string></dict></array>"},
      {{"x=1", "a"}, "illegal parameter without request: x=1"},
      {{"a", "x=1", "x=2"}, "illegal duplicate parameter: x=2"},
      {{"a", "x=1", "x:integer=2"}, "illegal duplicate parameter: x:integer=2"},
      // The duplicate is refused before its source is read.
      {{"a", "x=1", "x=(json:file:///none)"}, "illegal duplicate parameter: x=(json:file:///none)"},
      {{"a", "x=(12:30)"},
       "invalid parameter: Get \"30\": unsupported protocol scheme \"\" (a location is a file:, http: or https: URL) "
       "(the parameter \"x\", read as 12 from 30)"},
      {{"a", "n:Integer=1"}, "invalid coercion: unsupported coercion Integer"},
      {{"a", "n:integer=x"}, "invalid coercion: unable to cast \"x\" of type string to int64"},
  };
  for (const auto& c : cases) {
    auto got = requestsFromArguments(c.words);
    std::string label = base::Sprintf("%v", c.words);
    if (c.want.starts_with("<")) {
      // A fatal check, since *got must not be read without a value; it ends the table at that
      // case.
      ASSERT_TRUE(got.has_value()) << label << ": " << got.error().Message();
      EXPECT_EQ(Plist(*got), header + c.want + "</plist>") << label;
    } else {
      ASSERT_FALSE(got.has_value()) << label;
      EXPECT_EQ(got.error().Message(), c.want) << label;
    }
  }
}

// A value its source cannot give names the parameter, the file, and the
// line where a property list's reading stopped when its message has none.
TEST(RequestsFromArguments, AnUnreadValueNamesItsParameterFileAndLine) {
  // The process id keeps runs at the same time out of each other's files.
  std::string dir = ::testing::TempDir() + "requests-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  // The stream is a temporary, closed at the end of its statement, so the file is complete before
  // its URL is used.
  auto file = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name) << text;
    return "file://" + dir + "/" + name;
  };
  const std::string head = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<array>\n<dict>\n";
  const std::string missing = file("missing.plist", head + "<key>name</key>\n</dict>\n</array>\n</plist>\n");
  const std::string element = file("element.plist", head + "<key>name</key>\n<strng>x</strng>\n</dict>\n</array>\n</plist>\n");
  const std::string closed = file("closed.plist", head + "<key>name</key>\n<string>x</strin>\n</dict>\n</array>\n</plist>\n");
  // The hint expected for broken JSON has no line and ends after the location.
  const std::string json = file("bad.json", "[{\"a\": }]");
  struct Case {
    std::string word;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"events=(plist:" + missing + ")",
            "invalid parameter: plist: error parsing XML property list: missing value in dictionary (the parameter "
            "\"events\", read as plist from " + missing + ", at line 6)"},
           {"events=(plist:" + element + ")",
            "invalid parameter: plist: error parsing XML property list: encountered unknown element strng (the "
            "parameter \"events\", read as plist from " + element + ", at line 6)"},
           // The reader's own line is not said twice.
           {"events=(plist:" + closed + ")",
            "invalid parameter: plist: error parsing XML property list: XML syntax error on line 6: element <string> "
            "closed by </strin> (the parameter \"events\", read as plist from " + closed + ")"},
           {"events:string=(json:" + json + ")", "(the parameter \"events\", read as json from " + json + ")"},
           {"events=(plist:file://" + dir + "/none.plist)",
            "(the parameter \"events\", read as plist from file://" + dir + "/none.plist)"},
       }) {
    auto got = requestsFromArguments({"eventstore.store", c.word});
    ASSERT_FALSE(got.has_value()) << c.word;
    // Only the end is compared: the last two cases leave the start of the message open.
    EXPECT_TRUE(got.error().Message().ends_with(c.want)) << c.word << "\n got: " << got.error().Message();
  }

  // Where each parameter was read from, one map per request.
  const std::string good = file("good.json", "[]");
  std::vector<ParameterSources> sources;
  auto read = requestsFromArguments(
      {"a", "x=(json:" + good + ")", "y=1", "b", "z:string=(raw:q)", "w=(text:" + good + ")"}, &sources);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  // y is written out on the command line and has no entry; z is listed without its ":string". Map
  // equality ignores the order in which z and w are given.
  EXPECT_EQ(sources, (std::vector<ParameterSources>{{{"x", "json"}}, {{"z", "raw"}, {"w", "text"}}}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cmd
