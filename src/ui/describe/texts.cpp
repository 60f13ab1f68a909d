// Every fixed English phrase of the descriptions, by message key.
#include <string>
#include <string_view>
#include <unordered_map>

#include "ui/describe/describe.h"

namespace ui::describe {
namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

// Built on the first call, by whichever of Text or TextCount runs first, and the same object ever
// after. C++ makes the initialization of a function-local static thread-safe, and since the table
// is const from then on, concurrent lookups need no lock. Being local also lets code that runs
// during static initialization elsewhere call in without depending on the order of translation
// units.
const Table& table() {
  // Keys and phrases are views of string literals, so nothing is copied and they last as long as
  // the program; an entry made from a temporary std::string would dangle. Placeholders are a
  // contract with the code that fills them: changing their number, type or order in a phrase means
  // changing that code too, and a literal percent sign is written %%. Each triggers-actions.format
  // phrase has two %s, even where a side is empty: for 1.0.0, an empty action text and "on demand"
  // give "on demand, do nothing". A repeated key compiles, but only one of its entries is kept.
  static const Table t = {
      // Triggers.
      {"triggers.once.absolute", "on %s"},
      {"triggers.once.scattered", "around %s"},
      {"triggers.daily.absolute", "every %s at %s"},
      {"triggers.daily.scattered", "every %s around %s"},
      {"triggers.duration", "every %s"},
      {"triggers.cron", "when a cron expression matches"},
      {"triggers.inactive", "after %s of user inactivity"},
      {"triggers.notification", "when a notification is observed"},
      {"triggers.power on", "when the computer powers on"},
      {"triggers.start up", "when the computer starts up"},
      {"triggers.log in", "when a user logs in"},
      {"triggers.log in.session type", "when a %s user logs in"},
      {"triggers.log out", "when a user logs out"},
      {"triggers.user session time.session age", "%s after a user logs in"},
      {"triggers.sample", "when a sample successfully concludes"},
      {"triggers.power state", "when the power source changes"},
      {"triggers.battery health", "when the battery health changes"},
      {"triggers.power remaining", "depending on power remaining"},
      {"triggers.power remaining.capacity", "when power remaining reaches %d%%"},
      {"triggers.sun", "at %s"},
      {"triggers.external assistant", "when an external assistant changes"},
      {"triggers.sleep", "before the computer sleeps"},
      {"triggers.application", "when %s is %s"},
      {"triggers.audio mute", "when audio mute changes"},
      {"triggers.audio volume", "when audio volume changes"},
      {"triggers.behaviour.on demand", "on demand"},
      // Sentences: triggers, conditions, actions ("0", "1" or "n" each; the
      // conditions "0" or "n"). The actions fill the first %s, the triggers
      // the second.
      {"triggers-actions.format.0.0.0", "do nothing%s%s"},
      {"triggers-actions.format.0.0.1", "%s %s"},
      {"triggers-actions.format.0.0.n", "%s %s"},
      {"triggers-actions.format.1.0.0", "%s%s, do nothing"},
      {"triggers-actions.format.1.0.1", "%s, %s"},
      {"triggers-actions.format.1.0.n", "%s, %s"},
      {"triggers-actions.format.n.0.0", "%s%s, do nothing"},
      {"triggers-actions.format.n.0.1", "%s, %s"},
      {"triggers-actions.format.n.0.n", "%s, %s"},
      {"triggers-actions.format.0.n.0", "do nothing%s%s"},
      {"triggers-actions.format.0.n.1", "%s, conditionally, %s"},
      {"triggers-actions.format.0.n.n", "%s, conditionally, %s"},
      {"triggers-actions.format.1.n.0", "%s%s, do nothing"},
      {"triggers-actions.format.1.n.1", "%s, conditionally, %s"},
      {"triggers-actions.format.1.n.n", "%s, conditionally, %s"},
      {"triggers-actions.format.n.n.0", "%s%s, do nothing"},
      {"triggers-actions.format.n.n.1", "%s, conditionally, %s"},
      {"triggers-actions.format.n.n.n", "%s, conditionally, %s"},
      // Actions.
      {"actions.sleep", "put the computer to sleep"},
      {"actions.sleep.duration", "sleep for %s"},
      {"actions.shut down", "shut down the computer"},
      {"actions.restart", "restart the computer"},
      {"actions.log out", "log out users"},
      {"actions.fast user switch", "Fast User Switch to the Login Window"},
      {"actions.execute external", "run a program"},
      {"actions.execute external.executable", "run %s"},
      {"actions.execute external.inline", "run a script"},
      {"actions.launch application", "run a program"},
      {"actions.launch application.application", "launch %s"},
      {"actions.launch application.open", "open document %s"},
      {"actions.launch application.open.n", "open %d documents - including\u00a0%s"},
      {"actions.notification", "post a notification"},
      {"actions.audio mute", "set the audio mute"},
      {"actions.audio volume", "set the audio volume"},
      {"actions.await application", "wait for an application change"},
      {"actions.await battery health", "wait for a battery health change"},
      {"actions.await daily", "wait for a specific time"},
      {"actions.await duration.duration", "wait for %s"},
      {"actions.await cron", "wait for a cron expression to match"},
      {"actions.await relative date.duration", "wait for %s"},
      {"actions.await external assistant", "wait for a user session"},
      {"actions.await inactivity", "wait for a period of inactivity"},
      {"actions.await log in", "wait for the next log in"},
      {"actions.await log out", "wait for the next log out"},
      {"actions.await notification", "wait for a notification"},
      {"actions.await once", "wait for a specific date and time"},
      {"actions.await power on", "wait for the computer to power on"},
      {"actions.await power remaining", "wait for power remaining to change"},
      {"actions.await power state", "wait for a change in the power source"},
      {"actions.await sample", "wait for a sample to successfully conclude"},
      {"actions.await sleep", "wait for the computer to sleep"},
      {"actions.await start up", "wait for the computer to start up"},
      {"actions.await sun", "wait for the sun"},
      {"actions.await user session time", "wait for a user session to elapse"},
      // Lists, by kind.
      {"list.2.format.triggers", "%s or %s"},
      {"list.n.format.triggers", "or %s"},
      {"list.separator.triggers", ", "},
      {"list.2.format.availability", "%s or %s"},
      {"list.n.format.availability", "or %s"},
      {"list.separator.availability", ", "},
      {"list.2.format.actions", "%s then %s"},
      {"list.n.format.actions", "then %s"},
      {"list.separator.actions", ", "},
      {"list.2.format.days", "%s and %s"},
      {"list.n.format.days", "and %s"},
      {"list.separator.days", ", "},
      {"list.days.day", "day"},
      {"list.days.weekday", "weekday"},
  };
  return t;
}

}  // namespace

// Never fails: an unknown key comes back as its own text. "triggers.sleep" gives "before the
// computer sleeps", while "actions.await duration", which is listed only with a further
// ".duration", gives "actions.await duration". On a miss the result points into the caller's key,
// so a key built in a temporary string must outlive the use of the result; on a hit it points to a
// literal and has no such limit.
std::string_view Text(std::string_view key) {
  const Table& t = table();
  // The match is on the exact characters, including case and the spaces within keys such as
  // "triggers.log in". Hashing goes by content, so a key pieced together at run time finds the
  // same entry as a literal one. Looking up with find leaves the table unchanged on a miss.
  auto it = t.find(key);
  // Both branches are views, so only a pointer and a length are returned, not a copy of the text.
  return it == t.end() ? key : it->second;
}

// Counts distinct keys, so an entry added under a key already in the table does not raise the
// number.
size_t TextCount() { return table().size(); }

}  // namespace ui::describe
