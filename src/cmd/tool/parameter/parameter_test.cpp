/*
 * Checks the reading of parameter values, their conversion by key and the fetching behind them,
 * against real files in a temporary folder and a small HTTP server run on a thread of the test
 * process. Values go in as a user would type them, and the tests look at the type held in the
 * resulting Any as well as its content. Where a message is meant for the user, its exact text or
 * its ending is compared. The fetch test changes the process-wide FetchUserAgent and Limits
 * settings, so it saves the limits first and puts them back at its end.
 */
#include "cmd/tool/parameter/parameter.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/exec/exec.h"
#include "base/format.h"
#include "common/plist/marshal.h"

namespace cmd::tool::parameter {
namespace {

using base::reflect::Any;

// A folder of files for "file:" locations.
class Files {
 public:
  // mkdtemp replaces the six X characters in place, so the template has to be a writable local
  // array and not a string literal.
  Files() {
    char dir[] = "/tmp/qk-parameter-XXXXXX";
    if (mkdtemp(dir)) dir_ = dir;
  }
  ~Files() { (void)std::system(("rm -rf " + dir_).c_str()); }
  std::string Put(const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    return "file://" + dir_ + "/" + name;
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

// An HTTP server on loopback that answers by path and keeps every request
// head it read: "/404" a not-found page, "/moved" a redirect to "/plain",
// "/big" a body of 2 KiB, "/silent" nothing at all; anything else "hello".
class Server {
 public:
  Server() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname reads back
    // the one it chose. Should any of the three calls fail, no thread is started and port_ stays
    // 0.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    // Started last, once the socket listens and port_ is known, because the thread uses fd_ from
    // its first step.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends the loop, the join waits for the thread to leave it, and only
  // then is the socket closed that the thread polls. A thread that was never started is not
  // joinable and is passed over.
  ~Server() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string URL(const std::string& path) const { return base::Sprintf("http://127.0.0.1:%d%s", port_, path); }
  // Returns a copy made under the lock, since the server thread may append another head while the
  // caller looks at the list.
  std::vector<std::string> Heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Waits at most 20 ms for a client, so that an idle server sees stop_ soon after the
      // destructor sets it instead of blocking in accept4.
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      // One read may bring only part of the head, so the pieces are gathered until the blank line
      // that ends it. The client sends only GET requests, so no body has to be read after that.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t r = read(c, buf, sizeof buf);
        if (r <= 0) break;
        head.append(buf, static_cast<size_t>(r));
      }
      {
        // Kept before the reply is written: a client that has its answer can call Heads() and be
        // sure to find its own request there.
        std::lock_guard lock(mu_);
        heads_.push_back(head);
      }
      // Takes the path out of the request line by skipping the four characters of "GET ". For "GET
      // /404 HTTP/1.1" the next space is at index 8, so 8 - 4 = 4 characters are taken: "/404".
      std::string path = head.substr(4, head.find(' ', 4) - 4);
      std::string reply;
      if (path == "/404") {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
      } else if (path == "/moved") {
        // The location is relative, so the client comes back to this server for "/plain". Each
        // reply announces that the connection closes, so the second request arrives on a new
        // connection and is kept as a head of its own.
        reply = "HTTP/1.1 302 Found\r\nLocation: /plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else if (path == "/big") {
        reply = "HTTP/1.1 200 OK\r\nContent-Length: 2048\r\nConnection: close\r\n\r\n" + std::string(2048, 'b');
      } else if (path == "/silent") {
        // Holds the connection open without a byte of answer. A client that closes its end makes
        // the socket readable, which ends the wait; otherwise stop_ does, so the destructor's join
        // cannot hang here.
        while (!stop_) {
          pollfd q{c, POLLIN, 0};
          if (poll(&q, 1, 20) > 0) break;  // the client gave up
        }
      } else {
        reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
      }
      (void)!write(c, reply.data(), reply.size());
      close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  // Atomic because the test's thread sets it while the server's thread reads it without holding
  // mu_.
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

// Gives a placeholder for a value of another type, so that a comparison fails with a readable
// message instead of following a null pointer.
std::string Text(const Any& v) {
  auto* s = v.As<std::string>();
  return s ? *s : "<not a text>";
}

TEST(Preprocess, ValuesAndSources) {
  Files files;
  auto five = files.Put("five.json", "5");
  auto trailing = files.Put("trailing.json", "5 x");
  auto broken = files.Put("broken.plist", "{ a = ");
  auto text = files.Put("t.txt", "line\n");
  auto plist = files.Put("p.plist", "<plist version=\"1.0\"><dict><key>a</key><integer>1</integer></dict></plist>");

  struct Case {
    std::string value;
    std::string text;  // the value's text, when it stays or becomes one
  };
  // Only the outer parentheses and the first colon inside them count: "(raw:12:30)" splits into
  // "raw" and "12:30", and "(raw:(a):b)" into "raw" and "(a):b". "()" and "(x)" have no colon
  // inside, so they stand for themselves. The "other" source has its file read, yet its value
  // stays as written.
  const Case texts[] = {
      {"x", "x"},
      {"", ""},
      {"()", "()"},
      {"(x)", "(x)"},
      {"v=a=b", "v=a=b"},
      {"(raw:12:30)", "12:30"},
      {"(raw:(a):b)", "(a):b"},
      {"(text:" + text + ")", "line\n"},
      {"(other:" + text + ")", "(other:" + text + ")"},
  };
  for (const auto& c : texts) {
    auto v = Preprocess(c.value);
    ASSERT_TRUE(v.has_value()) << c.value << ": " << v.error().Message();
    EXPECT_EQ(Text(*v), c.text) << c.value;
  }

  auto json = Preprocess("(json:" + five + ")");
  ASSERT_TRUE(json.has_value()) << json.error().Message();
  // JSON numbers arrive as double, even one written without a fraction.
  ASSERT_NE(json->As<double>(), nullptr);
  EXPECT_EQ(*json->As<double>(), 5.0);

  auto dict = Preprocess("(plist:" + plist + ")");
  ASSERT_TRUE(dict.has_value()) << dict.error().Message();
  auto* m = dict->As<std::map<std::string, Any>>();
  ASSERT_NE(m, nullptr);
  // A property list's integer, unlike the JSON number above, is held as uint64_t here, so asking
  // for another integer type would give null.
  ASSERT_NE(m->at("a").As<uint64_t>(), nullptr);
  EXPECT_EQ(*m->at("a").As<uint64_t>(), 1u);

  const std::string failures[] = {
      "(12:30)",                             // source "12", location "30": no scheme
      "(json:" + trailing + ")",             // text after the document
      "(plist:" + broken + ")",              // not a property list
      "(other:file://" + files.Dir() + "/none)",  // an unknown source still reads
      "(text:file:t.txt)",                   // opaque: no path
  };
  for (const auto& value : failures) EXPECT_FALSE(Preprocess(value).has_value()) << value;
  // A date the property list's reader cannot read is named with its form;
  // a list broken otherwise is not.
  auto far = files.Put("far.plist", "<plist version=\"1.0\"><date>10000-01-01T09:00:00Z</date></plist>");
  // The reader's own error comes first and must quote the refused date; the explanation of the
  // form is added behind it, which is why the ending is what gets compared.
  EXPECT_THAT(Preprocess("(plist:" + far + ")").error().Message(),
              ::testing::AllOf(::testing::HasSubstr("\"10000-01-01T09:00:00Z\""),
                               ::testing::EndsWith(" (a property list's date is written 2024-01-02T15:04:05Z, in UTC, "
                                                   "the year of four digits: 0000 to 9999)")));
  EXPECT_THAT(Preprocess("(plist:" + broken + ")").error().Message(),
              ::testing::Not(::testing::HasSubstr("a property list's date")));
  EXPECT_EQ(Preprocess("(12:30)").error().Message(),
            "Get \"30\": unsupported protocol scheme \"\" (a location is a file:, http: or https: URL)");
  // A relative file URL reads nothing, and says why.
  for (std::string_view location : {"file:t.txt", "file://t.txt"}) {
    EXPECT_EQ(getLink(location, "text").error().Message(),
              base::Sprintf("file URL %q names no file: its path must be absolute (file:///home/me/events.plist)",
                            location));
  }
}

// The tool reads a file parameter for its user, within a user's room: every
// legal schedule decodes, the daemon's own binary export of 10,000 events
// sharing a 3,992-byte note (1.2 MB of file, each event's value holding the
// note again: 40 MB) and Python's plistlib's binary file of 10,000 events.
TEST(Preprocess, SchedulesOfEveryWriterReadWhole) {
  Files files;
  // Events as the daemon exports them: an identifier, a trigger and an
  // action each.
  std::vector<std::map<std::string, Any>> shared;
  for (int i = 0; i < 10000; ++i) {
    std::map<std::string, Any> trigger = {{"type", Any(std::string("once"))},
                                          {"date", Any(base::Unix(1938157200, 0).UTC())}};
    std::map<std::string, Any> action = {{"type", Any(std::string("sleep"))}};
    // The index is padded to twelve digits, so each event has an identifier of its own with the
    // length of its last group unchanged.
    shared.push_back({{"unique ID", Any(base::Sprintf("0190a1b2-c3d4-7e5f-8a9b-%012d", i))},
                      {"name", Any(base::Sprintf("shared %d", i))},
                      {"notes", Any(std::string(3992, 'n'))},
                      {"enabled", Any(true)},
                      {"access rights", Any(std::vector<Any>{})},
                      {"triggers", Any(std::vector<Any>{Any(trigger)})},
                      {"actions", Any(std::vector<Any>{Any(action)})}});
  }
  const std::string exported =
      files.Put("shared.plist", common::plist::Marshal(shared, common::plist::Format::kBinary).value());
  // Python's writer is a second source of binary property lists, independent of the Marshal call
  // above. A missing interpreter or plistlib fails the test at the assertion below and does not
  // skip it.
  auto written = base::exec::Command("/usr/bin/python3",
                                     {"-c",
                                      "import datetime, plistlib, sys\n"
                                      "when = datetime.datetime(2031, 6, 1, 9, 0)\n"
                                      "events = [{'name': 'plistlib %d' % i, 'triggers': [{'type': 'once', 'date': when}], "
                                      "'actions': [{'type': 'sleep'}]} for i in range(10000)]\n"
                                      "sys.stdout.buffer.write(plistlib.dumps(events, fmt=plistlib.FMT_BINARY))\n"})
                     .Output();
  ASSERT_TRUE(written.has_value()) << written.error().Message();
  const std::string plistlib = files.Put("plistlib.plist", *written);
  for (auto [file, events, last] :
       {std::tuple{exported, 10000, "shared 9999"}, std::tuple{plistlib, 10000, "plistlib 9999"}}) {
    SCOPED_TRACE(file);
    auto v = Preprocess("(plist:" + file + ")");
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    const auto* list = v->As<std::vector<Any>>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), static_cast<size_t>(events));
    // The last event is the one looked at: together with the size, its name shows that decoding
    // went through to the end of the list in order.
    const auto* event = list->back().As<std::map<std::string, Any>>();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(Text(event->at("name")), last);
  }
}

TEST(CoerceTo, EveryTypeFromEveryKindOfValue) {
  // Parses the expected dates. Its value() is taken unchecked, so only well-formed RFC 3339 texts
  // belong here.
  auto date = [](std::string_view s) { return base::Parse(base::kRFC3339, s).value(); };
  struct Case {
    std::string type;
    Any in;
    // An empty Any in this place means failure, whereas an empty Any as the input is a value to
    // convert, such as the one that becomes the integer 0.
    Any want;  // no value: the conversion fails
    // Left empty, it leaves the message unchecked: the case then asks only that the conversion
    // fail.
    std::string error = "";
  };
  // Integer texts follow their prefix: "0x1F" is 16 + 15 = 31 and "017" is octal, 8 + 7 = 15.
  // Reals are cut toward zero, so -5.9 gives -5. 1 << 63 is one more than the largest int64_t and
  // is refused. For dates the year is judged after the move to UTC: midnight of 0000-01-01 at
  // +00:01 is 23:59 of the day before, in year -1, while the same midnight at -00:01 is 00:01 in
  // year 0 and passes.
  const Case cases[] = {
      {"integer", std::string("0x1F"), int64_t{31}},
      {"integer", std::string("-1_000"), int64_t{-1000}},
      {"integer", std::string("017"), int64_t{15}},
      {"integer", 5.9, int64_t{5}},
      {"integer", -5.9, int64_t{-5}},
      {"integer", true, int64_t{1}},
      {"integer", uint64_t{7}, int64_t{7}},
      {"integer", Any(), int64_t{0}},
      {"integer", std::string("1.5"), Any(), "unable to cast \"1.5\" of type string to int64"},
      {"integer", uint64_t{1} << 63, Any(), "unable to cast 0x8000000000000000 of type uint64 to int64"},
      {"integer", 1e300, Any(), ""},
      {"boolean", std::string("true"), true},
      {"boolean", std::string("F"), false},
      {"boolean", int64_t{2}, true},
      {"boolean", 0.0, false},
      {"boolean", std::string("yes"), Any(),
       "unable to cast \"yes\" of type string to bool (a boolean is written true or false, or 1, 0, t, f, T, F, "
       "TRUE, FALSE, True or False)"},
      {"real", std::string("1e3"), 1000.0},
      {"real", int64_t{-2}, -2.0},
      {"real", false, 0.0},
      {"real", std::string("x"), Any(), "unable to cast \"x\" of type string to float64"},
      {"string", 5.0, std::string("5")},
      {"string", 0.1, std::string("0.1")},
      {"string", 1e21, std::string("1000000000000000000000")},
      {"string", int64_t{-3}, std::string("-3")},
      {"string", true, std::string("true")},
      {"string", std::vector<Any>{}, Any(), ""},
      {"date", std::string("2024-01-02T03:04:05+01:00"), date("2024-01-02T03:04:05+01:00")},
      {"date", std::string("2024-01-02T03:04:05"), date("2024-01-02T03:04:05Z")},
      {"date", std::string("2024-01-02 03:04:05"), date("2024-01-02T03:04:05Z")},
      {"date", std::string("2024-01-02"), date("2024-01-02T00:00:00Z")},
      // A refused text is named with the forms that are read.
      {"date", std::string("02/01/2024"), Any(),
       "unable to parse date: 02/01/2024 (a date is written 2024-01-02T15:04:05Z or with its zone's offset, "
       "2024-01-02T15:04:05+01:00, or without one in UTC, 2024-01-02T15:04:05, 2024-01-02 15:04:05 or 2024-01-02 "
       "(its midnight), the year of four digits)"},
      {"date", std::string("10000-01-01T00:00:00Z"), Any(),
       "unable to parse date: 10000-01-01T00:00:00Z has a year of 5 digits (only years 0 to 9999 can be stored)"},
      {"date", 5.0, Any(), ""},
      // Only dates the daemon can store: the years 0 to 9999 in UTC.
      {"date", std::string("0000-01-01T00:00:00+00:01"), Any(),
       "unable to parse date: 0000-01-01T00:00:00+00:01 falls in the year -1 in UTC (only years 0 to 9999 can be stored)"},
      {"date", std::string("9999-12-31T23:59:59-00:01"), Any(),
       "unable to parse date: 9999-12-31T23:59:59-00:01 falls in the year 10000 in UTC (only years 0 to 9999 can be "
       "stored)"},
      {"date", std::string("0000-01-01T00:00:00-00:01"), date("0000-01-01T00:00:00-00:01")},
      {"Integer", int64_t{1}, Any(), "unsupported coercion Integer"},
      {"", int64_t{1}, Any(), "unsupported coercion "},
  };
  for (const auto& c : cases) {
    auto got = CoerceTo(c.type, c.in);
    std::string label = base::Sprintf("%s %#v", c.type, c.in);
    if (!c.want.HasValue()) {
      ASSERT_FALSE(got.has_value()) << label;
      if (!c.error.empty()) {
        EXPECT_EQ(got.error().Message(), c.error) << label;
      }
      continue;
    }
    ASSERT_TRUE(got.has_value()) << label << ": " << got.error().Message();
    // The type is compared apart from the printed form, so a right number in a wrong type does not
    // pass.
    EXPECT_EQ(got->GetType(), c.want.GetType()) << label;
    EXPECT_EQ(base::Sprintf("%#v", *got), base::Sprintf("%#v", c.want)) << label;
    if (auto* t = got->As<base::Time>()) {
      EXPECT_TRUE(t->Equal(*c.want.As<base::Time>())) << label;
    }
  }
}

TEST(CoerceForKey, SplitsAtTheFirstColon) {
  // Without a colon in the key the value keeps its type: the double stays a double and is not
  // turned into anything else.
  auto plain = CoerceForKey("n", Any(5.0));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->first, "n");
  EXPECT_NE(plain->second.As<double>(), nullptr);

