// The service's pure parts: choosing from the feed, caching directives,
// sizes for users, file names and progress.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/xml/xml.h"
#include "softwareupdate/softwareupdate.h"

namespace softwareupdate {
namespace {

// Wraps the items in a minimal feed. The sparkle prefix is declared on the root element, so cases
// may write names with or without it. Unmarshal gives an error that is false on success, hence
// EXPECT_FALSE.
Feed FeedOf(const std::string& items) {
  Feed f;
  std::string xml = R"(<?xml version="1.0"?><rss xmlns:sparkle="http://example.com/ns"><channel>)" + items +
                    "</channel></rss>";
  EXPECT_FALSE(base::xml::Unmarshal(xml, f));
  return f;
}

TEST(FeedChoiceTest, ChoosesTheNewestSuitableBuild) {
  struct Case {
    std::string name, items, want;  // want: the chosen enclosure's version, "" for none
  };
  // Parts compare as numbers, so 1.10 beats 1.2. A suffix marks a prerelease, which loses to a
  // release even with higher numbers: 2.0.0-beta gives way to 1.5.0. It can still be chosen when
  // no release is offered, as 1.5.0-a is. Relative addresses count, while http and empty ones are
  // passed over.
  const Case cases[] = {
      {"a release beats a prerelease",
       R"(<item><enclosure sparkle:version="2.0.0-beta" url="https://h/b.pkg"/></item>
          <item><enclosure sparkle:version="1.5.0" url="https://h/a.pkg"/></item>)",
       "1.5.0"},
      {"equal numbers: the first in document order",
       R"(<item><enclosure version="1.5.0-a" url="https://h/1.pkg"/><enclosure version="1.5.0-b" url="https://h/2.pkg"/></item>)",
       "1.5.0-a"},
      {"the newest release",
       R"(<item><enclosure version="1.2" url="/1.pkg"/></item><item><enclosure version="1.10" url="/2.pkg"/></item>)",
       "1.10"},
      {"needs a newer system",
       R"(<item><sparkle:minimumSystemVersion>13.0</sparkle:minimumSystemVersion><enclosure version="2.0" url="https://h/a.pkg"/></item>)",
       ""},
      {"the system suffices",
       R"(<item><minimumSystemVersion>12.0</minimumSystemVersion><enclosure version="2.0" url="https://h/a.pkg"/></item>)",
       "2.0"},
      {"http and empty addresses are ignored",
       R"(<item><enclosure version="3.0" url="http://h/a.pkg"/><enclosure version="4.0" url=""/></item>)", ""},
      {"not newer than the running build",
       R"(<item><enclosure version="1.0.0" url="https://h/a.pkg"/><enclosure version="1.0.0-rc" url="https://h/b.pkg"/></item>)",
       ""},
      {"newer by a fourth part", R"(<item><enclosure version="1.0.0.1" url="https://h/a.pkg"/></item>)", "1.0.0.1"},
  };
  for (const auto& c : cases) {
    // Each case runs as build 1.0.0 on system 12.6, so a minimum of 13.0 rules an item out and
    // 12.0 does not.
    auto got = latestVersion(FeedOf(c.items), "1.0.0", "12.6", base::Logger());
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    // Finding nothing suitable is a success that holds no enclosure, not an error, so the inner
    // value is tested before its version is read.
    EXPECT_EQ(*got ? (*got)->Version : "", c.want) << c.name;
  }
}

TEST(FeedChoiceTest, MalformedFeedsFailWhole) {
  struct Case {
    std::string items, revision, want;
  };
  // One bad value fails the feed even when another enclosure would do: in the second case version
  // 2 is well formed, yet the 1.y after it decides. The path in the message counts from 0. The
  // last case has no items and fails on the running revision itself, so its message has no path.
  const Case cases[] = {
      {R"(<item><minimumSystemVersion>x.1</minimumSystemVersion><enclosure version="2" url="https://h/a.pkg"/></item>)",
       "1.0", R"(malformed feed at channel[0].item[0].minimumSystemVersion: "x.1" can not convert to integer "x.1": "x")"},
      {R"(<item><enclosure version="2" url="https://h/a.pkg"/></item><item><enclosure version="1.y" url="https://h/b.pkg"/></item>)",
       "1.0", R"(malformed feed at channel[0].item[1].enclosure[0].version: "1.y" can not convert to integer "1.y": "y")"},
      {R"(<item><enclosure version="2" url="https://h/a.pkg"/><enclosure version="3" url="https://h/%zz"/></item>)",
       "1.0", "malformed feed url at channel[0].item[0].enclosure[1].url: \"https://h/%zz\" "},
      {"", "1.q", R"(can not convert to integer "1.q": "q")"},
  };
  for (const auto& c : cases) {
    auto got = latestVersion(FeedOf(c.items), c.revision, "12", base::Logger());
    ASSERT_FALSE(got) << c.items;
    // Only the start is compared, which leaves the URL parser's own wording after the quoted
    // address open.
    EXPECT_TRUE(got.error().Message().starts_with(c.want)) << got.error().Message();
  }
}

TEST(FeedChoiceTest, PresentationVersion) {
  // The first field wins when it has text; when it is empty the second stands in. The outer
  // parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ((Enclosure{"2.0 (200)", "200", ""}.PresentationVersion()), "2.0 (200)");
  EXPECT_EQ((Enclosure{"", "200", ""}.PresentationVersion()), "200");
}

TEST(FeedChoiceTest, CacheControlMaxAge) {
  struct Case {
    std::string value;
    int64_t want;
  };
  // -1 means no usable max-age: no header, no such directive, or one without a value. A malformed
  // directive is passed over for a later one, so "max-age=x, max-age=5" gives 5. Negative numbers
  // come through unchanged, so a caller has to expect values such as -3 as well.
  const Case cases[] = {
      {"", -1},
      {"public, max-age=172800", 172800},
      {"max-age = 60", 60},
      {"max-age=x, max-age=5", 5},
      {"max-age=0", 0},
      {"max-age=-3", -3},
      {"no-cache", -1},
      {"max-age", -1},
      {"s-maxage=4", -1},
  };
  for (const auto& c : cases) {
    base::http::Header h;
    // Leaves the header out for the empty case, which therefore tests a missing header and not a
    // blank one.
    if (!c.value.empty()) h.Set("Cache-Control", c.value);
    EXPECT_EQ(cacheControlMaxAge(h), c.want) << c.value;
  }
}

TEST(DownloadUnitsTest, PresentableBytes) {
  // Bytes and KiB are whole numbers, rounded down: 1048575 / 1024 is just under 1024 and shows as
  // 1023 KiB. MiB and GiB have one decimal. 2^40 has no unit of its own and falls back to plain
  // bytes. The int64_t casts keep the shifts from overflowing an int.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KiB"},
      {1024 * 1024 - 1, "1023 KiB"},
      {1024 * 1024, "1.0 MiB"},
      {5 * 1024 * 1024 + 512 * 1024, "5.5 MiB"},
      {int64_t(3) << 30, "3.0 GiB"},
      {int64_t(1) << 40, "1099511627776 B"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(presentableBytes(n), want) << n;
}

TEST(DownloadUnitsTest, TempPatternFromResponse) {
  struct Case {
    std::string path, disposition, want, err;
  };
  // The name comes from the Content-Disposition header if there is one, else from the last part of
  // the path, and "-*" goes in before the extension. A bare "attachment" gives the fixed name,
  // even though "/dl/x" alone has no .pkg ending. A name with a star of its own would clash with
  // the placeholder, and one with a slash would bring in a directory; both are refused.
  const Case cases[] = {
      {"/dl/update.pkg", "", "update-*.pkg", ""},
      {"/dl/update.pkg/", "", "update-*.pkg", ""},
      {"/dl/x", "attachment; filename=Tarnwick-2.0.pkg", "Tarnwick-2.0-*.pkg", ""},
      {"/dl/x", "ATTACHMENT; filename=\"a b.pkg\"", "a b-*.pkg", ""},
      {"/dl/x", "attachment", "softwareupdate-*.pkg", ""},
      {"/dl/update", "", "", "malformed file extension"},
      {"", "", "", "malformed file extension"},
      {"/dl/x", "attachment; filename=update.zip", "", "malformed file extension"},
      {"/dl/x", "attachment; filename=\"../a.pkg\"", "", "malformed file name"},
      {"/dl/x", "attachment; filename=\"a*.pkg\"", "", "malformed file name"},
      {"/dl/x", "inline; filename=a.pkg", "", "expect attachment content-disposition"},
  };
  for (const auto& c : cases) {
    response r;
    r.url.path = c.path;
    if (!c.disposition.empty()) r.http.header.Set("Content-Disposition", c.disposition);
    auto got = tempPatternFromResponse(r);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.path << " " << c.disposition << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << c.path << " " << c.disposition;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST(DownloadUnitsTest, ProgressReportsAtMostThriceASecond) {
  // Time moves only through Advance, so the throttle is tested without sleeping. Both rounds share
  // the clock, but each makes a new writer with a throttle of its own.
  auto clock = std::make_shared<base::FakeClock>(base::Unix(1700000000, 0));
  base::Context ctx = base::WithClock(base::Background(), clock);
  struct Report {
    int64_t percentage;
    std::string text;
  };
  for (const bool announced : {true, false}) {
    std::vector<Report> reports;
    base::io::StringWriter sink;
    response r;
    if (announced) r.http.header.Set("Content-Length", std::to_string(4 << 20));
    auto w = newProgressWriter(sink, r, [&](int64_t p, const std::string& t) { reports.push_back({p, t}); }, ctx);
    ASSERT_TRUE(w);
    std::string mib(1 << 20, 'x');
    EXPECT_FALSE((*w)->Write(mib).err);  // reports: the first write always does
    EXPECT_FALSE((*w)->Write(mib).err);  // too soon
    // Just over a third of a second, 333.3 ms, so the next write may report again.
    clock->Advance(334 * base::Millisecond);
    EXPECT_FALSE((*w)->Write(mib).err);
    // The throttle drops reports, not data: all three writes reach the sink, and the second report
    // counts the one passed over, 3 of 4 MiB or 75, not 50.
    EXPECT_EQ(sink.str().size(), size_t(3) << 20);
    ASSERT_EQ(reports.size(), 2u);
    if (announced) {
      EXPECT_EQ(reports[0].percentage, 25);
      EXPECT_EQ(reports[0].text, "1.0 MiB / 4.0 MiB");
      EXPECT_EQ(reports[1].percentage, 75);
      EXPECT_EQ(reports[1].text, "3.0 MiB / 4.0 MiB");
    } else {
      // Without a Content-Length there is no share to work out: the percentage is -1 and the text
      // names no total.
      EXPECT_EQ(reports[0].percentage, -1);
      EXPECT_EQ(reports[1].text, "3.0 MiB");
    }
  }
  // A malformed length fails when the writer is made, before any data flows; "12x" is not read as
  // 12.
  response bad;
  bad.http.header.Set("Content-Length", "12x");
  base::io::StringWriter sink;
  auto w = newProgressWriter(sink, bad, [](int64_t, const std::string&) {}, ctx);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Message(), R"(malformed content-length: "12x": strconv.ParseInt: parsing "12x": invalid syntax)");
}

}  // namespace
}  // namespace softwareupdate
