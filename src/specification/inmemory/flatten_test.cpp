// The in-memory records written into the editor's flatten tree: which
// fields appear, in which order, with which state, weight, length and kind
// text; lists with absent items; nested walks and their errors; and that
// flattening reads nothing through the getters.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "common/specification/runtime/flatten/flatten.h"
#include "specification/debug_log_testing.h"
#include "specification/inmemory/records.h"
#include "specification/wire_testing.h"

namespace specification::inmemory {
namespace {

namespace flatten = ::common::specification::runtime::flatten;
using Lines = std::vector<std::string>;

// A record from its JSON text.
template <class R>
std::shared_ptr<R> From(std::string_view json) {
  // The record is returned even when decoding fails: the expectation only records the failure,
  // with the error and the text that caused it, since a fatal assertion cannot be used in a
  // function that returns a value. The pointer is therefore not null, and callers dereference it
  // without a check.
  auto r = std::make_shared<R>();
  base::Error err = base::json::Unmarshal(json, *r);
  EXPECT_FALSE(err) << err.Message() << " in " << json;
  return r;
}

// Every node below the root, in the order made, as "path state attrs":
// "days exists weight=9 length=2", "days[0] exists weight=0",
// "cron.type exists weight=0 value=single".
void Dump(const flatten::fnode& node, const std::string& prefix, Lines& out) {
  // Depth first: a node's line is pushed before the call for its children, so a nested record's
  // lines stand directly after its field's line and before the next field. The node passed in gets
  // no line itself, which is why the root's name has to be taken separately.
  for (const auto& child : node.children) {
    // An index of 0 or more marks a list element, which joins its list's path without a dot; a
    // named node gets a dot unless it stands at the top. So "context" gives "context[2]", and the
    // field "value" below it gives "context[2].value".
    std::string path = child->idx >= 0 ? prefix + "[" + std::to_string(child->idx) + "]"
                                       : (prefix.empty() ? "" : prefix + ".") + child->name;
    std::string line = path + " " + std::string(flatten::String(child->state));
    // Attributes keep the order in which they were appended, so weight comes before length or
    // value in the expected texts. An empty text still prints its key, as in "value=", and a node
    // without attributes ends at its state.
    for (const auto& a : child->attrs) line += " " + a.key + "=" + a.value.Text();
    out.push_back(line);
    Dump(*child, path, out);
  }
}

// What one flattening gave. The lines are filled in after an error too, so a test can compare the
// part of the tree written before the failure.
struct Tree {
  base::Error err;
  std::string root;
  Lines lines;
};

// Flattens the record into a fresh tree and copies the result out as text, so nothing returned
// refers to the tree or to the record. The error is kept for the caller to judge and does not stop
// the dump. Taking the interface lets records of different types and kind views share this helper.
Tree Flat(const flatten::Flattens& record) {
  flatten::Flatten tree;
  Tree out;
  out.err = record.Flatten_(Ctx(), tree);
  out.root = tree.Root();
  // The callback stops the visit at its first node because Dump already descends through the
  // children; going on would write the nested nodes a second time, with paths that lack their
  // parents.
  tree.All([&](const flatten::Flattened& n) {
    Dump(*n.node, "", out.lines);
    return false;  // the root only
  });
  return out;
}

// For records that are expected to flatten without an error. An error fails the test but the lines
// are still returned, so the caller's comparison also shows how far the walk came.
Lines LinesOf(const flatten::Flattens& record) {
  Tree t = Flat(record);
  EXPECT_FALSE(t.err) << t.err.Message();
  return t.lines;
}

// The lines of an event with nothing stored, in node order. Weight 1 is not among them: weights
// count the record's fields, not the nodes written. Tests below pick entries by position, where 7
// is triggers, 8 is criteria and 9 is actions, so a line added or moved here shifts their
// expectations too.
const Lines kEmptyEvent = {
    "uniqueID omitted with default weight=0", "enabled omitted with default weight=2",
    "name omitted with default weight=3",     "notes omitted with default weight=4",
    "image omitted weight=5",                 "tool omitted weight=6",
    "behaviours omitted weight=7",            "triggers omitted with default weight=8",
    "criteria omitted with default weight=9", "actions omitted with default weight=10",
};

// The three events cover nothing stored, only unlisted fields stored, and values stored that look
// empty.
TEST(FlattenEvent, EmptyEventHasTenEntriesAndNeverItsDomainOrRights) {
  Event empty;
  Tree t = Flat(empty);
  EXPECT_FALSE(t.err);
  EXPECT_EQ(t.root, "event");
  EXPECT_EQ(t.lines, kEmptyEvent);

  // Both fields are stored here, yet the lines equal those of the empty event: the domain and the
  // access rights have no node, set or not.
  auto hidden = From<Event>(R"({"domain":"D","accessRights":["can read"]})");
  EXPECT_EQ(LinesOf(*hidden), kEmptyEvent);

  // Presence decides, not the value: false, an empty string and an empty list are all "exists". An
  // empty list has length 0 and no elements, a repeated behaviour keeps a node for each
  // occurrence, and the empty criteria object is a set record whose own two fields are listed as
  // unset.
  auto set = From<Event>(R"({"uniqueID":"E","enabled":false,"notes":"","behaviours":["can perform on demand","can perform on demand"],
                             "triggers":[],"criteria":{},"actions":[]})");
  EXPECT_EQ(LinesOf(*set), (Lines{
                               "uniqueID exists weight=0",
                               "enabled exists weight=2",
                               "name omitted with default weight=3",
                               "notes exists weight=4",
                               "image omitted weight=5",
                               "tool omitted weight=6",
                               "behaviours exists weight=7 length=2",
                               "behaviours[0] exists weight=0",
                               "behaviours[1] exists weight=1",
                               "triggers exists weight=8 length=0",
                               "criteria exists weight=9",
                               "criteria.requires omitted with default weight=0",
                               "criteria.conditions omitted with default weight=1",
                               "actions exists weight=10 length=0",
                           }));
}

// Three items with the middle one absent: the length counts it, it has no
// node, and the last keeps its index.
TEST(FlattenEvent, AbsentItemsOfRecordListsAreSkipped) {
  // Entry 7 of the empty event, the unset triggers, is replaced by the list and its elements; the
  // other nine entries stay as they were. Both trigger kinds write nothing but their type, which
  // keeps the expected text short.
  auto event = From<Event>(R"({"triggers":[{"type":"sleep"},null,{"type":"power on"}]})");
  EXPECT_EQ(LinesOf(*event), (Lines{
                                 kEmptyEvent[0], kEmptyEvent[1], kEmptyEvent[2], kEmptyEvent[3], kEmptyEvent[4],
                                 kEmptyEvent[5], kEmptyEvent[6],
                                 "triggers exists weight=8 length=3",
                                 "triggers[0] exists weight=0",
                                 "triggers[0].type exists weight=0 value=sleep",
                                 "triggers[2] exists weight=2",
                                 "triggers[2].type exists weight=0 value=power on",
                                 kEmptyEvent[8], kEmptyEvent[9],
                             }));

  // The same rule for a list inside an action. The order is that of the kind, not of the weights:
  // context has weight 4 but follows message with weight 9.
  auto warn = From<Action>(R"({"type":"warn","context":[{"name":"a","value":"1"},null,{"name":"b","value":"2"}]})");
  EXPECT_EQ(LinesOf(*warn), (Lines{
                                "type exists weight=0 value=warn",
                                "seconds omitted with default weight=1",
                                "image omitted weight=8",
                                "message omitted weight=9",
                                "context exists weight=4 length=3",
                                "context[0] exists weight=0",
                                "context[0].name exists weight=0",
                                "context[0].value exists weight=1",
                                "context[2] exists weight=2",
                                "context[2].name exists weight=0",
                                "context[2].value exists weight=1",
                            }));

  // The same rule for conditions. Each present one also lists its own unset invert field, so the
  // gap at index 1 shows in the paths of the nested fields as well as in the elements.
  auto criteria = From<Criteria>(R"({"conditions":[{"type":"full screen"},null,{"type":"console user"}]})");
  EXPECT_EQ(LinesOf(*criteria), (Lines{
                                    "requires omitted with default weight=0",
                                    "conditions exists weight=1 length=3",
                                    "conditions[0] exists weight=0",
                                    "conditions[0].type exists weight=0 value=full screen",
                                    "conditions[0].invert omitted with default weight=1",
                                    "conditions[2] exists weight=2",
                                    "conditions[2].type exists weight=0 value=console user",
                                    "conditions[2].invert omitted with default weight=1",
                                }));
}

// A trigger whose flattening fails ends the event's: what came before stays,
// nothing after it is written.
struct FailingTrigger final : Trigger {
  // Writes one node before it fails, so the test can tell that nodes made before an error are
  // kept. The node has no attributes, which is why its expected line ends at "exists".
  base::Error Flatten_(const base::Context&, flatten::Flattener& f) const override {
    f.Append("broken", flatten::State::kExists, {});
    return base::Errorf("trigger cannot be flattened");
  }
};

TEST(FlattenEvent, NestedErrorEndsTheWalkAtOnce) {
  // Criteria and actions are set because they come after the triggers: with both present in the
  // record, their absence from the lines shows that the walk really ended and did not just find
  // them empty.
  auto event = From<Event>(R"({"criteria":{},"actions":[{}]})");
  auto failing = std::make_shared<FailingTrigger>();
  // Assigned to the stored member directly, since JSON cannot produce the failing type. The
  // ordinary second trigger would give "triggers[1]" if the loop went on after the error. The
  // length is still 2, because it is written before the first item is walked.
  event->PrivateTriggers = std::vector<std::shared_ptr<Trigger>>{failing, std::make_shared<Trigger>()};
  Tree t = Flat(*event);
  // The error reaches the caller with its text unchanged; no path or index is put before it on the
  // way up.
  EXPECT_EQ(t.err.Message(), "trigger cannot be flattened");
  EXPECT_EQ(t.lines, (Lines{
                         kEmptyEvent[0], kEmptyEvent[1], kEmptyEvent[2], kEmptyEvent[3], kEmptyEvent[4],
                         kEmptyEvent[5], kEmptyEvent[6],
                         "triggers exists weight=8 length=2",
                         "triggers[0] exists weight=0",
                         "triggers[0].broken exists",
                     }));
}

TEST(FlattenEvent, ActiveEventHoldsItsEventUnderItsOwnRoot) {
  // Without an event the field is a single line, and none of the event's fields appear below it.
  ActiveEvent bare;
  Tree t = Flat(bare);
  EXPECT_EQ(t.root, "activeEvent");
  EXPECT_EQ(t.lines, (Lines{"activeID omitted with default weight=0", "activity omitted with default weight=1",
                            "event omitted with default weight=2"}));

  // With an empty event set, the event's ten lines follow under the "event." prefix, with the
  // weights they have in an event flattened by itself. The root stays "activeEvent": a nested
  // record writes under its field's node and does not rename the tree.
  auto active = From<ActiveEvent>(R"({"activeID":"A","event":{}})");
  t = Flat(*active);
  EXPECT_EQ(t.root, "activeEvent");
  Lines want = {"activeID exists weight=0", "activity omitted with default weight=1", "event exists weight=2"};
  for (const auto& line : kEmptyEvent) want.push_back("event." + line);
  EXPECT_EQ(t.lines, want);
}

// One row of a table test. The record is held through the flattening interface so that a single
// table can mix record types, as the condition and small record tests do.
struct Case {
  std::string name;
  std::shared_ptr<flatten::Flattens> record;
  Lines want;
};

// The trace is opened inside the loop body, so a failure names its own row and the name is dropped
// before the next one. The comparison is not fatal, so a wrong row does not hide the rows after
// it.
void ExpectAll(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinesOf(*c.record), c.want);
  }
}

