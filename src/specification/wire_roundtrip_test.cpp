// Every wire record comes back as it went out through JSON, property lists
// (XML and binary), XML and forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/url/url.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "common/webform/decoder.h"
#include "common/webform/encoder.h"
#include "common/webform/form.h"
#include "specification/roundtrip_testing.h"
#include "specification/wire.h"

namespace specification {
namespace {

TEST(WireRoundTrip, EveryRecordThroughEveryEncoding) {
  const std::string env = R"({"name":"PATH","value":"/bin:/usr/bin"})";
  const std::string limits =
      R"({"coreSize":1,"cpuTime":2,"dataSegment":3,"fileSize":4,"memoryLock":5,"numberOfFiles":6,)"
      R"("numberOfProcesses":7,"residentSetSize":8,"stackSize":9})";
  const std::string external =
      R"({"type":"inline","arguments":["-c","x \u003c y"],"user":"root","group":"wheel","rootDirectory":"/",)"
      R"("workingDirectory":"/tmp","additionalEnvironment":[)" + env + R"(],"redirectStandardOut":"/tmp/out",)"
      R"("redirectStandardError":"/tmp/err","processSchedulingPriority":-5,"throttleDiskReads":false,)"
      R"("fileCreationModeMask":18,"softResourceLimits":)" + limits + R"(,"hardResourceLimits":)" + limits +
      R"(,"executable":"/bin/sh","inline":"echo hi","encoding":"UTF-8"})";
  const std::string criterion = R"({"type":"contains","source":"qke:stdout+stderr","value":"ok"})";
  const std::string sample =
      R"({"source":"execute external","initialDelay":0,"frequency":60,"window":5,"limit":600,)"
      R"("criteria":[{"type":"not equal","value":1,"result":true}],"external":)" + external +
      R"(,"externalCriterion":)" + criterion + "}";

  const std::vector<std::pair<std::string, std::function<void()>>> trips = {
      {"event",
       [] {
         const std::string all =
             R"({"uniqueID":"E1","domain":"D1","enabled":false,"name":"Nightly","notes":"n","image":"calendar",)"
             R"("tool":"t","behaviours":["can perform in parallel","can perform on demand"],)"
             R"("accessRights":["can read","can remove"]})";
         // Forms never carry the domain or the access rights.
         RoundTrip<privateEvent>(all).Run(
             R"({"uniqueID":"E1","enabled":false,"name":"Nightly","notes":"n","image":"calendar","tool":"t",)"
             R"("behaviours":["can perform in parallel","can perform on demand"],"accessRights":null})");
       }},
      {"notification context value",
       [] { RoundTrip<privateNotificationContextValue>(R"({"name":"k","value":"v"})").Run(R"({"name":"k","value":"v"})"); }},
      {"environment variable", [&] { RoundTrip<privateEnvironmentVariable>(env).Run(env); }},
      {"resource limits", [&] { RoundTrip<privateResourceLimits>(limits).Run(limits); }},
      {"external", [&] { RoundTrip<privateExternal>(external).Run(external); }},
      {"external criterion", [&] { RoundTrip<privateExternalCriterion>(criterion).Run(criterion); }},
      {"sample criterion",
       [] {
         const std::string c = R"({"type":"equal","value":0,"result":false})";
         RoundTrip<privateSampleCriterion>(c).Run(c);
       }},
      {"sample", [&] { RoundTrip<privateSample>(sample).Run(sample); }},
      {"cron expression",
       [] {
         const std::string c =
             R"({"type":"segmented","expression":"0 0 * * *","second":"0","minute":"5","hour":"4",)"
             R"("dayOfMonth":"1","month":"2","dayOfWeek":"3","year":"2030"})";
         RoundTrip<privateCronExpression>(c).Run(c);
       }},
      {"process signature",
       [] {
         const std::string p =
             R"({"type":"localised name","comparison":"contains","options":["case sensitive"],)"
             R"("bundleIdentifier":"com.example.app","name":"App","localisedName":"Appli"})";
         RoundTrip<privateProcessSignature>(p).Run(p);
       }},
      {"application description",
       [&] {
         const std::string a = R"({"path":"/Applications/A.app","open":["/tmp/a.txt"],"arguments":["-x"],)"
                               R"("user":"QKE:active user","additionalEnvironment":[)" + env +
                               R"(],"visibility":"hidden","behaviours":["new instance"]})";
         RoundTrip<privateApplicationDescription>(a).Run(a);
       }},
      {"geolocation",
       [] {
         const std::string g = R"({"latitude":-33.8688,"longitude":151.2093})";
         RoundTrip<privateGeolocation>(g).Run(g);
       }},
      {"power-source filter",
       [] {
         const std::string f = R"({"transportType":"internal","name":"InternalBattery-0","comparison":"equal to",)"
                               R"("options":["case sensitive"],"charging":true})";
         RoundTrip<privatePowerSourceFilter>(f).Run(f);
       }},
      {"TLS options",
       [] {
         const std::string s = R"({"keychain":"","peerName":"peer","allow":["invalid certificate chain"],"level":"negotiated"})";
         RoundTrip<privateSSL>(s).Run(s);
       }},
      {"URL options", [] { RoundTrip<privateURLOptions>("{}").Run("{}"); }},
  };
  for (const auto& [name, run] : trips) {
    SCOPED_TRACE(name);
    run();
  }
}

// XML writes no item for an empty list (at most the wrapper of a list of
// records), so it comes back unset; the other encodings keep it empty.
TEST(WireRoundTrip, XMLDropsEmptyLists) {
  privateExternal x;
  ASSERT_FALSE(base::json::Unmarshal(R"({"arguments":[],"additionalEnvironment":[]})", x));
  auto xml = base::xml::Marshal(x);
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml, "<external><additionalenvironment></additionalenvironment></external>");
  privateExternal fromXML;
  ASSERT_FALSE(base::xml::Unmarshal(*xml, fromXML));
  EXPECT_EQ(base::json::Marshal(fromXML).value(), "{}");
  auto plist = common::plist::Marshal(x, common::plist::Format::kBinary);
  ASSERT_TRUE(plist);
  privateExternal back;
  ASSERT_FALSE(common::plist::Unmarshal(*plist, back).err);
  EXPECT_EQ(base::json::Marshal(back).value(), R"({"arguments":[],"additionalEnvironment":[]})");
}

// An empty text in a list is an item like any other: XML writes it, and the
// record reads back as it was.
TEST(WireRoundTrip, XMLKeepsEmptyTextsInLists) {
  struct Case {
    std::string json;
    std::string xml;
  };
  const Case externals[] = {
      {R"({"arguments":["-a",""]})", "<external><arguments>-a</arguments><arguments></arguments></external>"},
      {R"({"arguments":[""]})", "<external><arguments></arguments></external>"},
  };
  for (const auto& c : externals) {
    privateExternal x;
    ASSERT_FALSE(base::json::Unmarshal(c.json, x));
    auto xml = base::xml::Marshal(x);
    ASSERT_TRUE(xml);
    EXPECT_EQ(*xml, c.xml);
    privateExternal back;
    ASSERT_FALSE(base::xml::Unmarshal(*xml, back));
    EXPECT_EQ(base::json::Marshal(back).value(), c.json);
  }
  privateApplicationDescription a;
  const std::string json = R"({"path":"/A.app","open":["","/tmp/a.txt",""]})";
  ASSERT_FALSE(base::json::Unmarshal(json, a));
  privateApplicationDescription back;
  ASSERT_FALSE(base::xml::Unmarshal(base::xml::Marshal(a).value(), back));
  EXPECT_EQ(base::json::Marshal(back).value(), json);
}

// An enumeration's JSON form is its text: a number is a type error wherever
// the enumeration sits, and nothing of it is stored.
TEST(WireRoundTrip, JSONNumbersAreNoEnumerations) {
  struct Case {
    std::string json;
    std::function<base::Error(std::string_view)> decode;
    std::string want;
  };
  auto into = []<class T>(T*) {
    return [](std::string_view text) {
      T v;
      return base::json::Unmarshal(text, v);
    };
  };
  const Case cases[] = {
      {R"({"type":99})", into((privateAction*)nullptr),
       "json: cannot unmarshal number into struct field privateAction.type of type specification.ActionType"},
      {R"({"type":5})", into((privateAction*)nullptr),
       "json: cannot unmarshal number into struct field privateAction.type of type specification.ActionType"},
      {R"({"behaviours":[3]})", into((privateEvent*)nullptr),
       "json: cannot unmarshal number into struct field privateEvent.behaviours of type specification.Behaviour"},
      {R"({"accessRights":[7]})", into((privateEvent*)nullptr),
       // The access rights decode themselves, so the message names no field.
       "json: cannot unmarshal number into value of type specification.Right"},
      {R"({"type":"daily","days":[8]})", into((privateTrigger*)nullptr),
       "json: cannot unmarshal number into struct field privateTrigger.days of type specification.Day"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.json).Message(), c.want) << c.json;
}

}  // namespace
}  // namespace specification
