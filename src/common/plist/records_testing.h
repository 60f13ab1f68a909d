// The records of plist_records_bench: a list of events as the state file
// holds them (texts, numbers, a date, lists, nested records, an omitted
// field), which the encoders' golden test writes too. It defines their
// reflection: include it in one source per program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/reflect/reflect.h"
#include "base/time.h"

namespace common::plist::recordstest {

struct Action {
  std::string Kind;
  int64_t Delay = 0;
};
QK_RECORD(Action, QK_FIELD(Kind, "json:\"kind\" plist:\"kind\""), QK_FIELD(Delay, "json:\"delay\" plist:\"delay\""))
QK_DEFINE_RECORD(Action)

struct Event {
  std::string UniqueID;
  std::string Title;
  bool Enabled = false;
  int64_t Count = 0;
  double Weight = 0;
  base::Time When;
  std::vector<std::string> Tags;
  std::vector<Action> Actions;
  std::optional<int64_t> Limit;
};
QK_RECORD(Event, QK_FIELD(UniqueID, "json:\"uniqueID\" plist:\"unique ID\""),
          QK_FIELD(Title, "json:\"title\" plist:\"title\""), QK_FIELD(Enabled, "json:\"enabled\" plist:\"enabled\""),
          QK_FIELD(Count, "json:\"count\" plist:\"count\""), QK_FIELD(Weight, "json:\"weight\" plist:\"weight\""),
          QK_FIELD(When, "json:\"when\" plist:\"when\""), QK_FIELD(Tags, "json:\"tags\" plist:\"tags\""),
          QK_FIELD(Actions, "json:\"actions\" plist:\"actions\""),
          QK_FIELD(Limit, "json:\"limit,omitempty\" plist:\"limit,omitempty\""))
QK_DEFINE_RECORD(Event)

// The i-th record of the bench's lists.
inline Event MakeEvent(int i) {
  Event e;
  e.UniqueID = "event-" + std::to_string(i);
  e.Title = "Scheduled event number " + std::to_string(i);
  e.Enabled = i % 2 == 0;
  e.Count = i * 7919 - 1000000;
  e.Weight = i * 0.125 + 0.1;
  e.When = base::Time::FromUnix(1700000000 + i * 60, 0, base::UTC());
  e.Tags = {"daily", "tag" + std::to_string(i % 50)};
  e.Actions = {{"warn", 60}, {"sleep", 0}};
  if (i % 3 == 0) e.Limit = i;
  return e;
}

}  // namespace common::plist::recordstest
