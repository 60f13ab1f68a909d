#include "app/scripting/connection.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/scripting/application_delegate.h"
#include "app/scripting/scripting_testing.h"
#include "local/extensions.h"
#include "local/local_testing.h"

namespace app::scripting {
namespace {

using base::reflect::Any;

// A connection that answers from a list of replies and keeps what it was
// asked: requests and observer posts.
class RecordingConnection : public KIVOQKScriptConnection {
 public:
  KIVOQKScriptResponse send(const KIVOQKScriptRequest& request, base::Error*) override {
    sent.push_back(request.description());
    if (replies.empty()) return {false, -400, {}};
    KIVOQKScriptResponse reply = replies.front();
    replies.pop_front();
    return reply;
  }
  void postObservation(const std::string& route, const std::string& variable) override {
    posted.push_back(route + " " + variable);
  }
  void Reply(Any value) { replies.push_back({true, 0, std::move(value)}); }

  std::vector<std::string> sent, posted;
  std::deque<KIVOQKScriptResponse> replies;
};

// The object that hands out the connection, where the connection object
// would be.
class Holder : public ScriptingObject, public KIVOQKScriptConnectionProtocol {
 public:
  explicit Holder(std::shared_ptr<RecordingConnection> c)
      : ScriptingObject(RuntimeClasses::builtIn("ScriptTestHolder", nullptr, nullptr)), c_(std::move(c)) {}
  std::shared_ptr<KIVOQKScriptConnection> connection() override { return c_; }

 private:
  std::shared_ptr<RecordingConnection> c_;
};

class ScriptObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    delegate.applicationWillFinishLaunching();
    holder->setObjectSpecifier(ObjectSpecifier::property(nullptr, "test"));
  }
  std::shared_ptr<KIVOQKScriptObject> Store(const std::string& key) {
    return KIVOQKScriptObject::create(RuntimeClasses::classFromString("KIVOQKScriptDynamicStore"),
                                      ObjectSpecifier::property(holder->objectSpecifier(), key));
  }
  Value Perform(KIVOQKScriptObject& receiver, ScriptCommand& command) {
    command.receiverClassName = "store";
    ScriptCommand::Scope scope(command);
    return receiver.handleCommand(command);
  }

  testing::Resources resources{testing::StoreDefinition()};
  KIVOQKScriptApplicationDelegate delegate;
  std::shared_ptr<RecordingConnection> connection = KIVOQKScriptConnection::create<RecordingConnection>();
  std::shared_ptr<Holder> holder = std::make_shared<Holder>(connection);
};

