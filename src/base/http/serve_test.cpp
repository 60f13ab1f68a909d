/*
 * Runs ServeContent against in-memory content and compares the recorded answer with literal
 * expectations. ServeWith builds a request, sets the given headers on it, wraps the content in a
 * seekable reader and returns what the handler wrote. The tests cover whole bodies, single and
 * multiple ranges, and conditional headers, mostly as tables whose rows are one request each. The
 * date strings they use are kModTime itself or the day before it, so changing that constant means
 * changing them too. The last test checks the HTTP date functions on the same instant.
 */
#include "base/http/serve.h"

#include <gtest/gtest.h>

#include "base/http/recorder.h"

namespace base::http {
namespace {

const base::Time kModTime = base::Unix(1714521600, 0);  // 2024-05-01 00:00:00 UTC

// The function returns a value, so it can't use ASSERT_*, which needs a void function. A request
// that could not be built is therefore reported by EXPECT_TRUE and answered with an empty
// Recorded, and the caller's own checks then fail as well.
Recorded ServeWith(std::string_view method, std::string_view name, std::string content,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> headers,
                   base::Time modtime = kModTime) {
  auto r = NewTestRequest(method, "/file");
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  for (const auto& [k, v] : headers) r->header.Set(k, std::string(v));
  auto reader = std::make_shared<io::StringReader>(std::move(content));
  std::string n(name);
  return Record([&](ResponseWriter& w, Request& req) { ServeContent(w, req, n, modtime, *reader); }, *r);
}

TEST(ServeContentTest, WholeContentWithTypeAndValidators) {
  auto rec = ServeWith("GET", "page.html", "<p>hi</p>", {});
  EXPECT_EQ(rec.code, 200);
  EXPECT_EQ(rec.body, "<p>hi</p>");
  // Compares the whole header map, so an unexpected extra header fails too. The length is 3 + 2 +
  // 4 = 9 bytes.
  EXPECT_EQ(rec.header, (Header{{"Accept-Ranges", "bytes"},
                                {"Content-Length", "9"},
                                {"Content-Type", "text/html; charset=utf-8"},
                                {"Last-Modified", "Wed, 01 May 2024 00:00:00 GMT"}}));

  // Unknown extension: sniffed; the epoch gives no Last-Modified.
  rec = ServeWith("GET", "2024-05-01-schedule.qk-schedule", "\x89PNG\r\n\x1a\nrest", {}, base::Unix(0, 0));
  EXPECT_EQ(rec.header.Get("Content-Type"), "image/png");
  EXPECT_FALSE(rec.header.Has("Last-Modified"));
  // Eight signature bytes and the four of "rest": the bytes read for sniffing must still be in the
  // body served.
  EXPECT_EQ(rec.body.size(), 12u);

  rec = ServeWith("HEAD", "a.txt", "hello", {});
  EXPECT_EQ(rec.code, 200);
  // HEAD announces the length GET would send, though no body follows.
  EXPECT_EQ(rec.header.Get("Content-Length"), "5");
  EXPECT_EQ(rec.body, "");
}

TEST(ServeContentTest, Ranges) {
  const std::string content = "0123456789";
  struct Case {
    std::string range;
    int code;
    std::string body;
    std::string content_range;
  } cases[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=20-30", 416, "invalid range: failed to overlap\n", "bytes */10"},
      // A suffix of no bytes selects nothing (not "bytes 10-9/10").
      {"bytes=-0", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=-0,2-3", 206, "23", "bytes 2-3/10"},
      {"bytes=5-2", 416, "invalid range\n", ""},
      {"items=1-2", 416, "invalid range\n", ""},
      {"bytes=0-9,0-9", 200, content, ""},  // more than the whole: ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto rec = ServeWith("GET", "d.txt", content, {{"Range", c.range}});
    EXPECT_EQ(rec.code, c.code);
    EXPECT_EQ(rec.body, c.body);
    EXPECT_EQ(rec.header.Get("Content-Range"), c.content_range);
    // The length is that of the part sent: 2 for "bytes=8-100", neither the 93 asked for nor the
    // 10 of the whole.
    if (c.code == 206) {
      EXPECT_EQ(rec.header.Get("Content-Length"), std::to_string(c.body.size()));
    }
  }
}

TEST(ServeContentTest, SeveralRangesAsMultipart) {
  auto rec = ServeWith("GET", "d.txt", "0123456789", {{"Range", "bytes=0-1,5-6"}});
  EXPECT_EQ(rec.code, 206);
  std::string ct = rec.header.Get("Content-Type");
  ASSERT_TRUE(ct.starts_with("multipart/byteranges; boundary="));
  // The boundary is read back from the answer instead of being assumed. The ASSERT above must come
  // first: without an '=' find gives npos, and npos + 1 would take the whole string from 0.
  std::string b = ct.substr(ct.find('=') + 1);
  // The first delimiter has no line break before it; the later ones start with one, which belongs
  // to the delimiter and not to the part's data. The closing delimiter ends in "--".
  std::string want = "--" + b + "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01" +
                     "\r\n--" + b + "\r\nContent-Range: bytes 5-6/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n56" +
                     "\r\n--" + b + "--\r\n";
  EXPECT_EQ(rec.body, want);
  EXPECT_EQ(rec.header.Get("Content-Length"), std::to_string(want.size()));
}

TEST(ServeContentTest, ConditionalRequests) {
  const std::string same = "Wed, 01 May 2024 00:00:00 GMT";
  const std::string earlier = "Tue, 30 Apr 2024 00:00:00 GMT";
  // The content's time equals same, so "modified since same" is false and gives 304, while an
  // unreadable date is ignored. If-None-Match that fails gives 304 for GET but 412 for POST.
  struct Case {
    std::string method, header, value;
    int code;
  } cases[] = {
      {"GET", "If-Modified-Since", same, 304},
      {"HEAD", "If-Modified-Since", same, 304},
      {"GET", "If-Modified-Since", earlier, 200},
      {"GET", "If-Modified-Since", "not a date", 200},
      {"GET", "If-Unmodified-Since", earlier, 412},
      {"GET", "If-Unmodified-Since", same, 200},
      {"GET", "If-Match", "\"abc\"", 412},  // no entity tag is ever sent
      {"GET", "If-Match", "*", 200},
      {"GET", "If-None-Match", "*", 304},
      {"POST", "If-None-Match", "*", 412},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.header + ": " + c.value);
    auto rec = ServeWith(c.method, "a.txt", "hello", {{c.header, c.value}});
    EXPECT_EQ(rec.code, c.code);
    if (c.code != 200) {
      EXPECT_EQ(rec.body, "");
    }
    // A 304 has no body to describe, so the type and length must be gone, while the validator
    // stays for the client's stored copy.
    if (c.code == 304) {
      EXPECT_FALSE(rec.header.Has("Content-Type"));
      EXPECT_FALSE(rec.header.Has("Content-Length"));
      EXPECT_EQ(rec.header.Get("Last-Modified"), same);
    }
  }
  // A range whose If-Range date no longer matches gets the whole content.
  auto rec = ServeWith("GET", "a.txt", "hello", {{"Range", "bytes=0-1"}, {"If-Range", earlier}});
  EXPECT_EQ(rec.code, 200);
  rec = ServeWith("GET", "a.txt", "hello", {{"Range", "bytes=0-1"}, {"If-Range", same}});
  EXPECT_EQ(rec.code, 206);
}

TEST(HTTPDateTest, FormatsAndParsesTheThreeForms) {
  EXPECT_EQ(FormatHTTPDate(kModTime), "Wed, 01 May 2024 00:00:00 GMT");
  // The second form has a two-digit year, 24, which must be read as 2024; the third pads the day
  // with a space and names no zone, yet must be taken as UTC.
  for (const char* text : {"Wed, 01 May 2024 00:00:00 GMT", "Wednesday, 01-May-24 00:00:00 GMT",
                           "Wed May  1 00:00:00 2024"}) {
    auto t = ParseHTTPDate(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(t->Unix(), kModTime.Unix()) << text;
  }
  EXPECT_FALSE(ParseHTTPDate("yesterday").has_value());
}

}  // namespace
}  // namespace base::http
