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