TEST(ScriptConnection, FlattensRepliesOfOneField) {
  struct Case {
    Any reply;
    std::string flattened;
  };
  std::vector<Case> cases = {
      {Any(local::Dictionary{{"enabled", true}}), "true"},
      {Any(local::Dictionary{{"a", int64_t{1}}, {"b", int64_t{2}}}), R"({"a":1,"b":2})"},
      {Any(local::Dictionary{}), "{}"},
      {Any(local::Array{int64_t{1}}), "[1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(local::Describe(KIVOQKScriptConnection::flatten(c.reply)), c.flattened);
  EXPECT_EQ(KIVOQKScriptConnection::routePath("scheduler.setenabled"), "api/scheduler/setenabled");
  EXPECT_EQ(KIVOQKScriptConnection::flatKeyFor("scheduler.enabled"), "scheduler_enabled");
}

TEST_F(ScriptObjects, ReadsOnceAndFollowsTheVariable) {
  auto store = Store("store");
  connection->Reply(true);
  EXPECT_EQ(*store->valueForKey("enabled").as<bool>(), true);
  EXPECT_EQ(*store->valueForKey("enabled").as<bool>(), true);
  EXPECT_EQ(connection->sent, (std::vector<std::string>{"request:store.enabled({})"}));
  EXPECT_EQ(connection->posted, (std::vector<std::string>{"api/observer/add store.enabled"}));
  // The counted set holds the flattened name: the dotted one is never
  // found, so each reader registers; only the first subscribes.
  EXPECT_FALSE(connection->isObserving("store.enabled"));
  EXPECT_TRUE(connection->isObserving("store_enabled"));

  auto other = Store("other");
  connection->Reply(true);
  EXPECT_EQ(*other->valueForKey("enabled").as<bool>(), true);
  EXPECT_EQ(connection->posted.size(), 1u);

  // A change of the variable reaches both without a request.
  connection->setValueForKeyPath(false, "store.enabled");
  EXPECT_EQ(*store->valueForKey("enabled").as<bool>(), false);
  EXPECT_EQ(*other->valueForKey("enabled").as<bool>(), false);
  EXPECT_EQ(connection->sent.size(), 2u);
  EXPECT_EQ(local::Describe(*connection->valueForKeyPath("store.enabled")), "false");

  // No value: the next read asks again.
  connection->setValueForKeyPath(Any(), "store.enabled");
  connection->Reply(true);
  EXPECT_EQ(*store->valueForKey("enabled").as<bool>(), true);
  EXPECT_EQ(connection->sent.size(), 3u);

  // Removed at the daemon only once the last observer is gone.
  other.reset();
  EXPECT_EQ(connection->posted.size(), 1u);
  store.reset();
  ASSERT_EQ(connection->posted.size(), 2u);
  EXPECT_EQ(connection->posted.back(), "api/observer/remove store.enabled");
  EXPECT_TRUE(connection->observing().empty());
}

TEST_F(ScriptObjects, WritesThroughTheSetRouteOnly) {
  auto store = Store("store");
  connection->Reply(true);
  ASSERT_TRUE(store->valueForKey("enabled").as<bool>());

  ScriptCommand set;
  {
    ScriptCommand::Scope scope(set);
    connection->Reply(local::Dictionary{});
    store->setValueForKey(false, "enabled");
    EXPECT_EQ(set.scriptErrorNumber, 0);
    EXPECT_EQ(connection->sent.back(), R"(request:store.setenabled({"enabled":false}))");
    EXPECT_FALSE(store->properties().contains("enabled")) << "the stored value is dropped";

    // Read-only: nothing sent.
    size_t before = connection->sent.size();
    store->setValueForKey(int64_t{3}, "count");
    EXPECT_EQ(set.scriptErrorNumber, 9);
    EXPECT_EQ(set.scriptErrorString, "Property is read only.");
    EXPECT_EQ(connection->sent.size(), before);
  }
  connection->Reply(false);
  EXPECT_EQ(*store->valueForKey("enabled").as<bool>(), false);
  EXPECT_EQ(connection->sent.back(), "request:store.enabled({})");
}

TEST_F(ScriptObjects, FailuresBecomeTheCommandsError) {
  auto store = Store("store");
  ScriptCommand get;
  {
    ScriptCommand::Scope scope(get);
    EXPECT_TRUE(store->valueForKey("count").isNil());  // no reply queued: the request fails
  }
  EXPECT_EQ(get.scriptErrorNumber, -400);
  EXPECT_EQ(get.scriptErrorString, "Unable to get the value. The request failed.");

  struct Case {
    std::optional<KIVOQKScriptResponse> response;
    base::Error error;
    int64_t number;
    std::string text;
  };
  std::vector<Case> cases = {
      {KIVOQKScriptResponse{false, -502, {}}, {}, -502, "Doing. Variable exists but can not be read."},
      {KIVOQKScriptResponse{false, -7, {}}, {}, -7, "Doing. The request failed for an unknown reason."},
      {std::nullopt, {}, 8, "Connection did not reply."},
      {std::nullopt, local::MakeError(local::NSURLErrorDomain, -1001, {}, local::Error::Described("Late.")), -1001,
       "Late."},
      {KIVOQKScriptResponse{false, -400, {}}, local::MakeError(local::NSURLErrorDomain, -1001), -400,
       "Doing. The request failed."},
      {KIVOQKScriptResponse{true, 0, {}}, {}, 0, ""},
  };
  for (const Case& c : cases) {
    ScriptCommand command;
    KIVOQKScriptObject::reportError(&command, c.response ? &*c.response : nullptr, c.error, "Doing.");
    EXPECT_EQ(command.scriptErrorNumber, c.number);
    EXPECT_EQ(command.scriptErrorString, c.text);
  }
}

TEST_F(ScriptObjects, CommandsSendTheirArgumentsAndFileTheirResult) {
  auto store = Store("store");
  const uint32_t beta = *osTypeFromString("Kbet");
  ScriptCommand find;
  find.commandName = "find";
  find.evaluatedArguments = {{"name", std::string("x")},
                             {"at", *local::dateFromRFC3339("2024-02-03T04:05:06Z")},
                             {"kind", int64_t{beta}}};
  connection->Reply(local::Dictionary{{"uniqueID", std::string("e1")}});
  Value result = Perform(*store, find);
  EXPECT_EQ(find.scriptErrorNumber, 0) << find.scriptErrorString;
  ASSERT_EQ(connection->sent.size(), 1u);
  EXPECT_EQ(connection->sent[0], R"(request:store.find({"date":"2024-02-03T04:05:06Z","kind":"beta","name":"x"}))");
  ASSERT_TRUE(result.object());
  EXPECT_EQ(result.object()->objectSpecifier()->path(), "/kivo/tarnwick/standard/workshop/KIVOQKScriptDynamicEvent/0");

  // Left out: not sent.
  ScriptCommand partial;
  partial.commandName = "find";
  Perform(*store, partial);
  EXPECT_EQ(connection->sent.back(), "request:store.find({})");
  EXPECT_EQ(partial.scriptErrorNumber, -400);
  EXPECT_EQ(partial.scriptErrorString, "Unable to perform 'store.find'. The request failed.");
  // Converting to nothing: refused, nothing sent (the request would take
  // its default in its place).
  ScriptCommand unreadable;
  unreadable.commandName = "find";
  unreadable.evaluatedArguments = {{"kind", int64_t{7}}};
  Perform(*store, unreadable);
  EXPECT_EQ(connection->sent.size(), 2u);
  EXPECT_EQ(unreadable.scriptErrorNumber, kCoercionScriptError);
  EXPECT_EQ(unreadable.scriptErrorString, "Can't make 7 into the type kind that the parameter 'kind' takes.");

  // Found twice: nothing sent.
  ScriptCommand look;
  look.commandName = "look";
  EXPECT_TRUE(Perform(*store, look).isNil());
  EXPECT_EQ(look.scriptErrorNumber, 8);
  EXPECT_EQ(look.scriptErrorString, "No uniquely matched command 'look' in SDEF.");
  EXPECT_EQ(connection->sent.size(), 2u);

  // The entry the launch made calls the same handler.
  ScriptCommand viaEntry;
  viaEntry.commandName = "find";
  viaEntry.receiverClassName = "store";
  connection->Reply(local::Dictionary{{"uniqueID", std::string("e2")}});
  Value filed = (*store->classRef()->method("find:"))(*store, viaEntry);
  EXPECT_EQ(filed.object()->objectSpecifier()->path(), "/kivo/tarnwick/standard/workshop/KIVOQKScriptDynamicEvent/1");
}

}  // namespace
}  // namespace app::scripting
