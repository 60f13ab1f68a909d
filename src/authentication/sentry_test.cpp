/*
 * Drives the sentry through its access decisions and checks each one as short text, such as
 * "allowed" or "403 authorisation required". The fixture registers the rules first and builds the
 * sentry over the same rights, and each test then opens sessions on fake connections with chosen
 * addresses, default rights and certificates. One test walks the full cross product of
 * connections, name lists and session states against an expectation worked out in plain branches.
 * The others take single paths: the flag that forbids passive authentication, failures that become
 * refusals, privileged contexts, user lookup and parameter checks. Several tests also count log
 * lines, which tells apart decisions that give the same answer.
 */
#include "authentication/sentry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "authentication/authentication_testing.h"
#include "authentication/privileged.h"
#include "common/specification/runtime/core/errors.h"

namespace authentication {
namespace {

namespace rt = ::common::specification::runtime;
using ::specification::AuthorisationRule;
using testing::FakeConn;
using testing::Session;

// "<status> <text>", or "allowed".
std::string Decision(const base::Error& err) {
  // An empty error converts to false and means success, so it has no status to print.
  if (!err) return "allowed";
  return std::to_string(rt::HTTPStatusCode(err)) + " " + err.Message();
}

// A sentry as the hub builds it (its exclusion set included), over routes
// of both rules.
class SentryTest : public ::testing::Test, public testing::Services {
 protected:
  // Rules have to be registered before a test enforces anything. "authenticator.converse" gets
  // none although the sentry excludes it, since exclusion is decided before any rule is looked up;
  // "nope" in the tests below is unknown because it is absent here.
  void SetUp() override {
    // As the hub registers them: the current rule is the default.
    for (auto [name, rule] : {std::pair{"keepalive.ping", AuthorisationRule::kUniversal},
                              std::pair{"authenticator.methods", AuthorisationRule::kUniversal},
                              std::pair{"authenticator.reset", AuthorisationRule::kAdministrator}})
      ASSERT_FALSE(rights.AddRight(name, rule, rule));
  }

