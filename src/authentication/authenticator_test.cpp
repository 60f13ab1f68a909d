/*
 * Drives one Authenticator through its public methods and checks what each call leaves behind: the
 * answer or error text, the values in the session's metadata and the log lines. A case builds a
 * session over a fake TCP connection, a unix socket pair or no connection at all, and scripts
 * PAM's behaviour beforehand through the fixture's machine. Cases that need a verification under
 * way run the request on a thread of its own and wait until the metadata's PAM entry reads
 * kPAMVerifying before they go on. The time limits are settings outside the authenticator, so a
 * case sets them before the call they are to bound.
 */
#include "authentication/authenticator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "authentication/authentication_testing.h"
#include "base/client_lines_testing.h"
#include "authentication/exchange_internal.h"
#include "authentication/privileged.h"
#include "common/specification/runtime/core/errors.h"
#include "runloop/loan.h"

namespace authentication {
namespace {

// The cases of this program look at the lines, not at their bound.
QK_UNBOUNDED_CLIENT_LINES();

using ::specification::AuthorisationRule;
using specification::AuthenticationMessageType;
using testing::ClientCertificate;
using testing::FakeConn;
using testing::Session;
using testing::SocketPair;

// An empty rule list is a connection without rights: a failed method closes it, and passive
// authentication does not even start on it.
const std::vector<AuthorisationRule> kNoRights;
const std::vector<AuthorisationRule> kUniversal{AuthorisationRule::kUniversal};

// Flattens a metadata value to text so that one EXPECT_EQ covers presence, type and value. The
// pointer form of any_cast gives null on a type mismatch instead of throwing, so the types are
// tried in turn. A missing key gives "<absent>", which stays distinct from a stored empty string;
// a running exchange, being a shared_ptr, gives "<other>".
std::string Text(const network::connection::metadata::MetadataRef& md, std::string_view key) {
  auto v = md->Value(key);
  if (!v) return "<absent>";
  if (const auto* s = std::any_cast<std::string>(&*v)) return *s;
  if (const auto* b = std::any_cast<bool>(&*v)) return *b ? "true" : "false";
  if (const auto* m = std::any_cast<AuthenticationMethods>(&*v)) return m->String();
  return "<other>";
}

class AuthenticatorTest : public ::testing::Test, public testing::Services {
 protected:
  // Replaces conn_ on each call, so a check of conn_->closed speaks of the session made last and
  // has to come before the next TCP().
  Session TCP(const std::vector<AuthorisationRule>& rights, std::vector<std::string> certs = {}) {
    conn_ = std::make_shared<FakeConn>("tcp", "127.0.0.1:8443");
    return Session(ctx, conn_, rights, std::move(certs));
  }
  std::vector<std::string> Methods(const Session& s) {
    std::vector<std::string> out;
    auto methods = auth.Methods(s.ctx);
    // The streamed message is evaluated only when the expectation fails, so error() is not asked
    // of a successful result. After a failure the loop below runs over an empty list.
    EXPECT_TRUE(methods) << methods.error().Message();
    for (auto m : methods.value_or(std::vector<AuthenticationMethods>{})) out.push_back(m.String());
    return out;
  }
  // The two overloads read opposite truths: a base::Error is true when something failed, a
  // base::Result is true when it holds a value. Both give "ok" for success, so a table's want
  // column can hold either outcome.
  std::string Error(const base::Error& err) { return err ? err.Message() : "ok"; }
  template <class T>
  std::string Error(const base::Result<T>& r) {
    return r ? "ok" : r.error().Message();
  }
  // Types of an exchange step's messages ("prompt/false" with the echo).
  static std::vector<std::string> Types(const std::vector<MessagePtr>& messages) {
    // The echo suffix appears only where the message carries an echo flag: the name prompt reads
    // "prompt/true", the password prompt "prompt/false" and the end plain "success". A message
    // without a type reads "?".
    std::vector<std::string> out;
    for (const MessagePtr& m : messages) {
      std::string t = m->PrivateType ? m->PrivateType->String() : "?";
      if (m->PrivateEcho) t += *m->PrivateEcho ? "/true" : "/false";
      out.push_back(t);
    }
    return out;
  }
  // Runs a PAM exchange as a client would; gives the final step's types.
  std::vector<std::string> LogIn(const Session& s, const std::string& user, const std::string& password) {
    // value_or turns a failed call into nullopt, which differs from optional(true), so an error
    // fails the expectation without a separate check.
    EXPECT_EQ(auth.Authenticate(s.ctx, AuthenticationMethods::kPAM).value_or(std::nullopt), std::optional(true));
    std::vector<std::string> replies;
    // Ten turns bound a conversation that would never finish. A normal one takes three: no replies
    // starts it and brings the name prompt, the user name brings the password prompt, and the
    // password brings success or denied.
    for (int turn = 0; turn < 10; turn++) {
      auto batch = auth.Exchange(s.ctx, replies);
      EXPECT_TRUE(batch) << batch.error().Message();
      if (!batch) return {};
      // The replies answer the latest batch only, so the previous ones must go first.
      replies.clear();
      for (const MessagePtr& m : *batch) {
        if (m->PrivateType == AuthenticationMessageType::kSuccess ||
            m->PrivateType == AuthenticationMessageType::kDenied)
          return Types(*batch);
        // One reply per message: informational ones are answered with "".
        bool prompt = m->PrivateType == AuthenticationMessageType::kPrompt;
        // The echo flag tells the two prompts apart: an echoed one asks for the user name, a
        // hidden one for the password. It is dereferenced, so a prompt has to carry it.
        replies.push_back(!prompt ? "" : *m->PrivateEcho ? user : password);
      }
    }
    ADD_FAILURE() << "no end";
    return {};
  }

