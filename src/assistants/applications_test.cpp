#include "assistants/applications.h"

#include <gtest/gtest.h>

#include "platform/platform_testing.h"

namespace assistants {
namespace {

using platform::testing::Eventually;

// A stream body fed by the test; reads end with the exchange's context.
class FedBody final : public network::http::ResponseBody {
 public:
  FedBody(base::Context ctx, base::Chan<std::string> feed) : ctx_(std::move(ctx)), feed_(std::move(feed)) {}
  base::io::IOResult Read(std::span<char> p) override {
    if (pending_.empty()) {
      auto next = feed_.Receive(ctx_);
      if (!next) return {0, base::Is(next.error(), base::ErrClosed) ? base::io::ErrEOF : next.error()};
      pending_ = *next;
    }
    size_t n = std::min(p.size(), pending_.size());
    std::memcpy(p.data(), pending_.data(), n);
    pending_.erase(0, n);
    return {n, base::Error()};
  }
  base::Error Close() override { return {}; }

 private:
  base::Context ctx_;
  base::Chan<std::string> feed_;
  std::string pending_;
};

// The assistant service as the merger sees it: registered profiles, each
// answering its stream request with a status and a fed body.
class FakeDo final : public Do {
 public:
  struct Assistant {
    ProfileRef profile;
    int status = 200;
    base::Chan<std::string> feed;
  };
  ProfileRef Add(std::string address, bool graphical, int status = 200) {
    auto c = std::make_shared<authentication::localpeer::Credentials>();
    c->Uid = "501";
    c->Pid = static_cast<int64_t>(assistants_.size() + 1);
    auto p = std::make_shared<Profile>(std::move(address), "token", c, graphical);
    std::lock_guard lock(mu_);
    assistants_.push_back({p, status, base::Chan<std::string>()});
    return p;
  }
  base::Chan<std::string> Feed(const ProfileRef& p) {
    std::lock_guard lock(mu_);
    for (auto& a : assistants_) {
      if (a.profile == p) return a.feed;
    }
    return base::Chan<std::string>();
  }
  // The addresses asked at each exchange.
  std::vector<std::vector<std::string>> Asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

  base::Error do_(const base::Context& ctx, const profileMatchingFunc& match, std::string_view path,
                  const ResponseFunc& handler) override {
    EXPECT_EQ(path, "/applications/stream");
    std::vector<Assistant> all;
    {
      std::lock_guard lock(mu_);
      all = assistants_;
    }
    std::vector<std::string> asked;
    for (auto& a : all) {
      if (!*match(a.profile)) continue;
      asked.push_back(a.profile->Address());
      network::http::Response resp;
      resp.status_code = a.status;
      resp.body = std::make_shared<FedBody>(ctx, a.feed);
      handler(a.profile, resp);
    }
    std::lock_guard lock(mu_);
    asked_.push_back(asked);
    return {};
  }

 private:
  std::mutex mu_;
  std::vector<Assistant> assistants_;
  std::vector<std::vector<std::string>> asked_;
};

class Merger : public ::testing::Test {
 protected:
  void OnLoop(std::function<void()> f) { b_.OnLoop(std::move(f)); }
  base::Error Notify(std::string_view name) {
    base::Error err;
    OnLoop([&] { err = merger_.BroadcasterDidNotify(base::Background(), *b_.controller(), &do_, name, {}); });
    return err;
  }

