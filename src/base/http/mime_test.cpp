/*
 * Tests media type parsing and formatting, content sniffing, extension lookup, Accept handling,
 * Content-Disposition and the header class. The first three groups of checks read their cases from
 * mime.tsv through Golden, where the fields used start at f[1]; the others spell out their cases
 * in place.
 */
#include "base/http/mime.h"

#include <gtest/gtest.h>


#include "base/golden_testing.h"
#include "base/hex.h"
#include "base/http/header.h"
#include "base/testdata_testing.h"

namespace base::http {
namespace {

std::vector<std::vector<std::string>> Golden(std::string_view kind) {
  return base::golden::RowsOfKind(std::string(base::testdata::kFolder) + "/mime.tsv", std::string(kind));
}

// Flattens parameters to the table's notation, in map order and without quoting: {a: 1, b: 2}
// becomes "a=1;b=2".
std::string Params(const std::map<std::string, std::string>& m) {
  std::string out;
  for (const auto& [k, v] : m) out += (out.empty() ? "" : ";") + k + "=" + v;
  return out;
}

// The golden table comes from the reference program under tools/golden/mime.
TEST(MediaTypeTest, ParseMatchesGoldenTable) {
  auto rows = Golden("media");
  // Without this check an empty table would let the loop pass without testing anything.
  ASSERT_GT(rows.size(), 15u);
  for (const auto& f : rows) {
    SCOPED_TRACE(f[1]);
    auto mt = ParseMediaType(f[1]);
    // In an error row f[3] holds the expected message; otherwise f[2] is the type and f[3] the
    // flattened parameters.
    if (f[2] == "error") {
      ASSERT_FALSE(mt.has_value());
      EXPECT_EQ(mt.error().Message(), f[3]);
    } else {
      ASSERT_TRUE(mt.has_value()) << mt.error().Message();
      EXPECT_EQ(mt->type, f[2]);
      EXPECT_EQ(Params(mt->params), f[3]);
    }
  }
}

TEST(MediaTypeTest, FormatMatchesGoldenTable) {
  for (const auto& f : Golden("format")) {
    SCOPED_TRACE(f[1] + " " + f[2]);
    std::map<std::string, std::string> params;
    // Splits at the first '=', so the value may contain more of them; a field without '=' means no
    // parameters.
    if (auto eq = f[2].find('='); eq != std::string::npos) params[f[2].substr(0, eq)] = f[2].substr(eq + 1);
    EXPECT_EQ(FormatMediaType(f[1], params), f[3]);
  }
}

TEST(SniffTest, DetectMatchesGoldenTable) {
  auto rows = Golden("sniff");
  ASSERT_GT(rows.size(), 15u);
  for (const auto& f : rows) {
    // Samples are stored as hex, since raw bytes could include the tabs and line breaks that
    // structure the table.
    auto data = HexDecode(f[1]);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(DetectContentType(*data), f[2]) << f[1];
  }
  // Only the first 512 bytes count.
  EXPECT_EQ(DetectContentType(std::string(512, 'a') + std::string(1, '\0')), "text/plain; charset=utf-8");
}

TEST(TypeByExtensionTest, KnownAndUnknown) {
  EXPECT_EQ(TypeByExtension(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".PNG"), "image/png");
  EXPECT_EQ(TypeByExtension(".json"), "application/json");
  EXPECT_EQ(TypeByExtension(".qk-schedule"), "");
  EXPECT_EQ(TypeByExtension(""), "");
}

TEST(AcceptTest, EventStreamRules) {
  // ok tells whether parsing succeeds; accepts is compared only when a result exists.
  struct Case {
    std::string accept;
    bool ok;
    bool accepts;
  } cases[] = {
      {"text/html, text/event-stream;q=0.9", true, true},
      {"text/html", true, false},
      {"text/html,,text/event-stream", false, false},
      {"text/event-stream,", true, true},
      {"Text/Event-Stream", true, true},
      {"", true, false},
      {"text, text/event-stream", false, false},
      {"text/html; q", false, false},
  };
  // Position decides the outcome for malformed parts: "text/event-stream," succeeds because the
  // match comes before the empty part, while "text/html,,text/event-stream" fails because the
  // empty part comes first. "text" fails for want of a slash, and "; q" for want of '='.
  for (const auto& c : cases) {
    auto got = AcceptsMediaType(c.accept, "text/event-stream");
    EXPECT_EQ(got.has_value(), c.ok) << c.accept;
    if (got) {
      EXPECT_EQ(*got, c.accepts) << c.accept;
    }
  }
}

TEST(AcceptTest, ParseGivesQualities) {
  auto list = ParseAccept("application/json, application/x-plist;q=0.5;v=1");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].media.type, "application/json");
  EXPECT_EQ((*list)[0].q, 1);
  EXPECT_EQ((*list)[1].q, 0.5);
  // q has moved to its own field, while v, written after it, remains a parameter.
  EXPECT_EQ((*list)[1].media.params, (std::map<std::string, std::string>{{"v", "1"}}));
  EXPECT_FALSE(ParseAccept("a/b;q=2").has_value());
  EXPECT_TRUE(ParseAccept("").value().empty());
}

