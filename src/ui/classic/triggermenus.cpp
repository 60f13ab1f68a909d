// The menus of queued triggers: the status menu's entry of one trigger and
// the context menu of a pending trigger's row, each offering what the
// request may do with the trigger (delay, advance, adjust, postpone,
// cancel, reset).
#include <array>
#include <functional>
#include <utility>

#include "base/region.h"
#include "base/url/url.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/link/impression.h"
#include "common/specification/runtime/link/parameters.h"
#include "environment/environment.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/classic/forms_internal.h"
#include "ui/describe/describe.h"
#include "ui/imageassistant/imageassistant.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace {

namespace spec = ::specification;
namespace link = ::common::specification::runtime::link;
using MenuItems = std::vector<std::shared_ptr<uimodel::MenuItem>>;

// The steps, in minutes, by which a trigger is delayed, advanced or
// postponed.
constexpr std::array<int64_t, 3> delayMinutes = {10, 30, 60};

std::shared_ptr<uimodel::MenuItem> divider() {
  auto item = base::MakeShared<uimodel::MenuItem>();
  item->PrivateType = uispec::MenuItemType::kDivider;
  return item;
}

std::shared_ptr<uimodel::MenuItem> title(std::string text) {
  auto item = base::MakeShared<uimodel::MenuItem>();
  item->PrivateType = uispec::MenuItemType::kTitle;
  item->PrivateText = std::move(text);
  return item;
}

// An entry that acts through its form; when shifted, it names the time of
// day the trigger moves to after the label.
std::shared_ptr<uimodel::MenuItem> action(std::string text, std::shared_ptr<uimodel::Form> form) {
  auto item = base::MakeShared<uimodel::MenuItem>();
  item->PrivateType = uispec::MenuItemType::kItem;
  item->PrivateText = std::move(text);
  item->PrivateForm = std::move(form);
  return item;
}

std::shared_ptr<uimodel::MenuItem> shift(std::string_view label, int64_t minutes, const base::Time& to,
                                         std::string icon, std::shared_ptr<uimodel::Form> form) {
  auto item = action(std::to_string(minutes) + " minutes", std::move(form));
  describe::Described at = describe::Time(to.Local());
  item->PrivateSubtext.reserve(label.size() + at.text.size());
  item->PrivateSubtext.append(label).append(at.text);
  item->PrivateLocale = std::move(at.locales);
  item->PrivateIcon = std::move(icon);
  return item;
}

// The icon of a step forwards or back. Every trigger's menu names the same
// six, so the paths made for the last base are kept (per thread).
base::Result<std::string> durationIcon(std::string_view base, int64_t minutes, bool back) {
  thread_local std::string keptBase;
  thread_local std::array<std::string, 2 * delayMinutes.size()> kept;
  size_t step = 0;
  while (step < delayMinutes.size() && delayMinutes[step] != minutes) ++step;
  if (step == delayMinutes.size()) {
    return imageassistant::UIIdentifierPathFor(base, "builtin",
                                               "duration " + std::to_string(minutes) + "m" + (back ? " back" : ""));
  }
  if (keptBase != base || kept[0].empty()) {
    std::array<std::string, 2 * delayMinutes.size()> made;
    for (size_t i = 0; i < made.size(); ++i) {
      const int64_t n = delayMinutes[i % delayMinutes.size()];
      made[i] = QK_TRY(imageassistant::UIIdentifierPathFor(
          base, "builtin", "duration " + std::to_string(n) + "m" + (i >= delayMinutes.size() ? " back" : "")));
    }
    kept = std::move(made);
    keptBase = std::string(base);
  }
  return kept[step + (back ? delayMinutes.size() : 0)];
}

std::shared_ptr<uimodel::Form> destructive(std::shared_ptr<uimodel::Form> form) {
  form->PrivateDestructive = true;
  return form;
}