  platform::testing::LoopedBroadcasts b_;
  platform::testing::LogCapture log_;
  FakeDo do_;
  Applications merger_{b_.controller(), base::Logger(std::shared_ptr<base::Handler>(&log_, [](base::Handler*) {})),
                       &do_, &do_};
};

TEST_F(Merger, StreamsLastFromTheFirstStartToTheLastStop) {
  auto a = do_.Add("/s/a", true);
  do_.Add("/s/c", false);
  base::Error first, second, third;
  OnLoop([&] {
    EXPECT_FALSE(merger_.Start());
    EXPECT_FALSE(merger_.Start());
    first = merger_.Stop();
  });
  EXPECT_FALSE(first);
  EXPECT_EQ(do_.Asked(), (std::vector<std::vector<std::string>>{{"/s/a"}}));
  EXPECT_TRUE(log_.With("stopping").empty());
  ASSERT_TRUE(log_.Await("stream opened"));

  // While running, only the newcomer is asked; a non-200 answer is asked again.
  auto d = do_.Add("/s/d", true);
  do_.Add("/s/e", true, 404);
  EXPECT_FALSE(Notify("assistants.didconnect"));
  EXPECT_FALSE(Notify("assistants.diddisconnect"));
  EXPECT_EQ(do_.Asked(), (std::vector<std::vector<std::string>>{{"/s/a"}, {"/s/d", "/s/e"}, {"/s/e"}}));
  EXPECT_EQ(log_.With("unexpected response").size(), 2u);
  EXPECT_TRUE(base::Is(Notify("assistants.didappear"), broadcast::ErrUnexpectedNotification));

  OnLoop([&] {
    second = merger_.Stop();
    third = merger_.Stop();
  });
  EXPECT_FALSE(second);
  ASSERT_TRUE(third);
  EXPECT_EQ(third.Message(), "unbalanced");
  EXPECT_EQ(log_.With("stream closed").size(), 2u);
  EXPECT_EQ(log_.With("end of stream notifications; context done").size(), 1u);
  (void)a;
  (void)d;
}

TEST_F(Merger, ChangesArePostedOnceEachAndEmptyOnesDropped) {
  auto a = do_.Add("/s/a", true);
  b_.Observe(&merger_);
  OnLoop([&] { EXPECT_FALSE(merger_.Start()); });
  auto feed = do_.Feed(a);
  ASSERT_FALSE(feed.Send("{}\n{\"new\":[],\"old\":[]}\n"));
  ASSERT_FALSE(feed.Send(R"({"new":[{"pid":7,"id":"x.app","local":"X","path":"/X.app","policy":"regular"}]})"));
  ASSERT_TRUE(b_.Await(1));
  auto got = b_.Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "assistants.applications.didchange");
  std::vector<std::string> walked;
  EXPECT_FALSE(WalkApplications(&got[0].info, [&](specification::ApplicationChange c,
                                                  const std::shared_ptr<internal::Application>& app) {
    walked.push_back(std::to_string(c.code) + ":" + app->ID);
    return base::Error();
  }));
  EXPECT_EQ(walked, std::vector<std::string>{"1:x.app"});
  EXPECT_TRUE(got[0].info.Get<std::vector<std::shared_ptr<internal::Application>>>("applications.didchange.old")->empty());
  EXPECT_EQ((*got[0].info.Get<ProfileRef>("applications.didchange.profile"))->Address(), "/s/a");
  OnLoop([&] { EXPECT_FALSE(merger_.Stop()); });
  OnLoop([&] { b_.controller()->RemoveObservationsBy(&b_); });
}

// "{"new":[{},{},…]}": the message and n applications, each an object.
std::string EmptyApplications(int64_t n) {
  std::string text = "{\"new\":[";
  for (int64_t i = 0; i < n; ++i) text += i ? ",{}" : "{}";
  return text + "]}\n";
}

// Any local process may register as an assistant: a message of more
// applications than a session runs, or longer than a session's report,
// ends its stream unread; the largest real message is posted.
TEST_F(Merger, AStreamsMessagesAreBoundedByWhatASessionReports) {
  auto many = do_.Add("/s/many", true);
  auto full = do_.Add("/s/full", true);
  auto longest = do_.Add("/s/long", true);
  b_.Observe(&merger_);
  OnLoop([&] { EXPECT_FALSE(merger_.Start()); });
  ASSERT_TRUE(log_.Await("stream opened", 3));
  ASSERT_FALSE(do_.Feed(many).Send(EmptyApplications(internal::kMaxApplications)));
  ASSERT_FALSE(do_.Feed(longest).Send("{\"new\":[{\"id\":\"" + std::string(internal::kMaxApplicationsText, 'x')));
  ASSERT_TRUE(log_.Await("stream closed", 2));
  ASSERT_FALSE(do_.Feed(full).Send(EmptyApplications(internal::kMaxApplications - 1)));
  ASSERT_TRUE(b_.Await(1));

  std::map<std::string, int> refused;
  for (const auto& line : log_.With("application changes decode")) refused[line.attrs.at("error")]++;
  EXPECT_EQ(refused, (std::map<std::string, int>{{"json: document too large: more records than the decode may fill", 1},
                                                 {"json: value too long", 1}}));
  auto got = b_.Got();
  ASSERT_EQ(got.size(), 1u);
  const auto* posted = got[0].info.Get<std::vector<std::shared_ptr<internal::Application>>>("applications.didchange.new");
  ASSERT_TRUE(posted != nullptr);
  EXPECT_EQ(posted->size(), static_cast<size_t>(internal::kMaxApplications - 1));
  EXPECT_EQ((*got[0].info.Get<ProfileRef>("applications.didchange.profile"))->Address(), "/s/full");
  OnLoop([&] { EXPECT_FALSE(merger_.Stop()); });
  OnLoop([&] { b_.controller()->RemoveObservationsBy(&b_); });
}

TEST(WalkApplications, TerminatedBeforeLaunchedAndWrongKindsFail) {
  auto app = [](std::string id) {
    auto a = std::make_shared<internal::Application>();
    a->ID = std::move(id);
    return a;
  };
  using List = std::vector<std::shared_ptr<internal::Application>>;
  broadcast::Info info{{"applications.didchange.new", List{app("n1"), app("n2")}},
                       {"applications.didchange.old", List{app("o1")}}};
  std::vector<std::string> walked;
  auto record = [&](specification::ApplicationChange c, const std::shared_ptr<internal::Application>& a) {
    walked.push_back(std::to_string(c.code) + ":" + a->ID);
    return base::Error();
  };
  EXPECT_FALSE(WalkApplications(&info, record));
  EXPECT_EQ(walked, (std::vector<std::string>{"2:o1", "1:n1", "1:n2"}));

  walked.clear();
  broadcast::Info bad{{"applications.didchange.new", std::string("x")},
                      {"applications.didchange.old", List{app("o1")}}};
  base::Error err = WalkApplications(&bad, record);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unexpected Applications info type");
  EXPECT_EQ(walked, std::vector<std::string>{"2:o1"});
  EXPECT_FALSE(WalkApplications(nullptr, record));
}

}  // namespace
}  // namespace assistants
