// The rights the service hub registers for the schedule's route table: a
// query is for everyone and an action for administrators, unless the
// route's "right" option says otherwise.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "client/defaults.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "specification/api/web.h"
#include "specification/inmemory/records.h"

namespace client {
namespace {

TEST(ScheduleRights, EveryRouteGetsTheRuleOfItsKindOrOfItsOption) {
  broadcast::BroadcastController bc{"test", nullptr, base::Logger()};
  authorisation::Authorisation auth(bc, base::Logger());
  auto table = specification::NewWebInterface(common::specification::runtime::annotation::MissingAnnotator(), nullptr);
  size_t routes = 0;
  ASSERT_FALSE(table->Routes([&](common::specification::runtime::web::Route r) {
    ++routes;
    return addDefaultRights(auth, r);
  }));
  ASSERT_EQ(auth.Rights().size(), routes) << "a route without its right";
  ASSERT_EQ(routes, specification::Operations().size());

  std::map<specification::AuthorisationRule, std::set<std::string>> exceptions;  // rules the kind does not give
  for (const auto& right : auth.Rights()) {
    std::string name = right->PrivateSignature.value_or("").value;
    auto route = table->Route(name);
    ASSERT_TRUE(route) << name;
    auto rule = right->PrivateDefaultRule.value_or(specification::AuthorisationRule());
    EXPECT_TRUE(rule == specification::AuthorisationRule::kUniversal ||
                rule == specification::AuthorisationRule::kAdministrator)
        << name << " has no default rule";
    auto byKind = route->Variable ? specification::AuthorisationRule::kUniversal
                                  : specification::AuthorisationRule::kAdministrator;
    if (rule != byKind) exceptions[rule].insert(name);
  }
  // A query is anyone's, an action the administrator's, but for the
  // exceptions below (a new one goes in src/client/defaults.cpp and here).
  EXPECT_EQ(exceptions[specification::AuthorisationRule::kAdministrator],
            (std::set<std::string>{"log.recent", "log.filterlevel"}));
  EXPECT_EQ(exceptions[specification::AuthorisationRule::kUniversal],
            (std::set<std::string>{"astronomic.sunobservation", "audio.setsystemvolume", "audio.setsystemmastervolume",
                                   "audio.setsystemmute", "audio.setvolume", "audio.setmute", "notifications.postpone",
                                   "notifications.cancel"}));

  common::specification::runtime::web::Route bogus;
  bogus.Name = "extra.route";
  bogus.Options = std::map<std::string, std::string>{{"right", "bogus"}};
  EXPECT_EQ(addDefaultRights(auth, bogus).Message(), "unsupported right option \"bogus\"");
}

}  // namespace
}  // namespace client