// The "Delay" title and one entry per step, then, when the trigger can still
// be brought forward that far, a divider, the "Advance" title and those
// entries. form makes each entry's form from its shift in seconds (negative
// to advance), id its identifier. The titles and the divider are the list's
// shared ones when parts is given.
base::Result<MenuItems> delaysAndAdvances(const base::Context& ctx, std::string_view iconBase, const base::Time& date,
                                          const std::function<std::shared_ptr<uimodel::Form>(int64_t)>& form,
                                          const std::function<std::string(int64_t)>& id,
                                          detail::rowMenuParts* parts = nullptr) {
  auto titled = [&](std::string_view text) {
    return parts ? parts->Fixed(uispec::MenuItemType::kTitle, text) : title(std::string(text));
  };
  MenuItems out;
  // Room for the steps, the titles and their divider, and for the divider
  // and the three entries that the menus add after them.
  out.reserve(2 * delayMinutes.size() + 3 + 4);
  out.push_back(titled("Delay"));
  for (int64_t n : delayMinutes) {
    std::string icon = QK_TRY(durationIcon(iconBase, n, false));
    auto delay = shift("Delay to ", n, date.Add(n * base::Minute), std::move(icon), form(n * 60));
    delay->PrivateId = id(n * 60);
    out.push_back(std::move(delay));
  }
  const base::Time now = environment::Now(ctx);
  bool advancing = false;
  for (int64_t n : delayMinutes) {
    const base::Time earlier = date.Add(-n * base::Minute);
    if (!earlier.After(now)) continue;
    if (!advancing) {
      out.push_back(parts ? parts->Fixed(uispec::MenuItemType::kDivider, "") : divider());
      out.push_back(titled("Advance"));
      advancing = true;
    }
    std::string icon = QK_TRY(durationIcon(iconBase, n, true));
    auto advance = shift("Advance to ", n, earlier, std::move(icon), form(-n * 60));
    advance->PrivateId = id(-n * 60);
    out.push_back(std::move(advance));
  }
  return out;
}

template <class T>
base::Result<std::optional<T>> got(spec::Got<T> g) {
  if (g.err) return std::unexpected(g.err);
  return std::move(g.value);
}

}  // namespace

base::Result<std::string> Classic::adjustPath(std::string_view view, std::string_view itemID) const {
  static const std::string range = link::Join({"items", "_range"});
  static const std::string unique = link::Join({"items", "_unique"});
  static const std::string field = link::Join({"items", "_unique", "_field"});
  const link::Values values = {{range, "-"}, {unique, std::string(itemID)}, {field, "adjust"}};
  link::ImpressionPtr impression =
      QK_TRY(link::NewMinimalImpression(std::string(view), &values, rt::annotation::MissingAnnotator()));
  rt::web::HRefResult path = href_(rt::Element(link::LinkablePtr(impression)));
  if (path.err) return std::unexpected(path.err);
  return std::move(path.url);
}

std::shared_ptr<uimodel::MenuItem> Classic::adjustMenuItemAt(std::string path) {
  auto form = detail::form(uispec::FormIdentifier::kAdjustScheduled, std::move(path), {});
  form->PrivateMethod = "GET";
  auto item = action("Adjust\u2026", std::move(form));
  item->PrivateId = uispec::FormIdentifier::kAdjustScheduled.String();
  return item;
}

base::Result<std::shared_ptr<uimodel::MenuItem>> Classic::adjustMenuItem(std::string_view view,
                                                                        std::string_view itemID) const {
  return adjustMenuItemAt(QK_TRY(adjustPath(view, itemID)));
}

