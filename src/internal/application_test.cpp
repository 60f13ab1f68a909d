/*
 * Checks the policy's text form, the JSON form of the records, the names derived from paths, and
 * the sort order with the log line. The cases build their records through App, whose defaults
 * leave out whatever a case does not set, so each expectation shows what an empty member does.
 */
#include "internal/application.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/format.h"
#include "base/json/json.h"

namespace internal {
namespace {

Application App(int64_t pid, int64_t policy, std::string id = "", std::string local = "", std::string path = "") {
  return Application{pid, std::move(id), std::move(local), std::move(path), Policy{policy}};
}

TEST(Policy, TextIsTheOnlyForm) {
  struct Case {
    int64_t code;
    std::string text;
  };
  for (const Case& c : {Case{0, "0"}, Case{1, "regular"}, Case{2, "accessory"}, Case{3, "prohibited"}}) {
    EXPECT_EQ(Policy{c.code}.String(), c.text);
    // Starts from a code outside the table, so a parse that reported success without storing
    // anything would fail the next check, even for code 0.
    Policy p{9};
    ASSERT_FALSE(p.UnmarshalText(c.text)) << c.text;
    EXPECT_EQ(p.v, c.code);
  }
  EXPECT_EQ(Policy{7}.String(), "invalid (7)");
  // One policy serves all the bad texts: its 2 must survive each refusal. The text written for an
  // unknown code is among them, as it does not read back.
  Policy p{2};
  for (std::string_view bad : {"Regular", " regular", "invalid (7)", ""}) {
    base::Error err = p.UnmarshalText(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.Message(), base::Sprintf("invalid policy: %q", bad));
    EXPECT_EQ(p.v, 2);
  }
}

TEST(Application, JSONWritesEveryMemberAndReadsPolicyText) {
  EXPECT_EQ(*base::json::Marshal(App(412, 0)), R"({"pid":412,"id":"","local":"","path":"","policy":"0"})");
  EXPECT_EQ(*base::json::Marshal(App(1, 2, "a", "A", "/a")),
            R"({"pid":1,"id":"a","local":"A","path":"/a","policy":"accessory"})");

  Application a;
  ASSERT_FALSE(base::json::Unmarshal(R"({"pid":5,"policy":"prohibited"})", a));
  EXPECT_EQ(a.PID, 5);
  EXPECT_EQ(a.Policy.v, 3);
  // The policy's own message has to show through the decoder's error, so the test searches for it
  // instead of comparing the whole text.
  base::Error err = base::json::Unmarshal(R"({"policy":"Regular"})", a);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("invalid policy: \"Regular\""), std::string::npos) << err.Message();

  // New stays empty and its key is left out, whereas the empty strings inside a record are still
  // written.
  ApplicationChanges changes;
  changes.Old.push_back(App(9, 1));
  EXPECT_EQ(*base::json::Marshal(changes), R"({"old":[{"pid":9,"id":"","local":"","path":"","policy":"regular"}]})");
  EXPECT_EQ(*base::json::Marshal(ApplicationChanges{}), "{}");
}

TEST(Application, NamesFromThePath) {
  struct Case {
    std::string path, local, name, localised;
  };
  // The edge cases are a trailing slash, which does not hide the last element, a name that is all
  // extension, and a path of slashes only, whose name is a single slash.
  const Case cases[] = {
      {"/Applications/Mail.app", "", "Mail", "Mail"},
      {"/Applications/Foo.Bar.app/", "", "Foo.Bar", "Foo.Bar"},
      {"/Applications/Utilities/Terminal.app", "", "Terminal", "Terminal"},
      {"/Applications/Utilities/Terminal.app", "Terminal-Lokal", "Terminal", "Terminal-Lokal"},
      {"/usr/bin/tool", "", "tool", "tool"},
      {"/opt/.hidden", "", "", ""},
      {"", "", "", ""},
      {"///", "", "/", "/"},
  };
  base::Context ctx = base::Background();
  for (const Case& c : cases) {
    Application a = App(1, 0, "", c.local, c.path);
    EXPECT_EQ(*a.Name(ctx), c.name) << c.path;
    EXPECT_EQ(*a.LocalisedName(ctx), c.localised) << c.path;
  }
}

TEST(Application, OrderAndDescription) {
  // The regular pair comes first with 30 before 10, then accessory 20; process 5 is last although
  // its unset policy has the lowest code.
  std::vector<Application> apps{App(10, 1), App(20, 2), App(30, 1), App(5, 0)};
  std::sort(apps.begin(), apps.end(), [](const Application& a, const Application& b) { return a.Less(b); });
  std::vector<int64_t> pids;
  for (const auto& a : apps) pids.push_back(a.PID);
  EXPECT_EQ(pids, (std::vector<int64_t>{30, 10, 20, 5}));
  EXPECT_FALSE(App(3, 1).Less(App(3, 1)));

  EXPECT_EQ(App(412, 1, "mail-id", "Mail", "/System/Applications/Mail.app").String(),
            "Mail [mail-id, ui:regular] pid:412 /System/Applications/Mail.app");
  EXPECT_EQ(App(412, 0, "mail-id", "", "/System/Applications/Mail.app").String(),
            "Mail [mail-id] pid:412 /System/Applications/Mail.app");
  // Without an ID the whole bracket goes, and the accessory policy with it.
  EXPECT_EQ(App(9, 2, "", "Notes").String(), "Notes pid:9");
}

}  // namespace
}  // namespace internal
