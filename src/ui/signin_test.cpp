// Signing in through the browser interface, and its about and warning
// panels: curl against the front, each client session in a cookie jar of
// its own, the stand-in's PAM behind the authenticator.
#include <unistd.h>

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <mutex>

#include "authentication/localpeer/localpeer.h"
#include "authentication/session.h"
#include "common/specification/runtime/core/errors.h"
#include "network/connection/connection.h"
#include "base/json/json.h"
#include "ui/specification/inmemory/records.h"
#include "ui/ui_testing.h"

namespace ui {
namespace {

namespace uimodel = ::ui::specification::inmemory;
namespace frame = ::common::specification::runtime::frame;
using testing::Call;
using testing::Reply;

constexpr char kRequired[] = "Authentication is required to make changes.";

class SignIn : public testing::Browser {
 protected:
  void SetUp() override {
    testing::Browser::SetUp();
    base::SetLogOutput([this](std::string_view line) {
      std::lock_guard lock(standardMu);
      standard += line;
      return base::Error();
    });
  }
  void TearDown() override {
    base::SetLogOutput(base::StderrWriter());
    testing::Browser::TearDown();
  }

  // A request of the client session kept in the jar (no certificate).
  Call Session(const std::string& jar, std::string unixSocket = "") {
    Call call;
    call.cookies = h.Folder() + "/" + jar;
    call.unixSocket = std::move(unixSocket);
    return call;
  }
  // A POST of the fields in that session.
  Reply As(const std::string& jar, const std::string& path, std::vector<std::string> form = {},
           std::string unixSocket = "") {
    Call call = Session(jar, std::move(unixSocket));
    call.method = "POST";
    call.form = std::move(form);
    return Curl(path, std::move(call));
  }
  uimodel::AuthenticationState View(const std::string& jar, std::string unixSocket = "") {
    Reply r = Curl("/authentication", Session(jar, std::move(unixSocket)));
    EXPECT_EQ(r.status, 200) << r.body;
    uimodel::AuthenticationState state;
    base::Error err = base::json::Unmarshal(r.body, state);
    EXPECT_FALSE(err) << err.Message() << "\n" << r.body;
    return state;
  }
  static std::vector<std::string> Texts(const uimodel::AuthenticationState& state) {
    std::vector<std::string> out;
    for (const auto& m : state.PrivateMessages.items) out.push_back(m->PrivateMessage);
    return out;
  }
  // Everything logged, on the daemon's logger and the standard log.
  std::string AllLogged() {
    std::string all;
    for (const auto& line : log->Lines()) {
      all += line.message + "\n";
      for (const auto& [k, v] : line.attrs) all += k + "=" + v + "\n";
    }
    std::lock_guard lock(standardMu);
    return all + standard;
  }
  std::string Standard() {
    std::lock_guard lock(standardMu);
    return standard;
  }