base::Result<std::shared_ptr<uimodel::MenuItem>> Classic::menuItemForQueuedTrigger(
    const base::Context& ctx, const std::shared_ptr<spec::ScopedQueuedTrigger>& queued) const {
  std::shared_ptr<uimodel::Item> item = QK_TRY(toItem(ctx, rt::Element(queued)));
  const base::Time date = QK_TRY(queuedTriggerDate(ctx, *queued));
  if (!date.IsZero()) {
    describe::Described when = describe::DateTime(date.Local());
    item->PrivateDescription = std::move(when.text);
    detail::appendLocales(item->PrivateLocale, std::move(when.locales));
  }
  const std::string& id = item->PrivateId;
  // The status menu's forms name the trigger as the path parameter.
  auto statusForm = [&](const uispec::FormIdentifier& form, std::string_view operation,
                        std::optional<int64_t> seconds = std::nullopt) {
    std::vector<std::shared_ptr<uimodel::Input>> inputs = {
        detail::input("+request", "classic.statusitems" + std::string(operation)), detail::input("_id", id)};
    if (seconds) inputs.push_back(detail::input("seconds", std::to_string(*seconds)));
    return detail::form(form, std::nullopt, std::move(inputs));
  };

  MenuItems sub;
  if (connectionCanRequest(ctx, "scheduler.adjust")) {
    // Only the adjust entry has an identifier here.
    sub = QK_TRY(delaysAndAdvances(
        ctx, uiiBase_, date,
        [&](int64_t seconds) {
          return statusForm(seconds > 0 ? uispec::FormIdentifier::kDelayScheduled
                                        : uispec::FormIdentifier::kAdvanceScheduled,
                            "delayscheduled", seconds);
        },
        [](int64_t) { return std::string(); }));
    sub.push_back(divider());
    sub.push_back(QK_TRY(adjustMenuItem("classic.items", id)));
  } else if (connectionCanRequest(ctx, "notifications.postpone")) {
    std::optional<base::Time> notBefore = QK_TRY(got(queued->PostponeNotBefore()));
    if (notBefore) {
      std::optional<base::Time> notAfter = QK_TRY(got(queued->PostponeNotAfter()));
      bool titled = false;
      for (int64_t n : delayMinutes) {
        std::string icon = QK_TRY(durationIcon(uiiBase_, n, false));
        const base::Time to = date.Add(n * base::Minute);
        if (!to.After(*notBefore) || (notAfter && !to.Before(*notAfter))) continue;
        if (!titled) sub.push_back(title("Postpone"));
        titled = true;
        sub.push_back(shift("Postpone to ", n, to, std::move(icon),
                            statusForm(uispec::FormIdentifier::kPostponeNotifying, "postponenotifying", n * 60)));
      }
    }
  }

  if (connectionCanRequest(ctx, "scheduler.cancel")) {
    sub.push_back(action("Cancel", destructive(statusForm(uispec::FormIdentifier::kCancelScheduled, "cancelscheduled"))));
  } else if (connectionCanRequest(ctx, "notifications.cancel")) {
    std::optional<bool> canCancel = QK_TRY(got(queued->CanCancel()));
    if (canCancel.value_or(false)) {
      if (!sub.empty() && sub.back()->PrivateType != uispec::MenuItemType::kDivider) sub.push_back(divider());
      sub.push_back(
          action("Cancel", destructive(statusForm(uispec::FormIdentifier::kCancelNotifying, "cancelnotifying"))));
    }
  }
  if (connectionCanRequest(ctx, "scheduler.reset")) {
    sub.push_back(action("Reset", statusForm(uispec::FormIdentifier::kResetScheduled, "resetscheduled")));
  }

  auto entry = std::make_shared<uimodel::MenuItem>();
  entry->PrivateType = uispec::MenuItemType::kItem;
  entry->PrivateIcon = item->PrivateIcon;
  entry->PrivateText = item->PrivateName;
  entry->PrivateSubtext = item->PrivateDescription;
  entry->PrivateLocale = item->PrivateLocale;
  entry->PrivateSubitems = std::move(sub);
  return entry;
}