// A field is written because the stored kind owns it, not because it is set: the date of the daily
// trigger and the seconds of the power on trigger are stored but have no line. A trigger without a
// type is flattened as the default kind, once, with its type marked as omitted with default.
TEST(FlattenTrigger, KindsWriteTheirOwnFieldsInTheirOwnOrder) {
  auto outside = std::make_shared<Trigger>();
  // Code 22 has no text, so the value is empty. The state is still "exists" because a type is
  // stored, and since no kind matches, no kind fields follow.
  outside->PrivateType = TriggerType(22);
  // In the cron row the nested expression follows the same rule by its own type: "single" writes
  // the expression, and the stored minute is left out. In the power state row, now counts as set
  // from its presence alone, without deciding which type of value "battery" is. The state of an
  // unset field belongs to the kind: mute is plainly omitted here but has a default in the audio
  // mute action.
  ExpectAll({
      {"untyped: a once trigger",
       From<Trigger>("{}"),
       {"type omitted with default weight=0 value=once", "date omitted with default weight=1",
        "availability omitted with default weight=2", "scatter omitted with default weight=3",
        "quiet omitted with default weight=4", "drift omitted with default weight=5", "notifyPostpone omitted weight=6",
        "notifyCancel omitted weight=7"}},
      {"daily with two days",
       From<Trigger>(R"({"type":"daily","days":["Monday","Friday"],"quiet":true})"),
       {"type exists weight=0 value=daily", "secondsFromMidnight omitted with default weight=8",
        "days exists weight=9 length=2", "days[0] exists weight=0", "days[1] exists weight=1",
        "availability omitted with default weight=2", "scatter omitted with default weight=3",
        "quiet exists weight=4", "drift omitted with default weight=5", "notifyPostpone omitted weight=6",
        "notifyCancel omitted weight=7"}},
      {"daily without days",
       From<Trigger>(R"({"type":"daily","date":"2025-03-14T09:05:03Z"})"),
       {"type exists weight=0 value=daily", "secondsFromMidnight omitted with default weight=8",
        "days omitted with default weight=9", "availability omitted with default weight=2",
        "scatter omitted with default weight=3", "quiet omitted with default weight=4",
        "drift omitted with default weight=5", "notifyPostpone omitted weight=6", "notifyCancel omitted weight=7"}},
      {"power on", From<Trigger>(R"({"type":"power on","seconds":5})"), {"type exists weight=0 value=power on"}},
      {"user session time: node order is not weight order",
       From<Trigger>(R"({"type":"user session time","wakeUp":false})"),
       {"type exists weight=0 value=user session time", "sessionAge omitted with default weight=18",
        "sessionType omitted with default weight=17", "wakeUp exists weight=19", "quiet omitted with default weight=4",
        "drift omitted with default weight=5"}},
      {"audio mute: mute has no default here",
       From<Trigger>(R"({"type":"audio mute"})"),
       {"type exists weight=0 value=audio mute", "mute omitted weight=31", "audioDevice omitted with default weight=32"}},
      {"cron with its expression",
       From<Trigger>(R"({"type":"cron","cron":{"type":"single","minute":"5"},"notifyCancel":true})"),
       {"type exists weight=0 value=cron", "cron exists weight=11", "cron.type exists weight=0 value=single",
        "cron.expression omitted with default weight=1", "availability omitted with default weight=2",
        "scatter omitted with default weight=3", "quiet omitted with default weight=4",
        "drift omitted with default weight=5", "notifyPostpone omitted weight=6", "notifyCancel exists weight=7"}},
      {"power state by presence of its values",
       From<Trigger>(R"({"type":"power state","now":"battery","filter":{"charging":true}})"),
       {"type exists weight=0 value=power state", "now exists weight=21", "before omitted with default weight=22",
        "filter exists weight=23", "filter.transportType omitted with default weight=0",
        "filter.name omitted weight=1", "filter.comparison omitted with default weight=2",
        "filter.options omitted weight=3", "filter.charging exists weight=4"}},
      {"a code outside the enumeration", outside, {"type exists weight=0 value="}},
  });
}