  std::mutex standardMu;
  std::string standard;
};

TEST_F(SignIn, APAMConversationAuthenticatesTheSession) {
  Put(".host", {Event("a", "Alpha")});
  uimodel::AuthenticationState state = View("jar");
  EXPECT_EQ(Texts(state), std::vector<std::string>{kRequired});
  EXPECT_EQ(state.PrivateAction, "classic.authenticate");
  EXPECT_EQ(state.PrivateActionLabel, "Authenticate");
  EXPECT_EQ(state.PrivateCancel, "");

  EXPECT_EQ(As("jar", "/cancel-authenticate").status, 400);

  // The user name is asked for in the open, the password hidden.
  EXPECT_LT(As("jar", "/authenticate").status, 400);
  state = View("jar");
  ASSERT_EQ(state.PrivateMessages.items.size(), 1u);
  EXPECT_FALSE(state.PrivateMessages.items[0]->PrivateMessage.empty());
  EXPECT_TRUE(state.PrivateMessages.items[0]->PrivateIsPrompt);
  EXPECT_TRUE(state.PrivateMessages.items[0]->PrivateShowReply);
  EXPECT_EQ(state.PrivateAction, "classic.authenticate");
  EXPECT_EQ(state.PrivateActionLabel, "Continue");
  EXPECT_EQ(state.PrivateCancel, "classic.cancelauthenticate");
  // Showing a conversation under way does not end it.
  EXPECT_EQ(View("jar").PrivateActionLabel, "Continue");

  EXPECT_LT(As("jar", "/authenticate", {"replies=alice"}).status, 400);
  state = View("jar");
  ASSERT_EQ(state.PrivateMessages.items.size(), 1u);
  EXPECT_TRUE(state.PrivateMessages.items[0]->PrivateIsPrompt);
  EXPECT_FALSE(state.PrivateMessages.items[0]->PrivateShowReply);

  Reply done = As("jar", "/authenticate", {std::string("replies=") + authentication::testing::kPassword});
  EXPECT_EQ(done.status, 302) << done.body;
  EXPECT_TRUE(done.Header("Location").ends_with("/event-store")) << done.head;

  state = View("jar");
  EXPECT_EQ(Texts(state), std::vector<std::string>{"Authenticated"});
  EXPECT_EQ(state.PrivateAction, "classic.deauthenticate");
  EXPECT_EQ(state.PrivateActionLabel, "Deauthenticate");
  // The session may now change the schedule: its rows carry their forms.
  uimodel::Items rows;
  ASSERT_FALSE(base::json::Unmarshal(Curl("/event-store", Session("jar")).body, rows));
  ASSERT_EQ(rows.PrivateItems_.items.size(), 1u);
  EXPECT_TRUE(rows.PrivateItems_.items[0]->PrivateToggleEnabled);
  // Another session is not signed in.
  EXPECT_EQ(Texts(View("other")), std::vector<std::string>{kRequired});

  EXPECT_EQ(As("jar", "/authenticate").status, 400);

  EXPECT_LT(As("jar", "/deauthenticate").status, 400);
  EXPECT_EQ(Texts(View("jar")), std::vector<std::string>{kRequired});

  // The password went to PAM and nowhere else.
  EXPECT_EQ(AllLogged().find(authentication::testing::kPassword), std::string::npos);
}

TEST_F(SignIn, EndedConversationsAreShownOnceAndStartOver) {
  // A wrong password: denied, shown once with "Authenticate".
  EXPECT_LT(As("jar", "/authenticate").status, 400);
  EXPECT_LT(As("jar", "/authenticate", {"replies=alice"}).status, 400);
  EXPECT_LT(As("jar", "/authenticate", {"replies=wrong horse"}).status, 400);
  uimodel::AuthenticationState state = View("jar");
  EXPECT_EQ(Texts(state), std::vector<std::string>{"Authentication denied"});
  EXPECT_EQ(state.PrivateAction, "classic.authenticate");
  EXPECT_EQ(state.PrivateActionLabel, "Authenticate");
  EXPECT_FALSE(state.PrivateMessages.items[0]->PrivateIsPrompt);
  EXPECT_EQ(Texts(View("jar")), std::vector<std::string>{kRequired});
  EXPECT_NE(Standard().find("DENIED"), std::string::npos) << Standard();

  // Posting without replies while a prompt waits abandons the exchange.
  EXPECT_LT(As("jar", "/authenticate").status, 400);
  EXPECT_TRUE(View("jar").PrivateMessages.items.at(0)->PrivateIsPrompt);
  EXPECT_LT(As("jar", "/authenticate").status, 400);
  state = View("jar");
  EXPECT_EQ(Texts(state), std::vector<std::string>{"Authentication denied"});
  EXPECT_EQ(state.PrivateActionLabel, "Authenticate");

  // A cancelled conversation leaves nothing to show, and the next one
  // starts with the user name again.
  EXPECT_LT(As("jar", "/authenticate").status, 400);
  EXPECT_LT(As("jar", "/cancel-authenticate").status, 400);
  EXPECT_EQ(Texts(View("jar")), std::vector<std::string>{kRequired});
  EXPECT_EQ(As("jar", "/cancel-authenticate").status, 400);
  EXPECT_LT(As("jar", "/authenticate").status, 400);
  EXPECT_TRUE(View("jar").PrivateMessages.items.at(0)->PrivateShowReply);
}

TEST_F(SignIn, WhatASessionCannotDoIsRefused) {
  namespace connection = ::network::connection;
  struct Case {
    std::string name;
    bool authenticated;
    std::any stored;  // under "classic.authentication"; empty: nothing
    std::function<base::Error(const base::Context&)> act;
    std::string want;
  };
  auto authenticate = [&](const base::Context& ctx) { return classic->Authenticate(ctx, nullptr); };
  auto cancel = [&](const base::Context& ctx) { return classic->CancelAuthenticate(ctx); };
  const std::vector<Case> cases = {
      {"authenticate when authenticated", true, {}, authenticate, "already authenticated"},
      {"cancel without a conversation", false, {}, cancel, "not authenticating"},
      {"cancel when authenticated", true, {}, cancel, "not authenticating"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Context ctx = connection::ContextWithConnection(h.Context(), connection::Internal());
    auto md = connection::Metadata(ctx).value();
    if (c.authenticated) md->Set(std::string(authentication::kMetadataAuthenticated), true);
    base::Error err;
    h.OnLoop([&] { err = c.act(ctx); });
    EXPECT_EQ(common::specification::runtime::HTTPStatusCode(err), 400);
    EXPECT_EQ(err.Message(), c.want);
  }

  // Anything else under the key shows as an empty state.
  base::Context ctx = connection::ContextWithConnection(h.Context(), connection::Internal());
  connection::Metadata(ctx).value()->Set("classic.authentication", std::string("stray"));
  frame::Lent<::ui::specification::AuthenticationState> got;
  h.OnLoop([&] { got = classic->Authentication(ctx); });
  ASSERT_FALSE(got.err) << got.err.Message();
  auto* state = dynamic_cast<uimodel::AuthenticationState*>(got.record.get());
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->PrivateMessages.items.empty());
  EXPECT_EQ(state->PrivateAction, "");
}

TEST_F(SignIn, AnAuthorityOnAUnixSocketNeedsNoConversation) {
  // Its peer is this test's user, in a group that counts as "admin".
  authentication::localpeer::SetGroupLookup(
      [](std::string_view) -> base::Result<std::string> { return std::to_string(::getgid()); });
  const std::string path = h.Folder() + "/local.sock";
  base::Error err;
  h.OnLoop([&] { err = hub->local->SetLocal(h.Context(), "local.unix", path); });
  ASSERT_FALSE(err) << err.Message();

  EXPECT_LT(As("jar", "/authenticate", {}, path).status, 400);
  uimodel::AuthenticationState state = View("jar", path);
  authentication::localpeer::SetGroupLookup(nullptr);
  EXPECT_EQ(Texts(state), std::vector<std::string>{"Authenticated"});
  EXPECT_EQ(state.PrivateAction, "classic.deauthenticate");
}

TEST_F(SignIn, AboutNamesTheProductAndItsVersion) {
  Reply r = Curl("/about");
  ASSERT_EQ(r.status, 200) << r.body;
  uimodel::About about;
  ASSERT_FALSE(base::json::Unmarshal(r.body, about)) << r.body;
  EXPECT_EQ(about.PrivateIcon, "/uii/builtin/tarnwick");
  EXPECT_EQ(about.PrivateProductName, "Tarnwick");
  EXPECT_EQ(about.PrivateVersion, "Version 1.2.3 (20261016.134205)");
  const int year = h.Context().Clock().Now().Year();
  EXPECT_EQ(about.PrivateCopyright, base::Sprintf("Copyright \u00a9 2026\u2013%d The Tarnwick authors", year));
  EXPECT_EQ(about.PrivateCredits,
            "<div id=\"classic_credits\"><dl><dt>Authors</dt><dd>The Tarnwick authors</dd><dt>Licences</dt>"
            "<dd>qkd -legal lists the attributions, contributions and licences.</dd></dl></div>");
  // The icon is served.
  Call png;
  png.headers = {};
  EXPECT_EQ(Curl(about.PrivateIcon, png).status, 200);
}

}  // namespace
}  // namespace ui
