#include "authentication/exchange_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "authentication/authenticator.h"
#include "authentication/pam_testing.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"

namespace authentication {
namespace {

using ::testing::HasSubstr;

// The stand-in's alice and bob, and a user database that knows alice as 501.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetUserDatabase(platform::UserTable({{"501", "20", "alice", "Alice", "/Users/alice"}}));
  }
  void TearDown() override {
    platform::SetUserDatabase({});
    SetPAMLimit(60 * base::Second);
    SetExchangeIdleLimit(5 * base::Minute);
  }

  // Answers every batch as a client would (user name to echoed prompts,
  // password to the others) until the final message; gives that message.
  platform::PAM Run(exchange& x, const std::string& user, const std::string& password) {
    std::vector<std::string> replies;
    for (int turn = 0; turn < 10; turn++) {
      auto batch = x.Converse(base::Background(), replies);
      EXPECT_TRUE(batch.has_value()) << batch.error().Message();
      if (!batch) return {};
      replies.clear();
      for (const platform::PAM& m : *batch) {
        if (m.Style == kExchangeSuccess || m.Style == kExchangeDenied) {
          EXPECT_EQ(batch->size(), 1u);
          return m;
        }
        replies.push_back(m.Style == "PROMPT/ON" ? user : m.Style == "PROMPT/OFF" ? password : "");
      }
    }
    ADD_FAILURE() << "no end";
    return {};
  }

  testing::PAMMachine machine_;
  std::shared_ptr<platform::testing::LogCapture> log_ = std::make_shared<platform::testing::LogCapture>();
  base::Logger logger_{log_};
};

TEST_F(ExchangeTest, ConversationsEndInOneFinalMessage) {
  struct Case {
    std::string user, password;
    std::string style, message;
  } cases[] = {
      {"alice", "correct horse", "exchange.success", "501"},  // the id, not the name
      {"alice", "battery staple", "exchange.denied", "exit status 1"},
      {"bob", "correct horse", "exchange.denied", R"("bob" is not in "admin" group)"},
  };
  for (const Case& c : cases) {
    auto x = newExchange(base::Background(), logger_);
    platform::PAM final = Run(*x, c.user, c.password);
    EXPECT_EQ(final.Style, c.style) << c.user << " " << c.password;
    EXPECT_THAT(final.Message, HasSubstr(c.message)) << c.user << " " << c.password;
    // The conversation is over once its last batch is taken.
    EXPECT_TRUE(platform::testing::Eventually([&] { return x->Ended(); }));
  }
  EXPECT_EQ(log_->With("PAM authenticated").size(), 1u);
  // No reply is ever logged.
  for (const auto& line : log_->Lines())
    for (const auto& [key, value] : line.attrs) EXPECT_THAT(value, ::testing::Not(HasSubstr("horse"))) << key;
}

TEST_F(ExchangeTest, AUserTheDatabaseLacksIsDenied) {
  platform::SetUserDatabase(platform::UserTable({}));
  auto x = newExchange(base::Background(), logger_);
  platform::PAM final = Run(*x, "alice", "correct horse");
  EXPECT_EQ(final.Style, "exchange.denied");
  EXPECT_EQ(final.Message, "user: unknown user alice");
}

TEST_F(ExchangeTest, CancelledExchangeEndsWithoutABatch) {
  auto x = newExchange(base::Background(), logger_);
  auto first = x->Converse(base::Background(), {});
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  ASSERT_FALSE(first->empty());
  x->Cancel();
  EXPECT_TRUE(x->Ended());
  // No batch comes: the request's wait ends with the conversation, at once.
  auto next = x->Converse(base::Background(), {"alice"});
  EXPECT_FALSE(next.has_value());
  EXPECT_TRUE(log_->Await("authenticate with pam context"));
  x.reset();  // joins the thread
  EXPECT_TRUE(log_->With("PAM authenticated").empty());
}

TEST_F(ExchangeTest, AnAbandonedExchangeEndsAfterTheIdleLimit) {
  SetExchangeIdleLimit(200 * base::Millisecond);
  auto x = newExchange(base::Background(), logger_);
  ASSERT_TRUE(x->Converse(base::Background(), {}).has_value());
  // The client never answers.
  EXPECT_TRUE(platform::testing::Eventually([&] { return x->Ended(); }));
  EXPECT_EQ(log_->With("authentication cancelled").size(), 1u);
  EXPECT_FALSE(x->Converse(base::Background(), {"alice"}).has_value());
}

TEST_F(ExchangeTest, AStalledConversationFreesTheRequestAtTheWaitLimit) {
  ASSERT_FALSE(machine_.Tool({"reply", "pam", "0", "", "", "--hang"}));
  SetPAMLimit(300 * base::Millisecond);
  auto x = newExchange(base::Background(), logger_);
  auto batch = x->Converse(base::Background(), {});
  ASSERT_FALSE(batch.has_value());
  EXPECT_TRUE(base::Is(batch.error(), base::DeadlineExceeded)) << batch.error().Message();
  EXPECT_FALSE(x->Ended());
  x.reset();  // cancels the conversation and joins its thread
}

}  // namespace
}  // namespace authentication