TEST(FlattenAction, KindsWriteTheirOwnFieldsInTheirOwnOrder) {
  auto zero = std::make_shared<Action>();
  // A stored code 0 is not the same as no type. The default kind, sleep, stands in only when
  // nothing is stored, so this action gives an empty text and no seconds line, while the untyped
  // one gives "sleep" and its seconds.
  zero->PrivateType = ActionType(0);
  auto beyond = std::make_shared<Action>();
  beyond->PrivateType = ActionType(32);
  // Seconds are stored to show that a kind outside the enumeration writes no fields even when
  // there is something to write.
  beyond->PrivateSeconds = 5;
  // In the execute external row the nested type "inline" selects inline and encoding, weights 15
  // and 16, and skips weight 14, which is the executable of the "external" type. The continue
  // field comes after the whole nested record because a record is walked as soon as its own node
  // is written.
  ExpectAll({
      {"untyped: a sleep action", From<Action>("{}"),
       {"type omitted with default weight=0 value=sleep", "seconds omitted with default weight=1"}},
      {"code 0", zero, {"type exists weight=0 value="}},
      {"code 32", beyond, {"type exists weight=0 value="}},
      {"sleep with a message", From<Action>(R"({"type":"sleep","seconds":3,"message":"m"})"),
       {"type exists weight=0 value=sleep", "seconds exists weight=1"}},
      {"restart", From<Action>(R"({"type":"restart","seconds":3})"), {"type exists weight=0 value=restart"}},
      {"await user session time", From<Action>(R"({"type":"await user session time"})"),
       {"type exists weight=0 value=await user session time", "sessionAge omitted with default weight=24",
        "sessionType omitted with default weight=23", "wakeUp omitted weight=25", "quiet omitted with default weight=13",
        "drift omitted with default weight=14"}},
      {"audio mute: mute has a default here", From<Action>(R"({"type":"audio mute"})"),
       {"type exists weight=0 value=audio mute", "mute omitted with default weight=38",
        "audioDevice omitted with default weight=37"}},
      {"execute external", From<Action>(R"({"type":"execute external","external":{"type":"inline"},"continue":"on exit"})"),
       {"type exists weight=0 value=execute external", "external exists weight=5",
        "external.type exists weight=0 value=inline", "external.arguments omitted weight=1",
        "external.user omitted with default weight=2", "external.group omitted weight=3",
        "external.rootDirectory omitted weight=4", "external.workingDirectory omitted with default weight=5",
        "external.additionalEnvironment omitted weight=6", "external.redirectStandardOut omitted weight=7",
        "external.redirectStandardError omitted weight=8", "external.processSchedulingPriority omitted weight=9",
        "external.throttleDiskReads omitted with default weight=10", "external.fileCreationModeMask omitted weight=11",
        "external.softResourceLimits omitted weight=12", "external.hardResourceLimits omitted weight=13",
        "external.inline omitted weight=15", "external.encoding omitted with default weight=16",
        "continue exists weight=6"}},
      {"launch application", From<Action>(R"({"type":"launch application","applicationDescription":{"open":[]}})"),
       {"type exists weight=0 value=launch application", "applicationDescription exists weight=7",
        "applicationDescription.path omitted weight=0", "applicationDescription.open exists weight=1 length=0",
        "applicationDescription.arguments omitted weight=2", "applicationDescription.user omitted with default weight=3",
        "applicationDescription.additionalEnvironment omitted weight=4",
        "applicationDescription.visibility omitted with default weight=5",
        "applicationDescription.behaviours omitted weight=6"}},
  });
}

