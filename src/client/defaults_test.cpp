/*
 * Checks the three default-deciding functions with tables of cases. The first two tests call pure
 * functions and compare results. The third registers rights in one Authorisation object and then
 * reads them back, so its steps build on each other and their order matters.
 */
#include "client/defaults.h"
#include "specification/inmemory/records.h"

#include <gtest/gtest.h>

namespace client {
namespace {

namespace web = common::specification::runtime::web;

TEST(Defaults, LocalDomainFromTheTestFolder) {
  // The cases cover a bare name, a trailing slash, a full path, inner punctuation that must
  // survive, and three folders of which trimming leaves nothing.
  struct Case {
    std::string folder, want;
  } cases[] = {
      {"run1", "test-run1"},  {"run1/", "test-run1"}, {"/work/x/run1", "test-run1"},
      {"/tmp/ .r:1. ", "test-r:1"}, {"", "Local"},   {"/", "Local"}, {"..", "Local"},
  };
  for (const Case& c : cases) EXPECT_EQ(localDomain(c.folder), c.want) << "\"" << c.folder << "\"";
}

// The variables read; so do the ping, the sun's times and a history,
// actions of their tables; the
// actions on a connection's own state wait for what they changed alone;
// every other action's answer waits for the disk.
TEST(Defaults, WhatEachRoutesAnswerWaitsFor) {
  using internal::RequestKind;
  // "keepalive.ping" guards the order of the checks in requestKind, since its prefix alone would
  // make it kSession. "eventstore.store" and "eventstore.history" share a prefix but differ in
  // kind, so the whole name has to decide.
  struct Case {
    const char* name;
    bool variable;
    RequestKind want;
  } cases[] = {
      {"eventstore.events", true, RequestKind::kQuery},
      {"keepalive.ping", false, RequestKind::kQuery},
      {"astronomic.sunobservation", false, RequestKind::kQuery},
      {"eventstore.history", false, RequestKind::kQuery},
      {"eventstore.store", false, RequestKind::kChange},
      {"scheduler.enable", false, RequestKind::kChange},
      {"observer.add", false, RequestKind::kSession},
      {"authenticator.authenticate", false, RequestKind::kSession},
  };
  for (const Case& c : cases) {
    web::Route r;
    r.Name = c.name;
    r.Variable = c.variable;
    EXPECT_EQ(requestKind(r), c.want) << c.name;
  }
}

TEST(Defaults, RightsFromTheVariableFlagAndTheOption) {
  broadcast::BroadcastController bc{"test", nullptr, base::Logger()};
  authorisation::Authorisation auth(bc, base::Logger());
  auto route = [](std::string name, bool variable, std::optional<std::string> right) {
    web::Route r;
    r.Name = std::move(name);
    r.Variable = variable;
    // Options is filled only when a right is given, so the nullopt cases exercise the rule that
    // comes from the variable flag alone.
    if (right) r.Options = std::map<std::string, std::string>{{"right", *right}};
    return r;
  };
  // The first two cases take the rule from the flag; the last two set the option against the flag
  // and expect the option to win.
  struct Case {
    web::Route route;
    specification::AuthorisationRule want;
  } cases[] = {
      {route("a.op", false, std::nullopt), specification::AuthorisationRule::kAdministrator},
      {route("a.var", true, std::nullopt), specification::AuthorisationRule::kUniversal},
      {route("a.opu", false, "universal"), specification::AuthorisationRule::kUniversal},
      {route("a.vara", true, "administrator"), specification::AuthorisationRule::kAdministrator},
  };
  // An Error tests true when it holds a failure, so ASSERT_FALSE means the right was registered.
  for (const Case& c : cases) ASSERT_FALSE(addDefaultRights(auth, c.route)) << c.route.Name;
  ASSERT_EQ(auth.Rights().size(), std::size(cases));
  // Compares by index, which relies on Rights() listing the rights in the order they were added.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& right = auth.Rights()[i];
    EXPECT_EQ(right->PrivateSignature.value_or("").value, cases[i].route.Name);
    EXPECT_EQ(right->PrivateDefaultRule, cases[i].want) << cases[i].route.Name;
    EXPECT_EQ(right->PrivateRule, cases[i].want) << "the current rule starts as the default";
  }
  EXPECT_EQ(addDefaultRights(auth, route("a.bad", false, "root")).Message(), "unsupported right option \"root\"");
  // "a.op" was registered by the first case, so this call must come after the loop to meet the
  // duplicate.
  EXPECT_EQ(addDefaultRights(auth, route("a.op", false, std::nullopt)).Message(), "duplicate right: \"a.op\"");
}

}  // namespace
}  // namespace client