  auto typed = CoerceForKey("n:integer", Any(5.0));
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->first, "n");
  ASSERT_NE(typed->second.As<int64_t>(), nullptr);
  EXPECT_EQ(*typed->second.As<int64_t>(), 5);

  // All that follows the first colon is the type: "n:a:b" asks for "a:b", "n:" for the empty name,
  // and "n:Integer" fails because names are matched by case. The rfind from position 0 tests that
  // the message starts with the prefix.
  for (std::string_view key : {"n:a:b", "n:", "n:Integer"}) {
    auto r = CoerceForKey(key, Any(std::string("1")));
    ASSERT_FALSE(r.has_value()) << key;
    EXPECT_EQ(r.error().Message().rfind("unsupported coercion ", 0), 0u) << key;
  }
}

TEST(GetLink, FetchesOverHTTPWithItsHeadersAndLimits) {
  Server server;
  FetchUserAgent.Set("kivo.tarnwick.qkctl/1.2.3");
  const FetchLimits saved = Limits.Get();
  // Small bounds keep the test quick: "/big" sends 2048 bytes against a limit of 1024, and
  // "/silent" is given up after 300 ms instead of the default 30 seconds.
  Limits.Set(FetchLimits{.timeout = 300 * base::Millisecond, .maxBytes = 1024});

  auto plain = getLink(server.URL("/moved"), "plist");
  ASSERT_TRUE(plain.has_value()) << plain.error().Message();
  EXPECT_EQ(*plain, "hello");
  auto heads = server.Heads();
  // Two heads, one for "/moved" and one for "/plain" after the redirect. Both must carry the
  // fields, since the headers set for a fetch go along to the redirected request.
  ASSERT_EQ(heads.size(), 2u);
  for (const auto& head : heads) {
    // The line breaks on both sides make the match cover a whole header line, so a longer value
    // would not pass.
    EXPECT_NE(head.find("\r\nAccept: application/xml, application/x-plist\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: kivo.tarnwick.qkctl/1.2.3\r\n"), std::string::npos) << head;
  }

  FetchUserAgent.Set("");
  auto notFound = getLink(server.URL("/404"), "text");
  ASSERT_TRUE(notFound.has_value()) << notFound.error().Message();
  EXPECT_EQ(*notFound, "not found");
  const std::string last = server.Heads().back();
  // The "text" source sends no Accept field at all, not even curl's default one, and an empty
  // agent setting leaves out User-Agent.
  EXPECT_EQ(last.find("Accept:"), std::string::npos) << last;
  EXPECT_EQ(last.find("User-Agent:"), std::string::npos) << last;

  // The fetch itself succeeds, as the lines above show for the same path; what fails is decoding
  // "not found" as JSON.
  EXPECT_FALSE(Preprocess("(json:" + server.URL("/404") + ")").has_value());
  EXPECT_FALSE(getLink(server.URL("/big"), "text").has_value());
  EXPECT_FALSE(getLink(server.URL("/silent"), "text").has_value());
  // The scheme is refused before any transfer is set up, so nothing needs to listen for FTP.
  auto ftp = getLink("ftp://127.0.0.1/x", "text");
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(ftp.error().Message(),
            "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\" (a location is a file:, http: or https: URL)");
  Limits.Set(saved);
}

}  // namespace
}  // namespace cmd::tool::parameter