// The same two bounds differ by kind: an unset bound is plainly omitted in a date range but has a
// default in a sun condition. The days given to the date range are stored but not part of that
// kind. In the running processes row the first item is absent, so the length is 2 while the only
// element is "processes[1]".
TEST(FlattenCondition, KindsWriteTheirOwnFieldsInTheirOwnOrder) {
  ExpectAll({
      {"no fields: a boolean condition", From<Condition>("{}"),
       {"type omitted with default weight=0 value=boolean", "invert omitted with default weight=1",
        "canPerform omitted with default weight=2"}},
      {"date range: bounds without default", From<Condition>(R"({"type":"date range","days":["Monday"]})"),
       {"type exists weight=0 value=date range", "invert omitted with default weight=1", "notBefore omitted weight=4",
        "notAfter omitted weight=5"}},
      {"sun: bounds with default", From<Condition>(R"({"type":"sun","notAfter":"dusk","geolocation":{"latitude":1}})"),
       {"type exists weight=0 value=sun", "invert omitted with default weight=1",
        "notBefore omitted with default weight=4", "notAfter exists weight=5", "geolocation exists weight=15",
        "geolocation.latitude exists weight=0", "geolocation.longitude omitted with default weight=1",
        "date omitted weight=16"}},
      {"battery health: node order is not weight order", From<Condition>(R"({"type":"battery health","invert":true})"),
       {"type exists weight=0 value=battery health", "invert exists weight=1", "health omitted with default weight=11",
        "comparison omitted with default weight=12", "filter omitted weight=10"}},
      {"running processes", From<Condition>(R"({"type":"running processes","processes":[null,{"type":"bundle identifier"}]})"),
       {"type exists weight=0 value=running processes", "invert omitted with default weight=1",
        "processes exists weight=8 length=2", "processes[1] exists weight=1",
        "processes[1].type exists weight=0 value=bundle identifier",
        "processes[1].comparison omitted with default weight=1", "processes[1].options omitted weight=2",
        "processes[1].bundleIdentifier omitted weight=3"}},
      {"sample without its record", From<Condition>(R"({"type":"sample"})"),
       {"type exists weight=0 value=sample", "invert omitted with default weight=1", "sample omitted weight=7"}},
      {"criteria without conditions", From<Criteria>("{}"),
       {"requires omitted with default weight=0", "conditions omitted with default weight=1"}},
      {"criteria with no conditions", From<Criteria>(R"({"requires":"none","conditions":[]})"),
       {"requires exists weight=0", "conditions exists weight=1 length=0"}},
  });
}