  // Not set by sessions built directly over a socket pair or without a connection; after those it
  // still points at an earlier TCP() connection, or at nothing.
  std::shared_ptr<FakeConn> conn_;
};

TEST_F(AuthenticatorTest, MethodsFollowTheConnection) {
  SocketPair pair;
  ClientCertificate known = Associated("501");
  // Without a connection PAM is still offered, and the absence is logged rather than returned as
  // an error.
  EXPECT_EQ(Methods(Session(ctx, nullptr, kNoRights)), std::vector<std::string>{"PAM"});
  EXPECT_EQ(log->With("connection is nil").size(), 1u);
  EXPECT_EQ(Methods(TCP(kUniversal)), std::vector<std::string>{"PAM"});
  EXPECT_EQ(Methods(TCP(kNoRights, {Issue("").der})), std::vector<std::string>{"PAM"});
  EXPECT_EQ(Methods(TCP(kNoRights, {known.der})), (std::vector<std::string>{"PAM", "certificate"}));
  // 502 is not an administrator, yet the certificate method is offered: the list tells whether a
  // certificate stands for a user, not whether that user would be let in. The blank user above
  // stands for nobody and adds nothing.
  EXPECT_EQ(Methods(TCP(kNoRights, {Issue("502").der})), (std::vector<std::string>{"PAM", "certificate"}));
  EXPECT_EQ(Methods(Session(ctx, pair.Conn(), kNoRights, {known.der})),
            (std::vector<std::string>{"PAM", "certificate", "local peer"}));
}

// Each row runs once with rights and once without. The error is the same both times; only the fate
// of the connection differs.
TEST_F(AuthenticatorTest, FailedAuthenticationsCloseOnlyConnectionsWithoutRights) {
  struct Case {
    std::string name;
    AuthenticationMethods method;
    std::vector<std::string> certs;
    bool internal = false;
    std::string want;
  };
  // The second row's certificate names 501 but comes from the foreign issuer and has no
  // association, so the name in it is not enough. The last row uses a value that is none of the
  // three methods.
  const std::vector<Case> cases = {
      {"no client certificate", AuthenticationMethods::kCertificate, {}, false, "require client TLS"},
      {"a certificate nobody stands for", AuthenticationMethods::kCertificate,
       {ClientCertificate::Issue(ctx, foreign.tls(), "501").der}, false, "require authenticated certificate"},
      {"local peer over TCP", AuthenticationMethods::kLocalPeer, {}, false, "expect domain socket"},
      {"local peer without a connection", AuthenticationMethods::kLocalPeer, {}, true, "require client connection"},
      {"no method", AuthenticationMethods(9), {}, false, "unknown method"},
  };
  for (const Case& c : cases) {
    for (bool rights : {false, true}) {
      SCOPED_TRACE(c.name + (rights ? " with rights" : " without rights"));
      Session s = c.internal ? Session(ctx, nullptr, rights ? kUniversal : kNoRights)
                             : TCP(rights ? kUniversal : kNoRights, c.certs);
      auto got = auth.Authenticate(s.ctx, c.method);
      EXPECT_EQ(Error(got), c.want);
      // The method stays chosen, valid or not.
      EXPECT_EQ(std::any_cast<AuthenticationMethods>(*s.md->Value(kMetadataMethod)), c.method);
      // An internal session has no connection, and conn_ still belongs to the row before it, so
      // its state would say nothing here.
      if (!c.internal) {
        EXPECT_EQ(conn_->closed.load(), !rights);
      }
    }
  }
  // Five rows with two passes each give five lines of either kind. The row without a connection
  // counts too, as the decision is logged even when there is nothing to close.
  EXPECT_EQ(log->With("authentication failed, closing connection").size(), cases.size());
  EXPECT_EQ(log->With("authentication failed, connection limited to default rights").size(), cases.size());
}

TEST_F(AuthenticatorTest, AuthenticateRefusesWhileAuthenticatedOrBusy) {
  Session s = TCP(kNoRights);
  // PAM twice in a row: nothing runs until the first exchange.
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(auth.Authenticate(s.ctx, AuthenticationMethods::kPAM).value(), std::optional(true));
  // A string under this key marks a running verification, while a running exchange is stored as a
  // pointer. Set by hand, it makes the session look busy without any PAM program.
  s.md->Set(std::string(kMetadataPAM), std::string(kPAMVerifying));
  EXPECT_EQ(Error(auth.Authenticate(s.ctx, AuthenticationMethods::kCertificate)), "duplicate method request");
  ASSERT_FALSE(authenticate(s.ctx, "501"));
  EXPECT_EQ(Error(auth.Authenticate(s.ctx, AuthenticationMethods::kPAM)), "already authenticated");
  // A refusal is not a failed method: the connection stays open although the session has no
  // rights.
  EXPECT_FALSE(conn_->closed);
}

// Four associated certificates differ only in their user. The sessions have universal rights,
// which do not make up for a user who fails the check.
TEST_F(AuthenticatorTest, CertificatesAuthenticateTheirVerifiedUser) {
  struct Case {
    std::string uid;
    std::string want;
    bool keptKey;
  };
  for (const Case& c : std::vector<Case>{{"501", "ok", true},
                                         {"502", "invalid user", false},  // not an administrator
                                         {"999", "unknown user id", false},
                                         {"503", "unsupported blank user id or name", false}}) {
    SCOPED_TRACE(c.uid);
    ClientCertificate cert = Associated(c.uid);
    Session s = TCP(kUniversal, {cert.der});
    auto got = auth.Authenticate(s.ctx, AuthenticationMethods::kCertificate);
    EXPECT_EQ(Error(got), c.want);
    if (got) {
      EXPECT_FALSE(got->has_value());
    }
    // A certificate whose user fails stands for nobody any more.
    EXPECT_EQ(Methods(TCP(kNoRights, {cert.der})).size(), c.keptKey ? 2u : 1u);
    EXPECT_EQ(Text(s.md, kMetadataAuthenticated), got ? "true" : "<absent>");
    EXPECT_EQ(Text(s.md, kMetadataPAM), "<absent>");
  }
  // Counted before the chained sign-in below, which succeeds as well. Of the four rows only 501
  // gets this far.
  auto done = log->With("authenticated");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].attrs["pam-verify.username"], "alice");
  EXPECT_EQ(done[0].attrs["pam-verify.uid"], "501");
  EXPECT_EQ(log->With("unsupported blank user name associated with uid").size(), 1u);