  // Declared ahead of the sentry, which is handed a reference to it: members are built in this
  // order and destroyed in reverse, so the rights outlive their user.
  authorisation::Authorisation rights{*bc, logger};
  Sentry sentry{logger, auth, rights,
                {"authenticator.methods", "authenticator.authentication", "authenticator.converse"}};
};

// Every kind of connection, request and session, against the rules as
// they read: exclusions, then locality with the rules, then an
// authenticated session, then passive authentication.
TEST_F(SentryTest, EnforceDecidesInItsOrder) {
  struct Conn {
    std::string name;
    std::string network, local;  // no network: internal
    // The expected locality, written by hand for each row so that it does not depend on the
    // address check under test.
    bool local_;
  };
  const std::vector<Conn> conns = {
      {"internal", "", "", true},
      {"unix", "unix", "/var/run/qk.socket", true},
      {"127.0.0.1", "tcp", "127.0.0.1:8443", true},
      {"127.1.2.3", "tcp", "127.1.2.3:8443", true},
      {"::1", "tcp", "[::1]:8443", true},
      {"::ffff:127.0.0.1", "tcp", "[::ffff:127.0.0.1]:8443", true},
      {"192.0.2.1", "tcp", "192.0.2.1:8443", false},
      {"::ffff:192.0.2.1", "tcp", "[::ffff:192.0.2.1]:8443", false},
  };
  // The class a whole list is expected to fall into, not the rule of one name. One administrator
  // name makes its list kAdministrator, even beside a universal one.
  enum Kind { kExcluded, kUniversal, kAdministrator, kUnknown };
  struct Names {
    std::string name;
    std::vector<std::string> list;
    Kind kind;
  };
  // "mixed" holds one name outside the exclusion set, so it loses the exclusion and passes locally
  // only because both of its names are universal. "empty" is not excluded either, but on a local
  // connection it has no name that could break the universal rule.
  const std::vector<Names> names = {
      {"all excluded", {"authenticator.methods", "authenticator.converse"}, kExcluded},
      {"mixed", {"authenticator.methods", "keepalive.ping"}, kUniversal},
      {"empty", {}, kUniversal},
      {"universal", {"keepalive.ping"}, kUniversal},
      {"administrator", {"keepalive.ping", "authenticator.reset"}, kAdministrator},
      {"unknown", {"keepalive.ping", "nope"}, kUnknown},
  };
  // One certificate the key store associates with alice, for every case.
  testing::ClientCertificate cert = Associated("501");
  const std::string required = "403 authorisation required";
  int cases = 0;
  for (const Conn& c : conns) {
    for (const Names& n : names) {
      // Each of the four low bits is one independent condition, giving 16 combinations. For
      // example bits = 10 (binary 1010) sets defaultRights and withCert only, so a remote request
      // for "keepalive.ping" is allowed by passive authentication; bits = 14 adds passiveOff and
      // the same request is refused.
      for (int bits = 0; bits < 16; bits++) {
        bool authenticated = bits & 1, defaultRights = bits & 2, passiveOff = bits & 4, withCert = bits & 8;
        std::string want;
        if (n.kind == kExcluded) {
          want = "allowed";
        } else if (c.local_ && n.kind == kUnknown) {
          // Stands before the authenticated branch on purpose: on a local connection an unknown
          // name is refused even for an authenticated session. On a remote one the rules are not
          // consulted, so the same list passes once the session is authenticated.
          want = "403 unknown request";
        } else if (c.local_ && n.kind == kUniversal) {
          want = "allowed";
        } else if (authenticated) {
          want = "allowed";
        } else if (defaultRights && !passiveOff && withCert) {
          want = "allowed";  // authenticated passively by the certificate
        } else {
          want = required;
        }
        SCOPED_TRACE(c.name + " / " + n.name + " / authenticated " + std::to_string(authenticated) + ", rights " +
                     std::to_string(defaultRights) + ", passive off " + std::to_string(passiveOff) +
                     ", certificate " + std::to_string(withCert));
        std::shared_ptr<platform::Conn> conn;
        if (!c.network.empty()) conn = std::make_shared<FakeConn>(c.network, c.local);
        // A new session for every case, because passive authentication writes its result into the
        // session and would otherwise leak into the next combination.
        Session s(ctx, conn, defaultRights ? std::vector{AuthorisationRule::kUniversal} : std::vector<AuthorisationRule>{},
                  withCert ? std::vector{cert.der} : std::vector<std::string>{});
        if (authenticated) {
          ASSERT_FALSE(authenticate(s.ctx, "501"));
        }
        base::Context request = passiveOff ? base::WithValue<enforcerAllow>(s.ctx, std::any(false)) : s.ctx;
        EXPECT_EQ(Decision(sentry.Enforce(request, n.list)), want);
        cases++;
      }
    }
  }
  // 8 connections times 6 name lists times 16 combinations; a row added to either table has to be
  // reflected here and in the log counts below.
  EXPECT_EQ(cases, 768);
  // The log lines of the decisions: every excluded case, every local
  // universal one, every local unknown one.
  EXPECT_EQ(log->With("requests excluded from enforcement").size(), 8u * 16);
  // Six of the eight connections are local and three lists (mixed, empty, universal) count as
  // universal: 6 * 3 * 16 = 288 lines.
  EXPECT_EQ(log->With("universal requests excluded from enforcement").size(), 6u * 3 * 16);
  EXPECT_EQ(log->With("unknown request for authorisation").size(), 6u * 16);
  // Only the internal connection writes this line, and only for the five lists that are not
  // excluded, as an excluded one is decided before locality is examined: 5 * 16 = 80.
  EXPECT_EQ(log->With("assuming internal connection").size(), 5u * 16);
}

// Only a boolean false switches passive authentication off; the text "false" is another type and
// leaves it on.
TEST_F(SentryTest, OtherValuesOfTheFlagAllowPassiveAuthentication) {
  testing::ClientCertificate cert = Associated("501");
  for (std::any flag : {std::any(true), std::any(std::string("false"))}) {
    // The address is not a loopback one, so the universal rule cannot let the request through and
    // "allowed" has to come from the certificate.
    Session s(ctx, std::make_shared<FakeConn>("tcp", "192.0.2.1:8443"), {AuthorisationRule::kUniversal}, {cert.der});
    EXPECT_EQ(Decision(sentry.Enforce(base::WithValue<enforcerAllow>(s.ctx, flag), {"keepalive.ping"})), "allowed");
    // The session stays authenticated for later requests.
    EXPECT_TRUE(IsAuthenticated(s.ctx).value());
  }
}

TEST_F(SentryTest, FailuresAreRefusalsThatWrapTheirCause) {
  struct Case {
    std::string name;
    base::Context ctx;
    std::string want, logged;
  };
  // Default rights are empty here, so no case can pass by passive authentication.
  auto tcp = [&](std::string local) {
    return Session(ctx, std::make_shared<FakeConn>("tcp", local), {}).ctx;
  };
  // The metadata case needs a remote address: on a local one the universal route would pass before
  // the metadata is read.
  const std::vector<Case> cases = {
      {"no connection record", ctx, "403 requires connection", "error while detecting local connection"},
      {"an address that does not parse", tcp("localhost"), "403 address localhost: missing port in address",
       "error while detecting local connection"},
      {"no metadata", base::WithValue<network::connection::detail::contextKey<
                          network::connection::connectionContextKey::kMetadata>>(tcp("192.0.2.1:1"), std::any(1)),
       "403 expected metadata: int", "is authenticated failed"},
      // An unresolved local address is not local.
      {"unresolved", tcp(""), "403 authorisation required", "tcp connection unresolved"},
      {"unknown kind", Session(ctx, std::make_shared<FakeConn>("udp", "127.0.0.1:1"), {}).ctx,
       "403 authorisation required", "unknown connection type"},
      // A connection record without a connection and without the internal
      // mark (a serving path that forgot it) is not local.
      {"no connection, no mark",
       network::connection::ContextWithConnection(ctx, network::connection::New(nullptr, {})),
       "403 authorisation required", "request without a connection is not local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is shared by all cases and two of them expect the same line, so the count is
    // compared with its value just before the call.
    size_t before = log->With(c.logged).size();
    // The route is universal, so a connection wrongly taken for local would show up as "allowed".
    EXPECT_EQ(Decision(sentry.Enforce(c.ctx, {"keepalive.ping"})), c.want);
    EXPECT_EQ(log->With(c.logged).size(), before + 1);
  }
}

TEST_F(SentryTest, APrivilegedContextPassesAdministratorRoutes) {
  auto [privileged, cancel] = PrivilegedContext(ctx, "fileconfiguration", logger).value();
  // An administrator route is not opened by locality alone, so this passes through the
  // authentication the privileged context carries.
  EXPECT_EQ(Decision(sentry.Enforce(privileged, {"authenticator.reset"})), "allowed");
  // Without its authentication the same internal request is refused.
  ASSERT_FALSE(deauthenticate(privileged));
  EXPECT_EQ(Decision(sentry.Enforce(privileged, {"authenticator.reset"})), "403 authorisation required");
  cancel();
}

TEST_F(SentryTest, UserIDNeedsOnlyAnIdentification) {
  testing::SocketPair pair;
  // Both ends of the pair belong to the test process, so the peer found is the user running the
  // test.
  Session peer(ctx, pair.Conn(), {});
  EXPECT_EQ(sentry.UserID(peer.ctx).value(), self);
  Session known(ctx, std::make_shared<FakeConn>("tcp", "192.0.2.1:1"), {}, {Associated("502").der});
  EXPECT_EQ(sentry.UserID(known.ctx).value(), "502");
  // Looking up the user must not sign the session in as a side effect.
  EXPECT_FALSE(IsAuthenticated(known.ctx).value());

  // A loopback address with no certificate: being local gives a client no user.
  Session stranger(ctx, std::make_shared<FakeConn>("tcp", "127.0.0.1:1"), {});
  auto refused = sentry.UserID(stranger.ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(Decision(refused.error()), "403 authorisation required");
  EXPECT_EQ(log->With("user id required").size(), 1u);

  // A failing identification is its error, unchanged.
  Session broken(ctx, std::make_shared<FakeConn>("unix", "/x"), {});
  auto failed = sentry.UserID(broken.ctx);
  ASSERT_FALSE(failed);
  // Unlike the failures of Enforce, this one is not wrapped in an HTTP refusal, so it carries no
  // status.
  EXPECT_EQ(rt::AsHTTPError(failed.error()), nullptr);
  EXPECT_EQ(log->With("user id error").size(), 1u);
}

TEST_F(SentryTest, ParameterChecks) {
  ASSERT_FALSE(sentry.AddEnforceParameter("id", [](const base::Context&, const std::string&, const std::any& v) {
    return std::any_cast<int>(v) == 1 ? base::Error() : base::New("not one");
  }));
  // The name is rejected before the null function matters, and the first check stays in place, as
  // the next two calls show.
  EXPECT_EQ(sentry.AddEnforceParameter("id", nullptr).Message(), "duplicate \"id\" enforce");
  EXPECT_EQ(Decision(sentry.EnforceParameter(ctx, "id", std::any(1))), "allowed");
  EXPECT_EQ(Decision(sentry.EnforceParameter(ctx, "id", std::any(2))), "403 not one");
  EXPECT_EQ(Decision(sentry.EnforceParameter(ctx, "other", std::any(1))), "403 authorisation required");
}

}  // namespace
}  // namespace authentication