TEST(FlattenRecords, SmallRecordsAndRoots) {
  auto logged = From<LogMessage>(R"({"group":"g","message":"m"})");
  // Source code 2 has no text either, but a sample still writes the fields that do not depend on
  // its source, from initialDelay to criteria. Only external and externalCriterion, which the
  // default source adds in the last row, are missing.
  auto noSource = std::make_shared<Sample>();
  noSource->PrivateSource = SourceType(2);
  // Some fields depart from plain presence. The queued warning's date exists although the JSON has
  // none, because it always holds a value. The log message's attributes have a length of 0
  // although they are omitted, while other unset lists have no length. The server domain's
  // contentRights are set but get no line, and the device domain's sourceId is left out because
  // only the server kind writes it.
  ExpectAll({
      {"external criterion", From<ExternalCriterion>(R"({"type":"contains","source":"qke:stdout"})"),
       {"type exists weight=0 value=contains", "source exists weight=1", "value omitted weight=2"}},
      {"exit code", From<ExternalCriterion>(R"({"source":"qke:stdout"})"),
       {"type omitted with default weight=0 value=exit code"}},
      {"server domain", From<Domain>(R"({"type":"server","contentRights":["can read"]})"),
       {"uniqueID omitted with default weight=0", "name omitted with default weight=1",
        "type exists weight=2 value=server", "sourceId omitted with default weight=4"}},
      {"device domain", From<Domain>(R"({"sourceId":"S"})"),
       {"uniqueID omitted with default weight=0", "name omitted with default weight=1",
        "type omitted with default weight=2 value=device"}},
      {"empty external", From<External>("{}"),
       {"type omitted with default weight=0 value=external", "arguments omitted weight=1",
        "user omitted with default weight=2", "group omitted weight=3", "rootDirectory omitted weight=4",
        "workingDirectory omitted with default weight=5", "additionalEnvironment omitted weight=6",
        "redirectStandardOut omitted weight=7", "redirectStandardError omitted weight=8",
        "processSchedulingPriority omitted weight=9", "throttleDiskReads omitted with default weight=10",
        "fileCreationModeMask omitted weight=11", "softResourceLimits omitted weight=12",
        "hardResourceLimits omitted weight=13", "executable omitted weight=14"}},
      {"segmented cron", From<CronExpression>(R"({"expression":"* * * * *","year":"2030"})"),
       {"type omitted with default weight=0 value=segmented", "second omitted with default weight=2",
        "minute omitted with default weight=3", "hour omitted with default weight=4",
        "dayOfMonth omitted with default weight=5", "month omitted with default weight=6",
        "dayOfWeek omitted with default weight=7", "year exists weight=8"}},
      {"assistant with an empty user", From<Assistant>(R"({"user":""})"), {"user exists weight=0"}},
      {"socket", From<Socket>(R"({"uRLs":["a","b"],"ssl":{"keychain":""}})"),
       {"uniqueID omitted with default weight=0", "interface omitted with default weight=1",
        "port omitted with default weight=2", "protocolFamily omitted with default weight=3",
        "timeOut omitted with default weight=4", "service omitted weight=5", "ssl exists weight=6",
        "ssl.keychain exists weight=0", "ssl.peerName omitted weight=1", "ssl.allow omitted weight=2",
        "ssl.level omitted with default weight=3", "bonjourDomains omitted weight=7", "options omitted weight=8",
        "uRLs exists weight=9 length=2", "uRLs[0] exists weight=0", "uRLs[1] exists weight=1",
        "state omitted with default weight=10"}},
      {"source with URL options", From<Source>(R"({"options":{}})"),
       {"uniqueID omitted with default weight=0", "url omitted with default weight=1",
        "notes omitted with default weight=2", "options exists weight=3", "state omitted with default weight=4",
        "fetched omitted weight=5", "next omitted weight=6"}},
      {"queued warning", From<QueuedWarning>(R"({"action":{"type":"restart"},"context":[]})"),
       {"date exists weight=0", "actionID omitted with default weight=1", "action exists weight=2",
        "action.type exists weight=0 value=restart", "event omitted with default weight=3", "image omitted weight=4",
        "message omitted weight=5", "context exists weight=6 length=0"}},
      {"log message without attributes", logged,
       {"uniqueID omitted with default weight=0", "level omitted with default weight=1", "time omitted weight=2",
        "group exists weight=3", "message exists weight=4", "detail omitted weight=5",
        "attributes omitted weight=6 length=0"}},
      {"sample of no source we know", noSource,
       {"source exists weight=0 value=", "initialDelay omitted with default weight=1",
        "frequency omitted with default weight=2", "window omitted with default weight=3", "limit omitted weight=4",
        "criteria omitted with default weight=5"}},
      {"sample criteria: a type and no kind fields", From<Sample>(R"({"criteria":[{"type":"not equal"}]})"),
       {"source omitted with default weight=0 value=execute external", "initialDelay omitted with default weight=1",
        "frequency omitted with default weight=2", "window omitted with default weight=3", "limit omitted weight=4",
        "criteria exists weight=5 length=1", "criteria[0] exists weight=0",
        "criteria[0].type exists weight=0 value=not equal", "criteria[0].value omitted with default weight=1",
        "criteria[0].result omitted with default weight=2", "external omitted weight=6",
        "externalCriterion omitted weight=7"}},
  });
  // Roots of records that the tables see only through their lines, where the root is not compared.
  // URLOptions writes no nodes at all yet still names its root, which agrees with the source row
  // above, where set options have a line and nothing below it.
  EXPECT_EQ(Flat(SSL{}).root, "ssl");
  EXPECT_EQ(Flat(URLOptions{}).root, "urlOptions");
  EXPECT_TRUE(Flat(URLOptions{}).lines.empty());
  EXPECT_EQ(Flat(NotificationContextValue{}).root, "notificationContextValue");
}