  // A chained certificate (as the notary issues them) needs no association.
  Session chained = TCP(kNoRights, {Issue("501").der});
  EXPECT_EQ(Error(auth.Authenticate(chained.ctx, AuthenticationMethods::kCertificate)), "ok");
  // Signing in also fills the identity record, with "authentication" as its method; passive
  // identification leaves "certificate" or "local peer" there instead.
  EXPECT_EQ(Text(chained.md, kMetadataAuthenticatedUserID), "501");
  EXPECT_EQ(Text(chained.md, kMetadataIdentifyUserID), "501");
  EXPECT_EQ(Text(chained.md, kMetadataIdentifyMethod), "authentication");
}

// The session has no rights, so the sign-in rests on the socket's peer alone, which has to resolve
// to self, the user these tests run as.
TEST_F(AuthenticatorTest, TheDaemonItselfIsALocalPeerAuthority) {
  SocketPair pair;
  Session s(ctx, pair.Conn(), kNoRights);
  EXPECT_EQ(Error(auth.Authenticate(s.ctx, AuthenticationMethods::kLocalPeer)), "ok");
  EXPECT_EQ(Text(s.md, kMetadataAuthenticatedUserID), self);
}

TEST_F(AuthenticatorTest, AVerificationThatNeverEndsFailsAtItsBound) {
  ASSERT_FALSE(machine.Tool({"reply", "pam", "0", "", "", "--hang"}));
  SetPAMLimit(300 * base::Millisecond);
  // 501 passes when PAM answers in time, as the certificate cases show, so the error here can only
  // come from the 300 ms bound.
  Session s = TCP(kUniversal, {Issue("501").der});
  // Out of time is a failure of the check, not a refusal of the user.
  EXPECT_EQ(Error(auth.Authenticate(s.ctx, AuthenticationMethods::kCertificate)), "user verification failed");
  // The mark must go even when the check fails; left behind, it would have later sign-ins of this
  // session refused as duplicates.
  EXPECT_EQ(Text(s.md, kMetadataPAM), "<absent>");
}