TEST(ContentDispositionTest, QuotedAndExtendedNames) {
  EXPECT_EQ(FormatContentDisposition("inline", "2024-05-01-schedule.qk-schedule"),
            "inline; filename=\"2024-05-01-schedule.qk-schedule\"; "
            "filename*=UTF-8''2024-05-01-schedule.qk-schedule");
  EXPECT_EQ(FormatContentDisposition("attachment", "a b.txt"),
            "attachment; filename=\"a b.txt\"; filename*=UTF-8''a%20b.txt");
  EXPECT_EQ(FormatContentDisposition("inline", "\xc3\xa4.txt"),
            "inline; filename=\"\\u00e4.txt\"; filename*=UTF-8''%C3%A4.txt");
  // The name is q, a quote, a backslash and a newline; each of the last three is escaped in both
  // forms.
  EXPECT_EQ(FormatContentDisposition("inline", "q\"\\\n"), "inline; filename=\"q\\\"\\\\\\n\"; filename*=UTF-8''q%22%5C%0A");
  EXPECT_EQ(FormatContentDisposition("attachment", ""), "attachment");
}

TEST(HeaderTest, CanonicalKeysAndValidation) {
  EXPECT_EQ(CanonicalHeaderKey("content-type"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderKey("x-CONTENT-type-options"), "X-Content-Type-Options");
  // A space can't occur in a field name, so the key comes back unchanged.
  EXPECT_EQ(CanonicalHeaderKey("bad key"), "bad key");

  Header h;
  h.Add("accept", "a");
  h.Add("ACCEPT", "b");
  EXPECT_EQ(h.Get("Accept"), "a");
  EXPECT_EQ(h.Values("accept").size(), 2u);
  // Set replaces both values added above under differently cased names.
  h.Set("Accept", "c");
  EXPECT_EQ(h.Values("Accept").size(), 1u);
  h.Del("accept");
  EXPECT_FALSE(h.Has("Accept"));
  EXPECT_TRUE(h.Values("Accept").empty());

  // An Error converts to false when there is none; h is empty at this point.
  EXPECT_FALSE(h.Validate());
  // Written out as is, the CR LF would end this field and start a second one, so validation must
  // refuse it.
  h.Set("Location", "/a\r\nSet-Cookie: x=1");
  EXPECT_EQ(h.Validate().Message(), "http: invalid header field value for \"Location\"");
  EXPECT_TRUE(ValidHeaderFieldValue("tab\tok"));
  // The explicit length keeps the NUL in the string; without it the constructor would stop at
  // "nul".
  EXPECT_FALSE(ValidHeaderFieldValue(std::string("nul\0", 4)));
  EXPECT_FALSE(ValidHeaderFieldName("a b"));
  // Given in the order B, a; the output is sorted and has canonical names.
  EXPECT_EQ((Header{{"B", "2"}, {"a", "1"}}).Wire(), "A: 1\r\nB: 2\r\n");
}

}  // namespace
}  // namespace base::http