// The getters of a sample's criteria and of values of several types log,
// call hooks or settle the value; flattening must do none of that.
TEST(FlattenRecords, ReadsTheStoredFieldsAndChangesNothing) {
  // Counts the calls of the hook for a sample's default criteria. The sample below leaves its
  // criteria unset, so the state "omitted with default" has to be written without asking for that
  // default.
  int calls = 0;
  WithHook<Collection> hook(SampleCriteriaDefault, [&](const base::Context&) {
    ++calls;
    return Got<Collection>{};
  });
  auto condition = From<Condition>(R"({"type":"sample","sample":{}})");
  // The text "unknown" fits both a power health and a power state, so it stays undecided until a
  // getter reads it as one of them. Flattening may report only that it is present.
  auto action = From<Action>(R"({"type":"await power state","now":"unknown","before":"good"})");
  // Taken before any flattening and compared with the same encoding at the end, so a value settled
  // or changed in between would show as a different text.
  const std::string before = *base::json::Marshal(*action);
  // Created after the records are decoded and encoded, directly before the flattening, so that the
  // final check for an empty log is about the flattening calls.
  DebugLog log;
  // Index 3 follows type, invert and sample. The kind's text is that of the default source
  // although none is stored, which shows that the fallback is used without a getter.
  EXPECT_EQ(LinesOf(*condition)[3], "sample.source omitted with default weight=0 value=execute external");
  EXPECT_EQ(LinesOf(*action)[1], "now exists weight=26");
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(log.Records().empty());
  EXPECT_EQ(*base::json::Marshal(*action), before);
}

// A kind view is a second way to reach the record, so flattening it must give the same lines and
// the same root as the record itself.
TEST(FlattenRecords, KindViewsFlattenTheWholeRecord) {
  auto trigger = From<Trigger>(R"({"type":"daily","days":["Monday"]})");
  auto view = trigger->Type_();
  ASSERT_NE(view, nullptr);
  // The view is asked at run time whether it can be flattened, and the result is checked before it
  // is dereferenced. The raw pointer does not own anything: it is valid only while the view above
  // is held.
  auto* flat = dynamic_cast<const flatten::Flattens*>(view.get());
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(LinesOf(*flat), LinesOf(*trigger));
  EXPECT_EQ(Flat(*flat).root, "trigger");
}

}  // namespace
}  // namespace specification::inmemory
