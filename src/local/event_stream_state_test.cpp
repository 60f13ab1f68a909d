#include "local/event_stream_state.h"

#include <gtest/gtest.h>

#include "local/local_testing.h"

namespace local {
namespace {

KIVOQKLEvent Event(std::optional<std::string> name, std::optional<std::string> data, std::optional<std::string> id) {
  return KIVOQKLEvent{std::move(name), std::move(data), std::move(id)};
}

TEST(EventStream, ReadsEventsWhereverTheChunksSplit) {
  const std::string bytes = "event: classic.mainwindow\ndata:\nid: abc\n\n";
  for (size_t split = 0; split <= bytes.size(); ++split) {
    KIVOQKLEventStreamState stream;
    auto first = stream.read(bytes.substr(0, split));
    auto second = stream.read(bytes.substr(split));
    if (split == bytes.size()) {
      first.swap(second);
    }
    EXPECT_TRUE(first.empty()) << split;
    EXPECT_EQ(second, std::vector{Event("classic.mainwindow", "", "abc")}) << split;
    EXPECT_EQ(stream.lastEventID(), "abc") << split;
  }
}

// An event of many data lines gathers them in place (rebuilding its data
// at every line was quadratic: 2.4 MB took seconds); a line or an event
// beyond its bound stops the reading until the stream starts again.
TEST(EventStream, LongEventsAndTheirBounds) {
  KIVOQKLEventStreamState stream;
  std::string bytes = "event: big\n", want;
  for (int i = 0; i < 50000; ++i) {
    bytes += "data: line " + std::to_string(i) + "\n";
    want += (i ? "\n" : "") + ("line " + std::to_string(i));
  }
  bytes += "\n";
  EXPECT_EQ(stream.read(bytes), std::vector{Event("big", want, std::nullopt)});
  EXPECT_FALSE(stream.failure());

  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::string failure;
  } cases[] = {
      {"a line in one chunk", {"data: 0123456789012345\n"}, "event stream: a line longer than 16 bytes"},
      {"a line over chunks without its end", {"data: 01234", "5678901234"}, "event stream: a line longer than 16 bytes"},
      {"an event's data", {"data: 0123456789\ndata: 0123456789\ndata: 0123456789\n"},
       "event stream: an event of more than 24 bytes"},
  };
  EventStreamMaximumLine.Set(16);
  EventStreamMaximumEvent.Set(24);
  for (const Case& c : cases) {
    KIVOQKLEventStreamState bounded;
    // What came before the fault is still delivered.
    std::vector<KIVOQKLEvent> got = bounded.read("event: e\nid: 1\ndata: a\n\n");
    for (const std::string& chunk : c.chunks) {
      auto more = bounded.read(chunk);
      got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, std::vector{Event("e", "a", "1")}) << c.name;
    EXPECT_EQ(bounded.failure().Message(), c.failure) << c.name;
    EXPECT_TRUE(bounded.read("event: e\ndata: b\n\n").empty()) << c.name;
    bounded.cancel();
    EXPECT_FALSE(bounded.failure()) << c.name;
    EXPECT_EQ(bounded.read("event: e\ndata: b\n\n"), std::vector{Event("e", "b", std::nullopt)}) << c.name;
    EXPECT_EQ(bounded.lastEventID(), "1") << c.name;
  }
  EventStreamMaximumLine.Set(size_t{1} << 20);
  EventStreamMaximumEvent.Set(size_t{4} << 20);
}

TEST(EventStream, LinesAndBlocks) {
  struct Case {
    std::string name, bytes;
    std::vector<KIVOQKLEvent> want;
    std::vector<std::string> logged;
    std::optional<std::string> lastEventID;
  };
  const std::vector<Case> cases = {
      {"two data lines", "event: x\ndata: a\ndata:\tb \n\n", {Event("x", "a\nb", std::nullopt)}, {}, std::nullopt},
      {"a nameless block merges into the next", "data: a\nid: 1\n\nevent: x\n\n", {Event("x", "a", "1")}, {}, "1"},
      {"retry and comments are ignored", "retry: 10\n: hello\nevent: x\n\n", {Event("x", std::nullopt, std::nullopt)},
       {}, std::nullopt},
      {"a line without a colon drops the block", "id: 1\nevent: x\nbroken\n\nevent: y\n\n",
       {Event("y", std::nullopt, std::nullopt)}, {"ignoring malformed event-source line: broken"}, std::nullopt},
      {"carriage returns stay", "event: x\r\n\r\n\n", {}, {"ignoring malformed event-source line: \r"}, std::nullopt},
      {"a carriage return in the name", "event: x\r\n\n", {Event("x\r", std::nullopt, std::nullopt)}, {},
       std::nullopt},
      {"only the last identifier counts", "event: a\nid: 1\n\nevent: b\n\nevent: c\nid: 3\n\n",
       {Event("a", std::nullopt, "1"), Event("b", std::nullopt, std::nullopt), Event("c", std::nullopt, "3")}, {}, "3"},
      {"unicode spaces are trimmed", "event:\u00a0x\u3000\n\n", {Event("x", std::nullopt, std::nullopt)}, {},
       std::nullopt},
      {"invalid UTF-8", "event: \xff\n\n", {Event("\uFFFD", std::nullopt, std::nullopt)}, {}, std::nullopt},
      {"an HTML answer", "<html>\n<body>Not Found</body>\n</html>\n", {},
       {"ignoring malformed event-source line: <html>",
        "ignoring malformed event-source line: <body>Not Found</body>",
        "ignoring malformed event-source line: </html>"},
       std::nullopt},
  };
  testing::LogLines log;
  for (const Case& c : cases) {
    KIVOQKLEventStreamState stream;
    EXPECT_EQ(stream.read(c.bytes), c.want) << c.name;
    EXPECT_EQ(log.Take(), c.logged) << c.name;
    EXPECT_EQ(stream.lastEventID(), c.lastEventID) << c.name;
  }
  EXPECT_EQ(Event("x", std::nullopt, "1").description(), "event:x,data:(null),id:1");
}

}  // namespace
}  // namespace local
