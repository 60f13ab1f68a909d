#include "specification/interfaces.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"

namespace specification {
namespace {

// A power source as the platform would give one: getters only.
class testPowerSource : public PowerSourceInternal {
 public:
  bool failCapacity = false;
  Got<bool> Charging() const override { return {true, {}}; }
  Got<PowerConfidence> Confidence() const override { return {}; }
  Got<PowerSourceCapacity> CurrentCapacity() const override {
    if (failCapacity) return {PowerSourceCapacity(80), base::New("exceeds maximum")};
    return {PowerSourceCapacity(80), {}};
  }
  Got<PowerHealth> Health() const override { return {PowerHealth::kGood, {}}; }
  bool IsNil_() const override { return false; }
  Got<std::string> Name() const override { return {"InternalBattery-0", {}}; }
  Got<bool> Present() const override { return {true, {}}; }
  Got<int64_t> SecondsRemaining() const override { return {}; }
  Got<PowerState> State() const override { return {PowerState::kBattery, {}}; }
  Got<PowerSourceType> Type() const override { return {PowerSourceType::kInternal, {}}; }
  std::shared_ptr<PowerSource> Type_() const override { return nullptr; }
};
QK_RECORD(testPowerSource)
QK_DEFINE_RECORD(testPowerSource)

struct powerSources {
  std::vector<std::shared_ptr<PowerSource>> Sources;
};
QK_RECORD(powerSources, QK_FIELD(Sources, "json:\"sources\" plist:\"sources\" xml:\"sources>source\""))
QK_DEFINE_RECORD(powerSources)

TEST(PowerSources, EncodeThroughTheirGetters) {
  auto source = std::make_shared<testPowerSource>();
  const powerSources list{{source}};
  auto json = base::json::Marshal(list);
  ASSERT_TRUE(json) << json.error().Message();
  EXPECT_EQ(*json,
            R"({"sources":[{"type":"internal","name":"InternalBattery-0","state":"battery","present":true,)"
            R"("health":"good","currentCapacity":80,"charging":true}]})");

  // A getter that fails leaves its member out.
  source->failCapacity = true;
  json = base::json::Marshal(*source);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->find("currentCapacity"), std::string::npos) << *json;

  auto xml = base::xml::Marshal(*source);
  ASSERT_TRUE(xml) << xml.error().Message();
  EXPECT_EQ(xml->rfind("<powersource><type>internal</type><name>InternalBattery-0</name>", 0), 0u) << *xml;
  auto plist = common::plist::Marshal(*source, common::plist::Format::kXML);
  ASSERT_TRUE(plist) << plist.error().Message();
  EXPECT_NE(plist->find("<key>type</key><string>internal</string>"), std::string::npos) << *plist;
  EXPECT_EQ(plist->find("<key>current capacity</key>"), std::string::npos) << *plist;
  EXPECT_EQ(plist->find("<key>seconds remaining</key>"), std::string::npos) << *plist;
}

}  // namespace
}  // namespace specification