// The daemon's stop ends a verification under way at once, whatever its
// bound: the request waiting for it returns (the check said neither yes nor
// no), and so does a later one.
TEST_F(AuthenticatorTest, AStopEndsTheVerificationsUnderWay) {
  ASSERT_FALSE(machine.Tool({"reply", "pam", "0", "", "", "--hang"}));
  // The bound is far longer than the five-second waits below, so a request that returns within
  // them was ended by Stop() and not by its limit.
  SetPAMLimit(60 * base::Second);
  Session s = TCP(kUniversal, {Issue("501").der});
  // Authenticate blocks its caller until the verification ends, so it needs another thread. The
  // future of std::async waits in its destructor, so an assertion that fails early still leaves
  // only once the request has returned.
  auto outcome = std::async(std::launch::async,
                            [&] { return Error(auth.Authenticate(s.ctx, AuthenticationMethods::kCertificate)); });
  // Polls for up to 1000 times 5 ms, five seconds in all. Stop() has to come after the mark
  // appears, or this part would test a later request instead of one under way.
  for (int i = 0; i < 1000 && Text(s.md, kMetadataPAM) != kPAMVerifying; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(Text(s.md, kMetadataPAM), kPAMVerifying) << "the verification did not begin";
  auth.Stop();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the verification did not end";
  EXPECT_EQ(outcome.get(), "user verification failed");
  // 502 would be "invalid user" if PAM answered. The message expected here shows that the
  // verification comes before the administrator check and fails first.
  Session later = TCP(kUniversal, {Issue("502").der});
  auto again = std::async(std::launch::async,
                          [&] { return Error(auth.Authenticate(later.ctx, AuthenticationMethods::kCertificate)); });
  ASSERT_EQ(again.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "a later verification waited";
  EXPECT_EQ(again.get(), "user verification failed");
}

// A request holding the loop on loan gives it back while PAM verifies: the
// loop serves other work meanwhile, and the request ends as before.
TEST_F(AuthenticatorTest, AVerificationGivesTheLoopBack) {
  ASSERT_FALSE(machine.Tool({"reply", "pam", "0", "", "", "--hang"}));
  // Longer than the two-second wait for the other work below, so that work has to be served while
  // the verification is still pending, not after it has run out.
  SetPAMLimit(3 * base::Second);
  runloop::RunLoop loop;
  // One input lends the loop to the request and the other brings unrelated work, which can run
  // only if the loop is free again.
  runloop::Input requests = runloop::NewInput(loop, "requests").value();
  runloop::Input other = runloop::NewInput(loop, "other").value();
  auto [running, stop] = base::WithCancel(base::Background());
  std::jthread loopThread([&loop, running = running] { (void)loop.Run(running); });

  Session s = TCP(kUniversal, {Issue("501").der});
  std::string outcome;
  // The request borrows the loop as a real one would, and the scope has to cover the call for
  // Authenticate to find a loan to give back. A failed ASSERT leaves only this lambda, not the
  // test.
  std::jthread request([&] {
    runloop::Loan loan(requests);
    ASSERT_FALSE(loan.Borrow(base::Background()));
    runloop::LoanScope scope(loan);
    outcome = Error(auth.Authenticate(s.ctx, AuthenticationMethods::kCertificate));
  });
  for (int i = 0; i < 500 && Text(s.md, kMetadataPAM) != kPAMVerifying; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(Text(s.md, kMetadataPAM), kPAMVerifying);
  std::promise<void> ran;
  ASSERT_FALSE(other.Enqueue([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready);
  // outcome is a plain string written by the request's thread, so it may be read only after the
  // join.
  request.join();
  EXPECT_EQ(outcome, "user verification failed");
  EXPECT_EQ(Text(s.md, kMetadataPAM), "<absent>");
  // The loop's thread is joined at the end of the test, and Run() returns only once its context is
  // cancelled, so the cancel has to come first.
  stop();
}

// Two requests of one session on the loop: the second arrives while the
// first verifies the user, waits for that outcome with the loop given back,
// and shares it instead of being refused as a duplicate.
TEST_F(AuthenticatorTest, PassiveAuthenticationWaitsForTheSessionsRunningVerification) {
  SetPAMLimit(20 * base::Second);
  runloop::RunLoop loop;
  runloop::Input requests = runloop::NewInput(loop, "requests").value();
  auto [running, stop] = base::WithCancel(base::Background());
  std::jthread loopThread([&loop, running = running] { (void)loop.Run(running); });
  // Cancels the loop on every way out, a failed ASSERT included. Declared after loopThread, it is
  // destroyed before it, so the loop is already stopping when the thread is joined.
  struct LoopStop {
    base::CancelFunc stop;
    ~LoopStop() { stop(); }
  } loopStop{stop};
  // Runs one passive attempt on a borrowed loop. The thread keeps pointers to the session and the
  // outcome, so both must outlive it; the callers declare the threads after them, which joins the
  // threads first.
  auto onLoop = [&](const Session& s, base::Result<bool>& outcome) {
    return std::jthread([this, &requests, session = &s, out = &outcome] {
      runloop::Loan loan(requests);
      ASSERT_FALSE(loan.Borrow(base::Background()));
      runloop::LoanScope scope(loan);
      *out = auth.attemptPassiveAuthenticate(session->ctx);
    });
  };
  for (bool verified : {true, false}) {
    SCOPED_TRACE(verified ? "verified" : "refused");
    // The reply is held back until the next call of the tool, which keeps the first request
    // verifying for as long as the case needs.
    ASSERT_FALSE(machine.Tool({"reply", "pam", "0", "", "", "--hold"}));
    Session s = TCP(kUniversal, {Associated("501").der});
    base::Result<bool> first = false, second = false;
    const std::string_view waiting = "waiting for the session's running verification";
    // The log gathers lines over both rounds, so the second round has to look for one more than it
    // already holds, not for the first.
    size_t waitersBefore = log->With(waiting).size();
    std::jthread a = onLoop(s, first);
    // The second request may start only once the first holds the mark; otherwise either of them
    // could become the one that verifies.
    ASSERT_TRUE(platform::testing::Eventually([&] { return Text(s.md, kMetadataPAM) == kPAMVerifying; }));
    std::jthread b = onLoop(s, second);
    ASSERT_TRUE(log->Await(waiting, waitersBefore + 1));
    EXPECT_EQ(Text(s.md, kMetadataAuthenticated), "<absent>");
    // Releases the held verification: "0" accepts the user and "1" refuses him. A refusal reaches
    // both requests as false, not as an error.
    ASSERT_FALSE(machine.Tool({"reply", "pam", verified ? "0" : "1"}));
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error().Message();
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_EQ(*first, verified);
    EXPECT_EQ(*second, verified);
    EXPECT_EQ(Text(s.md, kMetadataAuthenticated), verified ? "true" : "<absent>");
    EXPECT_EQ(Text(s.md, kMetadataPAM), "<absent>");
  }
}

// The rows write the metadata by hand and follow the order of the checks: a method is there, it
// has the right type, it is PAM, nothing but an exchange is stored, and replies have an exchange
// to answer. A nullopt leaves its key unset.
TEST_F(AuthenticatorTest, ExchangeNeedsThePAMMethodAndARunningExchange) {
  struct Case {
    std::string name;
    std::optional<std::any> method, pam;
    std::vector<std::string> replies;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no method", std::nullopt, std::nullopt, {}, "method is required"},
      {"another method", std::any(AuthenticationMethods::kCertificate), std::nullopt, {}, "unexpected method"},
      {"a method of another kind", std::any(std::string("PAM")), std::nullopt, {}, "expect method: string"},
      {"a verification runs", std::any(AuthenticationMethods::kPAM), std::any(std::string("user")), {},
       "expect exchange: string"},
      {"replies first", std::any(AuthenticationMethods::kPAM), std::nullopt, {"alice"}, "unexpected replies"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s = TCP(kNoRights);
    if (c.method) s.md->Set(std::string(kMetadataMethod), *c.method);
    if (c.pam) s.md->Set(std::string(kMetadataPAM), *c.pam);
    EXPECT_EQ(Error(auth.Exchange(s.ctx, c.replies)), c.want);
  }
  // The text has to match the logged message letter for letter. One of the five rows reaches it.
  EXPECT_EQ(log->With("unexpectd method").size(), 1u);
}

TEST_F(AuthenticatorTest, ASuccessfulExchangeAuthenticatesAndAssociatesTheCertificate) {
  // Issued by the foreign issuer for no user, so it signs nobody in by itself. When it works later
  // in this case, the association made by the PAM sign-in is the reason.
  ClientCertificate cert = ClientCertificate::Issue(ctx, foreign.tls(), "");
  Session s = TCP(kNoRights, {cert.der});
  ASSERT_EQ(auth.Authenticate(s.ctx, AuthenticationMethods::kPAM).value(), std::optional(true));
  auto first = auth.Exchange(s.ctx, {});
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(Types(*first), (std::vector<std::string>{"prompt/true"}));
  // Before the first step PAM may be chosen again; from here an exchange is stored under the PAM
  // key and a new choice is refused.
  EXPECT_EQ(Error(auth.Authenticate(s.ctx, AuthenticationMethods::kPAM)), "duplicate method request");
  auto second = auth.Exchange(s.ctx, {"alice"});
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(Types(*second), (std::vector<std::string>{"prompt/false"}));
  auto last = auth.Exchange(s.ctx, {testing::kPassword});
  ASSERT_TRUE(last) << last.error().Message();
  ASSERT_EQ(Types(*last), (std::vector<std::string>{"success"}));
  EXPECT_FALSE(last->front()->PrivateMessage.has_value());

  EXPECT_EQ(Text(s.md, kMetadataAuthenticatedUserID), "501");
  // The end of an exchange clears the method and the exchange together, so another attempt has to
  // begin with Authenticate.
  EXPECT_EQ(Text(s.md, kMetadataMethod), "<absent>");
  EXPECT_EQ(Text(s.md, kMetadataPAM), "<absent>");
  EXPECT_EQ(Error(auth.Exchange(s.ctx, {})), "method is required");
  // The certificate now stands for alice.
  Session later = TCP(kNoRights, {cert.der});
  EXPECT_EQ(Error(auth.Authenticate(later.ctx, AuthenticationMethods::kCertificate)), "ok");
  // No reply ever reaches the log.
  for (const auto& line : log->Lines())
    for (const auto& [key, value] : line.attrs) EXPECT_THAT(value, ::testing::Not(::testing::HasSubstr("horse")));

  // Reset empties the key store and keeps the session.
  ASSERT_FALSE(auth.Reset(s.ctx));
  EXPECT_TRUE(IsAuthenticated(s.ctx).value());
  EXPECT_EQ(Methods(TCP(kNoRights, {cert.der})), std::vector<std::string>{"PAM"});
  ASSERT_FALSE(auth.Deauthenticate(s.ctx));
  EXPECT_FALSE(IsAuthenticated(s.ctx).value());
  // Signing out drops the identity record too, not just the authenticated mark.
  EXPECT_FALSE(isIdentified(s.ctx).value());
  EXPECT_EQ(Error(auth.Deauthenticate(s.ctx)), "not authenticated");
  EXPECT_EQ(Error(auth.Reset(s.ctx)), "authentication required");
}

TEST_F(AuthenticatorTest, DeniedCancelledAndStalledExchangesEndInOneDenial) {
  // A wrong password: denied, and PAM may start again.
  Session wrong = TCP(kNoRights);
  EXPECT_EQ(LogIn(wrong, "alice", "battery staple"), std::vector<std::string>{"denied"});
  EXPECT_FALSE(IsAuthenticated(wrong.ctx).value());
  EXPECT_EQ(Text(wrong.md, kMetadataMethod), "<absent>");
  EXPECT_EQ(LogIn(wrong, "alice", testing::kPassword), std::vector<std::string>{"success"});
  // Counted here, while the wrong password is the only denial so far.
  EXPECT_EQ(log->With("authentication denied").size(), 1u);

  // Cancelled midway.
  Session cancelled = TCP(kNoRights);
  ASSERT_TRUE(auth.Authenticate(cancelled.ctx, AuthenticationMethods::kPAM));
  ASSERT_TRUE(auth.Exchange(cancelled.ctx, {}));
  // The same empty call that starts an exchange cancels one that is running, and the cancel is
  // answered with a batch, not an error.
  auto denied = auth.Exchange(cancelled.ctx, {});
  ASSERT_TRUE(denied);
  EXPECT_EQ(Types(*denied), std::vector<std::string>{"denied"});
  EXPECT_EQ(Error(auth.Exchange(cancelled.ctx, {})), "method is required");

  // A conversation that stalls frees the request at the bound.
  ASSERT_FALSE(machine.Tool({"reply", "pam", "0", "", "", "--hang"}));
  // Lowered only now, so that the conversations above keep the usual time.
  SetPAMLimit(300 * base::Millisecond);
  Session stalled = TCP(kNoRights);
  ASSERT_TRUE(auth.Authenticate(stalled.ctx, AuthenticationMethods::kPAM));
  auto bounded = auth.Exchange(stalled.ctx, {});
  ASSERT_TRUE(bounded) << bounded.error().Message();
  EXPECT_EQ(Types(*bounded), std::vector<std::string>{"denied"});
  EXPECT_EQ(Text(stalled.md, kMetadataMethod), "<absent>");
  EXPECT_EQ(Text(stalled.md, kMetadataPAM), "<absent>");
  // One from the client's cancel and one from the bound: a stalled conversation ends the same way
  // as a cancelled one.
  EXPECT_EQ(log->With("authentication cancelled").size(), 2u);
}

TEST_F(AuthenticatorTest, AnAbandonedExchangeEndsAsIfCancelled) {
  // Has to be set before the exchange starts, as it limits how long the conversation waits for its
  // client.
  SetExchangeIdleLimit(200 * base::Millisecond);
  // The limit outlives this case, so it is put back on every way out, a failed ASSERT included;
  // later exchanges would otherwise give up after 200 ms.
  struct Restore {
    ~Restore() { SetExchangeIdleLimit(5 * base::Minute); }
  } restore;
  Session s = TCP(kNoRights);
  ASSERT_TRUE(auth.Authenticate(s.ctx, AuthenticationMethods::kPAM));
  ASSERT_TRUE(auth.Exchange(s.ctx, {}));
  auto running = std::any_cast<std::shared_ptr<exchange>>(*s.md->Value(kMetadataPAM));
  // The client never answers: the conversation gives up on its own.
  EXPECT_TRUE(platform::testing::Eventually([&] { return running->Ended(); }));
  // Drops the test's share, so that it does not keep the exchange alive once the session lets go
  // of it.
  running.reset();
  // Its client's next step learns it is over.
  auto late = auth.Exchange(s.ctx, {"alice"});
  ASSERT_TRUE(late) << late.error().Message();
  EXPECT_EQ(Types(*late), std::vector<std::string>{"denied"});
  EXPECT_EQ(Text(s.md, kMetadataMethod), "<absent>");
  EXPECT_EQ(Text(s.md, kMetadataPAM), "<absent>");
}

TEST_F(AuthenticatorTest, PassiveAuthenticationNeedsRightsAndNeverTouchesTheMethod) {
  ClientCertificate cert = Associated("501");
  // Without rights nothing is attempted.
  Session none = TCP(kNoRights, {cert.der});
  EXPECT_EQ(auth.attemptPassiveAuthenticate(none.ctx).value(), false);
  EXPECT_TRUE(log->With("attempting passive authentication").empty());
  EXPECT_FALSE(conn_->closed);

  Session rights = TCP(kUniversal, {cert.der});
  // A client may be halfway through choosing PAM when a passive attempt runs. The attempt succeeds
  // by certificate, and the choice still reads PAM afterwards.
  rights.md->Set(std::string(kMetadataMethod), AuthenticationMethods::kPAM);
  EXPECT_EQ(auth.attemptPassiveAuthenticate(rights.ctx).value(), true);
  EXPECT_EQ(Text(rights.md, kMetadataAuthenticatedUserID), "501");
  EXPECT_EQ(Text(rights.md, kMetadataMethod), "PAM");

  // Neither method works: false, no error, the connection kept.
  Session neither = TCP(kUniversal);
  EXPECT_EQ(auth.attemptPassiveAuthenticate(neither.ctx).value(), false);
  EXPECT_EQ(log->With("passive local peer authentication failed").size(), 1u);
  EXPECT_FALSE(conn_->closed);

  // While a PAM exchange or verification runs, the verification refuses.
  Session busy = TCP(kUniversal, {cert.der});
  // The mark is set by hand and no verification runs behind it. The certificate is good for 501,
  // so the refusal comes from the mark alone.
  busy.md->Set(std::string(kMetadataPAM), std::string(kPAMVerifying));
  EXPECT_EQ(auth.attemptPassiveAuthenticate(busy.ctx).value(), false);
  auto failed = log->With("passive certificate authentication failed");
  // The first line is from the session without a certificate, the second from the busy one, which
  // is why index 1 is read.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1].attrs["error"], "duplicate authentication request");
}

// On metadata that no store keeps (the store had no room for the client's
// session), a sign-in would be forgotten with its request: it is refused
// 503, PAM's exchange too, nothing written into the session, while the
// certificate that passes for the request alone still does.
TEST_F(AuthenticatorTest, NoSignInOnASessionNotKept) {
  ClientCertificate cert = Associated("501");
  Session s = TCP(kUniversal, {cert.der});
  s.md = network::connection::metadata::Metadata::NotKept();
  // The authenticator reaches the metadata through the context, so replacing s.md alone would
  // leave it working on the old one.
  s.ctx = network::connection::WithMetadata(s.ctx, s.md);
  // Over TCP the local peer method would answer "expect domain socket". Getting "too many
  // sessions" instead shows that the session is tested before the method looks at the connection.
  for (AuthenticationMethods method :
       {AuthenticationMethods::kPAM, AuthenticationMethods::kCertificate, AuthenticationMethods::kLocalPeer}) {
    SCOPED_TRACE(method.String());
    auto got = auth.Authenticate(s.ctx, method);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "too many sessions");
    EXPECT_EQ(common::specification::runtime::HTTPStatusCode(got.error()), 503);
  }
  // No method is chosen, yet the answer is 503 and not "method is required", so here too the
  // session is tested first.
  auto exchanged = auth.Exchange(s.ctx, {});
  ASSERT_FALSE(exchanged);
  EXPECT_EQ(common::specification::runtime::HTTPStatusCode(exchanged.error()), 503);
  // Not even the chosen method is recorded, unlike after an ordinary failure, which leaves it in
  // place.
  EXPECT_TRUE(s.md->Empty());
  EXPECT_FALSE(conn_->closed);
  EXPECT_EQ(auth.attemptPassiveAuthenticate(s.ctx).value(), true);
  EXPECT_EQ(Text(s.md, kMetadataAuthenticatedUserID), "501");
}

// 502 is no administrator and could not sign in, but is identified all the same. Identification
// records who the client seems to be and leaves the session unauthenticated.
TEST_F(AuthenticatorTest, PassiveIdentificationNeedsNoAuthority) {
  SocketPair pair;
  struct Case {
    std::string name;
    Session session;
    std::optional<std::string> user;
    std::string method;
  } cases[] = {
      {"certificate", TCP(kNoRights, {Associated("502").der}), "502", "certificate"},
      {"unix peer", Session(ctx, pair.Conn(), kNoRights), self, "local peer"},
      {"nothing to go by", TCP(kNoRights), std::nullopt, "<absent>"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto user = auth.passivelyIdentify(c.session.ctx);
    ASSERT_TRUE(user) << user.error().Message();
    EXPECT_EQ(*user, c.user);
    EXPECT_EQ(Text(c.session.md, kMetadataIdentifyMethod), c.method);
    EXPECT_FALSE(IsAuthenticated(c.session.ctx).value());
  }
  // Once identified, the record answers.
  cases[0].session.md->Set(std::string(kMetadataIdentifyUserID), std::string("7"));
  // The certificate still says 502, so the answer "7" shows that the record is read before the
  // connection is looked at.
  EXPECT_EQ(auth.passivelyIdentify(cases[0].session.ctx).value(), std::optional<std::string>("7"));
}

TEST_F(AuthenticatorTest, PrivilegedContextsAreAuthenticatedInternalRequests) {
  auto [privileged, cancel] = PrivilegedContext(ctx, "fileconfiguration", logger).value();
  EXPECT_TRUE(IsAuthenticated(privileged).value());
  // An internal request has no client, so its connection is null while the lookup itself succeeds;
  // code that runs under such a context has to expect that.
  EXPECT_EQ(network::connection::Conn(privileged).value(), nullptr);
  EXPECT_EQ(isIdentified(privileged).value()->Method, "authentication");
  EXPECT_EQ(log->With("privileged")[0].attrs["username"], "fileconfiguration");
  // The cancel function ends the privileged context, and Err() reports it from then on.
  cancel();
  EXPECT_TRUE(privileged.Err());
}

}  // namespace
}  // namespace authentication
