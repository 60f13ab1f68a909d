// The validators of events, actions, conditions and the records inside
// them, read through the wire records decoded from JSON.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "common/specification/runtime/validation/constraint.h"
#include "common/specification/runtime/validation/report.h"
#include "specification/validators.h"
#include "specification/validators_testing.h"
#include "specification/wire.h"
#include "specification/wire_testing.h"

namespace specification {
namespace {

namespace validation = common::specification::runtime::validation;

TEST(Validators, AnEventGathersTheFailuresOfItsFieldsActionsAndConditionsUnderTheirPaths) {
  auto ev = DecodeWire<privateEvent>(R"({"uniqueID":"e1","name":"","triggers":[],
      "criteria":{"conditions":[{"type":"start up","seconds":30}]},
      "actions":[{"type":"sleep"},{"type":"audio volume","level":150}]})");
  auto r = ValidateEvent(Ctx(), ev.get());
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->Path(), "");
  EXPECT_EQ(Failures(*r), (std::vector<Failure>{{"name", "minimum constraint (0>1)"},
                                                {"criteria.conditions[0].seconds", "minimum constraint (30>60)"},
                                                {"actions[1].level", "maximum constraint (150<100)"}}));
}

TEST(Validators, AValidEventGivesNoReport) {
  auto ev = DecodeWire<privateEvent>(R"({"uniqueID":"e1","name":"Night","triggers":[],"criteria":{"conditions":[]},
      "actions":[{"type":"sleep","seconds":60}]})");
  auto r = ValidateEvent(Ctx(), ev.get());
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_FALSE(*r);
}

}  // namespace
}  // namespace specification
