/*
 * Exercises the table of rights against a real broadcast controller, with a recorder listening for
 * its notices. Most cases look at three things together: the error text, the rule read back
 * afterwards, and whether a notice was posted. Stored forms are compared as canonical XML, so a
 * record written by hand and one made by the table can be matched directly.
 */
#include "authorisation/authorisation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broadcast/recorder_testing.h"
#include "common/plist/marshal.h"
#include "internal/log_testing.h"
#include "persistence/persistence_testing.h"
#include "specification/inmemory/records.h"

namespace authorisation {
namespace {

using specification::AuthorisationRule;
using ::testing::ElementsAre;

constexpr AuthorisationRule kUniversal = AuthorisationRule::kUniversal;
constexpr AuthorisationRule kAdministrator = AuthorisationRule::kAdministrator;

// Turns success into empty text, so a case table can hold the expected error as a plain string.
std::string text(const base::Error& err) { return err ? err.Message() : ""; }

// Starts each test with two rights already at their defaults: scheduler.setenabled for
// administrators and keepalive.ping for all. Nothing is stored for either until a test changes it.
class AuthorisationTest : public ::testing::Test {
 protected:
  AuthorisationTest() : table(*bc, base::Logger()), rec(*bc) {
    // Observing starts before the rights are added, so a post from AddRight would be caught.
    rec.Observe(table.Broadcaster());
    EXPECT_FALSE(table.AddRight("scheduler.setenabled", kAdministrator, kAdministrator));
    EXPECT_FALSE(table.AddRight("keepalive.ping", kUniversal, kUniversal));
  }

  // Folds "no such right" and "right without a rule" into the same empty answer, as Rule itself
  // does; a failed call is reported as a test failure.
  std::optional<AuthorisationRule> rule(std::string_view signature) {
    auto r = table.Rule(ctx, signature);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
  }

  // The stored record in the state file's XML form ("" when it fails).
  std::string stored() {
    auto pl = table.CreatePropertyList(ctx);
    EXPECT_TRUE(pl.has_value()) << pl.error().Message();
    return pl ? persistence::testing::CanonicalXML(*pl) : "";
  }