// The path of a row's adjust link: the list's first row makes its link in
// full and finds the row's identifier in it, escaped as a path segment, and
// the later rows put theirs between the same parts. It finds them only when
// the links of a probe identifier, which a segment and a rest of path
// escape differently, and of the row itself are made that way; else every
// row makes its link in full.
base::Result<std::string> Classic::listedAdjustPath(std::string_view view, std::string_view itemID,
                                                    detail::rowMenuParts& parts) const {
  detail::rowMenuParts::LinkAround& around = parts.adjustLink;
  if (around.found) {
    std::string path = around.before;
    path += base::url::StrictEscape(itemID);
    path += around.after;
    return path;
  }
  std::string path = QK_TRY(adjustPath(view, itemID));
  if (around.tried) return path;
  around.tried = true;
  constexpr std::string_view probe = "probe/+=";
  auto probed = adjustPath(view, probe);
  if (!probed) return path;
  const std::string escaped = base::url::StrictEscape(probe);
  const size_t at = probed->find(escaped);
  if (at == std::string::npos || probed->find(escaped, at + 1) != std::string::npos) return path;
  std::string before = probed->substr(0, at), after = probed->substr(at + escaped.size());
  if (path != before + base::url::StrictEscape(itemID) + after) return path;
  around.before = std::move(before);
  around.after = std::move(after);
  around.found = true;
  return path;
}

base::Result<std::vector<std::shared_ptr<uimodel::MenuItem>>> Classic::pendingMenuItems(
    const base::Context& ctx, const uimodel::Item& item, const base::Time& date, std::string_view view,
    detail::rowMenuParts& parts) const {
  const std::string& id = item.PrivateId;
  const std::string stem = detail::actionStem(view);
  // The list's forms name the trigger as a form field (one input for all
  // of the row's forms); the request and the shift are the list's.
  const std::shared_ptr<uimodel::Input> idInput = detail::input("id", id);
  // The delays and advances ask for the same request one after the other.
  std::string request;
  std::string_view asked;
  std::shared_ptr<uimodel::Input> requestInput;
  auto rowForm = [&](const uispec::FormIdentifier& form, std::string_view operation,
                     std::optional<int64_t> seconds = std::nullopt) {
    std::vector<std::shared_ptr<uimodel::Input>> inputs;
    inputs.reserve(seconds ? 3 : 2);
    if (!requestInput || operation != asked) {
      request.assign(stem).append(operation);
      requestInput = parts.Input("+request", request);
      asked = operation;
    }
    inputs.push_back(requestInput);
    inputs.push_back(idInput);
    if (seconds) inputs.push_back(parts.Shift(*seconds));
    return detail::form(form, std::nullopt, std::move(inputs));
  };

  auto may = [&](std::string_view right) {
    return parts.May(right, [&] { return connectionCanRequest(ctx, right); });
  };
  MenuItems menu;
  if (may("scheduler.adjust")) {
    // The advance entries' identifiers keep the spelling the clients know.
    menu = QK_TRY(delaysAndAdvances(
        ctx, uiiBase_, date,
        [&](int64_t seconds) { return rowForm(uispec::FormIdentifier::kDelayScheduled, "delayscheduled", seconds); },
        [&](int64_t seconds) {
          return parts.ShiftID(seconds, [](int64_t by) {
            return (by > 0 ? "delayscheduled." : "delayedscheduled.") + std::to_string(by);
          });
        },
        &parts));
    menu.push_back(parts.Fixed(uispec::MenuItemType::kDivider, ""));
    menu.push_back(adjustMenuItemAt(QK_TRY(listedAdjustPath(view, id, parts))));
  }
  if (may("scheduler.cancel")) {
    auto cancel = action("Cancel", destructive(rowForm(uispec::FormIdentifier::kCancelScheduled, "cancelscheduled")));
    cancel->PrivateId = uispec::FormIdentifier::kCancelScheduled.String();
    menu.push_back(std::move(cancel));
  }
  if (may("scheduler.reset")) {
    auto reset = action("Reset", rowForm(uispec::FormIdentifier::kResetScheduled, "resetscheduled"));
    reset->PrivateId = uispec::FormIdentifier::kResetScheduled.String();
    menu.push_back(std::move(reset));
  }
  return menu;
}

}  // namespace ui::classic