  base::Context ctx = base::Background();
  // Must stay above table and rec, which are built from it and have to be destroyed before it.
  std::unique_ptr<broadcast::BroadcastController> bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  Authorisation table;
  broadcast::testing::Recorder rec;
};

// The rows run against one table, so a right added by one row is there for the next. The three
// rows for "a" all fail and must leave nothing behind.
TEST_F(AuthorisationTest, AddRightChecksRulesAndSignatures) {
  struct Case {
    std::string signature;
    AuthorisationRule defaultRule;
    std::optional<AuthorisationRule> current;
    // Values outside the enumeration have no text, hence the empty quotes. The third row shows
    // that a valid default does not excuse an invalid current rule.
    std::string err;
  } cases[] = {
      {"a", AuthorisationRule(0), std::nullopt, "invalid: \"\""},
      {"a", AuthorisationRule(3), kUniversal, "invalid: \"\""},
      {"a", kUniversal, AuthorisationRule(7), "invalid: \"\""},
      {"keepalive.ping", kAdministrator, std::nullopt, "duplicate right: \"keepalive.ping\""},
      // Byte for byte: another letter case is another right.
      {"KeepAlive.Ping", kAdministrator, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    base::Error err = table.AddRight(c.signature, c.defaultRule, c.current);
    EXPECT_EQ(text(err), c.err) << c.signature;
  }
  std::vector<std::string> signatures;
  for (const Right& r : table.Rights()) signatures.push_back(r->PrivateSignature->value);
  // Only the last row adds a right, and it goes to the end: Rights keeps the order of
  // registration.
  EXPECT_THAT(signatures, ElementsAre("scheduler.setenabled", "keepalive.ping", "KeepAlive.Ping"));
  // The refused duplicate asked for administrator, so this shows that the existing right was not
  // altered.
  EXPECT_EQ(rule("keepalive.ping"), kUniversal);
  EXPECT_TRUE(rec.posts.empty());
}

TEST_F(AuthorisationTest, ApplyRightPostsEverySuccess) {
  struct Case {
    std::string signature;
    std::optional<AuthorisationRule> rule;
    std::string err;
    // The rule after the call. The rows build on each other: universal is set twice, then taken
    // back to the default twice, and the failed row leaves administrator in place. The unknown
    // signature reads as none.
    std::optional<AuthorisationRule> after;
  } cases[] = {
      {"scheduler.setenabled", kUniversal, "", kUniversal},
      {"scheduler.setenabled", kUniversal, "", kUniversal},  // unchanged: posts all the same
      {"scheduler.setenabled", std::nullopt, "", kAdministrator},
      {"scheduler.setenabled", std::nullopt, "", kAdministrator},  // already at its default
      {"scheduler.setenabled", AuthorisationRule(3), "invalid: \"\"", kAdministrator},
      {"Scheduler.SetEnabled", kUniversal, "unknown signature \"Scheduler.SetEnabled\"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so the count below covers a single call.
    rec.Clear();
    base::Error err = table.ApplyRight(ctx, c.signature, c.rule);
    EXPECT_EQ(text(err), c.err) << c.signature;
    EXPECT_EQ(rule(c.signature), c.after) << c.signature;
    if (c.err.empty()) {
      // Asserted and not just expected, because the next lines read the first post.
      ASSERT_EQ(rec.posts.size(), 1u);
      EXPECT_EQ(rec.posts[0].name, "authorisation.rights.didchange");
      EXPECT_EQ(rec.posts[0].from, table.Broadcaster());
    } else {
      EXPECT_TRUE(rec.posts.empty()) << c.signature;
    }
  }
}

// AddRight always sets a default, so a right without one can enter the table only through the
// constructor, which takes records unchecked.
TEST_F(AuthorisationTest, RightsWithoutRulesAreReadFromTheirMembers) {
  // A right without a current rule has none (the model's getter would say
  // "administrator"), and one without a default cannot be set back.
  auto noRules = std::make_shared<specification::inmemory::AuthorisationRight>();
  noRules->PrivateSignature = specification::UniqueID("bare");
  Authorisation bare(*bc, base::Logger(), {noRules});
  auto r = bare.Rule(ctx, "bare");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, std::nullopt);
  // A missing rule is an error when storing, although reading it just above was not.
  EXPECT_EQ(bare.CreatePropertyList(ctx).error().Message(), "missing rule for \"bare\"");
  EXPECT_EQ(bare.ApplyRight(ctx, "bare", std::nullopt).Message(), "no default for signature \"bare\"");

  // With a current rule and no default it is always a modification.
  EXPECT_FALSE(bare.ApplyRight(ctx, "bare", kAdministrator));
  auto pl = bare.CreatePropertyList(ctx);
  ASSERT_TRUE(pl.has_value());
  // Administrator is stored here although no default is there to differ from.
  EXPECT_THAT(persistence::testing::CanonicalXML(*pl), ::testing::HasSubstr("<key>bare</key>"));

  // A right added without a current rule is no request the sentry knows.
  EXPECT_FALSE(table.AddRight("late", kUniversal));
  // The default is universal, yet the answer is none: Rule does not fall back to the default. A
  // right that was never added looks the same to the caller.
  EXPECT_EQ(rule("late"), std::nullopt);
  EXPECT_EQ(rule("never.added"), std::nullopt);
}

TEST_F(AuthorisationTest, StoresOnlyModifications) {
  // With every right at its default the modifications key is missing altogether, not written as an
  // empty dict. The text is kept for the comparison at the end.
  const std::string empty = stored();
  EXPECT_THAT(empty, ::testing::Not(::testing::HasSubstr("modifications")));

  ASSERT_FALSE(table.ApplyRight(ctx, "scheduler.setenabled", kUniversal));
  // Universal is already the default of keepalive.ping, so this call succeeds without adding
  // anything to the stored form.
  ASSERT_FALSE(table.ApplyRight(ctx, "keepalive.ping", kUniversal));
  EXPECT_EQ(stored(), persistence::testing::CanonicalXML(persistence::testing::PlistValue(
                          "<dict><key>modifications</key><dict>"
                          "<key>scheduler.setenabled</key><string>universal</string>"
                          "</dict></dict>")));

  ASSERT_FALSE(table.ApplyRight(ctx, "scheduler.setenabled", std::nullopt));
  // Setting the right back removes its entry, and the stored form is the same as before the first
  // change.
  EXPECT_EQ(stored(), empty);
}

TEST_F(AuthorisationTest, RestoresModifications) {
  // Used twice: on a table that has the right and on one that does not.
  const base::reflect::Any record = persistence::testing::PlistValue(
      "<dict><key>modifications</key><dict>"
      "<key>scheduler.setenabled</key><string>universal</string>"
      "</dict></dict>");
  EXPECT_FALSE(table.RestoreFromPropertyList(ctx, record));
  EXPECT_EQ(rule("scheduler.setenabled"), kUniversal);
  // One stored entry gives exactly one notice, posted by ApplyRight.
  EXPECT_THAT(rec.Names(), ElementsAre("authorisation.rights.didchange"));

  // The same record where no route registers that signature: ignored with
  // a warning, and written back as it was.
  internal::testing::Lines lines;
  // Takes a logger that collects its lines, so the warning can be counted.
  Authorisation other(*bc, lines.Logger());
  ASSERT_FALSE(other.AddRight("keepalive.ping", kUniversal, kUniversal));
  EXPECT_FALSE(other.RestoreFromPropertyList(ctx, record));
  EXPECT_EQ(lines.With("stored right of an unknown route ignored").size(), 1u);
  // The kept entry is not a right: asking for its rule still answers none.
  EXPECT_EQ(other.Rule(ctx, "scheduler.setenabled").value(), std::nullopt);
  auto kept = other.CreatePropertyList(ctx);
  ASSERT_TRUE(kept.has_value());
  // The whole record comes back unchanged, with no entry for keepalive.ping, which is at its
  // default.
  EXPECT_EQ(persistence::testing::CanonicalXML(*kept), persistence::testing::CanonicalXML(record));

  // A rule outside the enumeration fails while decoding; nothing changes.
  rec.Clear();
  base::Error err = table.RestoreFromPropertyList(
      ctx, persistence::testing::PlistValue("<dict><key>modifications</key><dict>"
                                            "<key>keepalive.ping</key><string>everybody</string>"
                                            "</dict></dict>"));
  EXPECT_TRUE(err);
  EXPECT_EQ(rule("keepalive.ping"), kUniversal);
  EXPECT_TRUE(rec.posts.empty());

  // No value restores nothing.
  EXPECT_FALSE(table.RestoreFromPropertyList(ctx, base::reflect::Any()));
  // The right stays at universal, the value restored earlier: an empty value does not set rights
  // back to their defaults.
  EXPECT_EQ(rule("scheduler.setenabled"), kUniversal);
}

}  // namespace
}  // namespace authorisation
