// An editor window's items: its event validated, turned into form elements
// by the editor framework, and the elements into grouped editor items.
#include "ui/classic/editor_items.h"
#include "base/http/http.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "common/specification/runtime/validation/report.h"
#include "platform/platform.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records.h"
#include "specification/validators.h"
#include "ui/classic/classic.h"
#include "ui/classic/editor_extension.h"
#include "ui/classic/forms_internal.h"
#include "ui/classic/site.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace validation = ::common::specification::runtime::validation;
using Type = element::Type;
using ItemType = uispec::EditorItemType;
using Style = uispec::EditorItemStyle;
using GroupType = uispec::EditorGroupType;

// A stop signal rather than a failure: convertElementsToItems returns it from its own callback to
// end the walk, then recognises it and keeps the items made so far.
const base::Error ErrEditorItemThreshold = base::New("macOS appkit threshold met");
const base::Error ErrUnsupportedElement = base::New("unsupported element");

namespace {

// Type and style may stay unset here, because convertElementToItems settles them only once it
// knows the element's kind.
ItemPtr newItem(std::string id, std::optional<ItemType> type, std::optional<Style> style, std::string text) {
  auto item = std::make_shared<uimodel::EditorItem>();
  item->PrivateId = std::move(id);
  item->PrivateType = type;
  item->PrivateStyle = style;
  item->PrivateText = std::move(text);
  return item;
}

// ---- The threshold's items ----

MarginPtr thresholdMargin() {
  auto form = std::make_shared<uimodel::Form>();
  form->PrivateMethod = "GET";
  form->PrivateAction = SiteOrigin.Get() + std::string(kEditorLimitGuide);
  auto m = std::make_shared<uimodel::EditorMargin>();
  m->PrivateVisible = true;
  m->PrivateText = "Learn More";
  m->PrivateTooltip = "Open a web link to learn more.";
  m->PrivateForm = std::move(form);
  return m;
}

// The group carries no identifier, only its type and the warning fill. A null trailing margin
// leaves the item without a link.
ItemPtr thresholdItem(std::string id, Style style, std::string text, MarginPtr trailing, GroupType group) {
  ItemPtr item = newItem(std::move(id), ItemType::kInfo, style, std::move(text));
  item->PrivateTrailing = std::move(trailing);
  auto g = std::make_shared<uimodel::EditorGroup>();
  g->PrivateType = group;
  g->PrivateFillColour = uispec::EditorColour::kWarningBackground;
  item->PrivateGroup.items.push_back(std::move(g));
  return item;
}

// Puts the threshold's heading and body before the items and its truncation
// note after them.
void markTruncated(std::vector<ItemPtr>& items) {
  // One margin object is shared by the body and the closing note, so a change made through one
  // item would show on the other.
  MarginPtr learnMore = thresholdMargin();
  // The heading opens the group and the body closes it, so the two form one warning panel, while
  // the closing note is a complete group by itself.
  ItemPtr heading = thresholdItem("macos-threshold.heading", Style::kHeading2, "Editor Limit Reached", nullptr,
                                  GroupType::kOpen);
  ItemPtr body = thresholdItem("macos-threshold.body", Style::kBody,
                               "This event's editor is approaching macOS limitations and has been truncated.\n\n"
                               "The event is unaffected and supported by the Scheduler. Use an alternative editor "
                               "for larger events.",
                               learnMore, GroupType::kClose);
  ItemPtr truncated =
      thresholdItem("macos-threshold.truncated", Style::kBody, "Editor has been truncated.", learnMore, GroupType::kAll);
  // The identifiers are fixed, so this may run only once on a list; a second run would repeat them
  // and validateItemIdentifiers would reject the list. A list of 10 items leaves with 13.
  items.insert(items.begin(), {heading, body});
  items.push_back(std::move(truncated));
}

// ---- Groups ----

// Adds the element's visual group of one membership to its items, by the
// element's role in that group.
void attachGroups(const element::Element& e, const element::GroupState& state, std::vector<ItemPtr>& items) {
  using Role = element::GroupRole;
  // The empty test also protects the subtraction below: size() - 1 on an empty list would wrap
  // round to a huge index.
  if (state.Role == Role::kNone || items.empty()) return;
  // The four pieces are built once, and items with the same piece share the object. Each pointer
  // is null when the group has no visual form.
  GroupPtr open = editorGroupFor(e, state, GroupType::kOpen);
  GroupPtr extend = editorGroupFor(e, state, GroupType::kExtend);
  GroupPtr close = editorGroupFor(e, state, GroupType::kClose);
  GroupPtr all = editorGroupFor(e, state, GroupType::kAll);
  const size_t last = items.size() - 1;
  for (size_t i = 0; i <= last; ++i) {
    // The extending piece is the default, and the role replaces it at the ends. For three items, a
    // starting element gives open, extend, extend; an ending one extend, extend, close; and one
    // that is the whole group open, extend, close. A single item that is the whole group gets the
    // kAll piece.
    const GroupPtr* g = &extend;
    if (state.Role == Role::kStarts) {
      if (i == 0) g = &open;
    } else if (state.Role == Role::kEnds) {
      if (i == last) g = &close;
    } else if (state.Role == Role::kAll) {
      if (last == 0) {
        g = &all;
      } else if (i == 0) {
        g = &open;
      } else if (i == last) {
        g = &close;
      }
    }
    // Pieces are appended, so an element in several groups collects them in the order in which the
    // caller passes its states.
    if (*g) items[i]->PrivateGroup.items.push_back(*g);
  }
}

// ---- One element ----

// The text formats that make a text element a path item.
bool isPathFormat(std::string_view format) {
  // The comparison is exact and case-sensitive: "File" makes a path item, "file" does not.
  static constexpr std::array<std::string_view, 7> kFormats = {
      "UII", "File", "argument", "Directory", "Executable", "Application", "bundle identifier"};
  return std::ranges::find(kFormats, format) != kFormats.end();
}

struct ButtonClasses {
  std::vector<element::Button> blockAdd, blockRemove, add, remove, move, suggest;
};

// Puts each button in at most one list, keeping the element's order. The block tests come first,
// because a button with both Blocks and Adds would otherwise count as a plain add button and
// change the choice between margin and pop-up. A button with none of the tested flags is in no
// list, and convertElementToItems shows it as an item of its own.
ButtonClasses classify(const std::vector<element::Button>& buttons) {
  ButtonClasses c;
  for (const element::Button& b : buttons) {
    if (b.Blocks && b.Adds) {
      c.blockAdd.push_back(b);
    } else if (b.Blocks && b.Removes) {
      c.blockRemove.push_back(b);
    } else if (b.Adds) {
      c.add.push_back(b);
    } else if (b.Removes) {
      c.remove.push_back(b);
    } else if (b.Moves) {
      c.move.push_back(b);
    } else if (b.Suggests) {
      c.suggest.push_back(b);
    }
  }
  return c;
}

}  // namespace

FormPtr editorSubmitForm(const std::string& editorID) {
  return detail::form(uispec::FormIdentifier::kEditorSubmit, std::nullopt,
                      {detail::input("+request", "classic.editorsubmit"), detail::input("_id", editorID)});
}

// Returns null when the group has no visual form, which attachGroups relies on to skip it. The
// type is only recorded in the piece; colours and insets depend on the group's path and on the
// element's messages, so the pieces of one element's group match.
GroupPtr editorGroupFor(const element::Element& e, const element::GroupState& state, GroupType type) {
  // The lists of an event are gridded, every other entry shaded, and a few
  // nested records framed.
  static const std::array<std::string_view, 3> kLists = {"event.actions[]", "event.triggers[]",
                                                         "event.criteria.conditions[]"};
  static const std::array<std::string_view, 3> kEvenEntries = {"event.actions[even]", "event.triggers[even]",
                                                               "event.criteria.conditions[even]"};
  static const std::array<std::string_view, 9> kFramed = {
      "event.actions[].filter",        "event.actions[].external",
      "event.actions[].geolocation",   "event.actions[].applicationdescription",
      "event.triggers[].filter",       "event.triggers[].geolocation",
      "event.criteria.conditions[].filter", "event.criteria.conditions[].external",
      "event.criteria.conditions[].geolocation"};
  // The whole path must match: "event.actions[].filter" is framed, while a longer path below it is
  // not.
  auto among = [&](const auto& paths) { return std::ranges::find(paths, state.Group) != paths.end(); };

  GroupPtr g;
  auto make = [&] {
    g = std::make_shared<uimodel::EditorGroup>();
    g->PrivateId = state.Group;
    g->PrivateType = type;
  };
  if (among(kLists)) {
    make();
    g->PrivateStrokeColour = uispec::EditorColour::kGrid;
  } else if (among(kEvenEntries)) {
    make();
    g->PrivateInset = uispec::EditorSize::kNone;
    g->PrivateFillColour = uispec::EditorColour::kPrimaryBackground;
  } else if (among(kFramed)) {
    make();
    g->PrivateInset = uispec::EditorSize::kNone;
    g->PrivateStrokeColour = uispec::EditorColour::kGrid;
  }
  // A top-level group ("task", "Wait For") with a message shows it on a
  // warning background.
  if (!e.Presentation.Errors.empty() && state.Group.find('.') == std::string::npos) {
    if (!g) {
      make();
      g->PrivateStrokeWidth = uispec::EditorSize::kNone;
    }
    // The messages are those of the element passed in, so only this element's share of the group
    // turns to the warning colour, not the shares of its neighbours.
    g->PrivateFillColour = uispec::EditorColour::kWarningBackground;
    g->PrivateInset = uispec::EditorSize::kNone;
  }
  return g;
}

// Collects all repeats before failing instead of stopping at the first. The count is taken before
// it is raised, so an identifier used three times gives two errors, saying 1 and then 2 earlier
// uses. The map's keys are views of the items' own strings, so the identifiers must not change
// during the loop.
base::Error validateItemIdentifiers(const std::vector<ItemPtr>& items) {
  std::map<std::string_view, int64_t> seen;
  std::vector<base::Error> repeats;
  for (const ItemPtr& item : items) {
    int64_t& count = seen[item->PrivateId];
    if (count > 0) repeats.push_back(base::Errorf("duplicate item identifier %q, seen %d times", item->PrivateId, count));
    ++count;
  }
  if (repeats.empty()) return {};
  return base::Join(repeats);
}

// ---- The view logic's steps ----

base::Result<userstate::ErrorMessageMap> Classic::validateEvent(const base::Context& ctx,
                                                                const EventPtr& event) const {
  // A value whose default is made at run time (the unique ID of an event
  // never stored) is no fault of the form.
  base::Context vctx = validation::WithIgnoreDynamicDefaultErrors(ctx);
  // A missing event yields an empty map, not an error; convertEditorEventToItems checks for the
  // event itself right after this call.
  if (!event) return userstate::ErrorMessageMap();
  base::Result<validation::ReportPtr> report = ::specification::ValidateEvent(vctx, event.get());
  // An error here means that validation could not be carried out, and it ends the conversion.
  // Faults found in the event arrive in the report instead and become messages in the form.
  if (!report) {
    logger_.Debug(ctx, "validation failed", "error", report.error());
    return std::unexpected(report.error());
  }
  // A null report means there is nothing to tell the user.
  if (!*report) return userstate::ErrorMessageMap();
  logger_.Debug(ctx, "event validation", "report", (*report)->String());
  return validation::embedReports("event", {*report})->PresentationErrors();
}

// Must run before the elements become items, because a text element turns into a combo box only if
// it has suggestions by then.
base::Error Classic::augmentElements(const base::Context&, std::vector<element::Element>& elements) const {
  std::optional<std::vector<std::string>> users;  // looked up at the first user element
  for (element::Element& e : elements) {
    const std::string& format = e.Presentation.Format;
    // This branch replaces whatever suggestions the element had, whereas the user branch below
    // adds to them.
    if (format == "UII") {
      // The schemes of image identifiers.
      e.Suggestions = {"builtin://", "application://", "extension://", "uti://"};
    } else if (format == "User") {
      // The account lookup runs at most once per call, and not at all when no element has the
      // "User" format.
      if (!users) {
        users.emplace();
        users->push_back(::specification::ExternalUserTypes::kQKEActiveUser.String());
        users->push_back(::specification::ExternalUserTypes::kQKELoggedIn.String());
        // The account is that of the process's effective user. A failed lookup fails the whole
        // step, though elements handled earlier keep their new suggestions.
        base::Result<platform::Account> me = platform::LookupUserId(std::to_string(::geteuid()));
        if (!me) return me.error();
        if (!me->Username.empty()) users->push_back(me->Username);
      }
      for (const std::string& u : *users) {
        // Suggestions already present are kept and not repeated. The sort that follows then mixes
        // both kinds into one order, so the added names do not stay at the end.
        if (std::ranges::find(e.Suggestions, u) == e.Suggestions.end()) e.Suggestions.push_back(u);
      }
      std::ranges::sort(e.Suggestions);
    }
  }
  return {};
}

// Works on a few named items before it builds the list. The primary item is the one that the label
// and the first margins hang on, and the secondary item is the description above or below it. Null
// stands for an absent item throughout, and an item that is made but never added to the list is
// simply dropped.
base::Result<std::vector<ItemPtr>> Classic::convertElementToItems(const base::Context& ctx, const element::Element& e,
                                                                  const FormPtr& submit) const {
  const element::Presentation& p = e.Presentation;
  const Type type = e.Type;
  // The test depends on the order of the enumeration: convertible kinds lie from kHeading up to,
  // but not including, kAnchor. A new kind placed outside that range would be refused here.
  if (type.value < Type::kHeading || type.value >= Type::kAnchor) {
    if (base::http::ClientLine(ctx, logger_, "skipping unknown editor element"))
      logger_.Error(ctx, "skipping unknown editor element", "element", type.String());
    return std::unexpected(ErrUnsupportedElement);
  }

  // Step 1: the items the element's kind makes.
  ItemPtr main = newItem(e.ID + "." + type.String(), std::nullopt, std::nullopt, "");
  // The control's data is copied whatever the kind, so the cases below only choose which item to
  // show and what type and style it has.
  main->PrivateName = e.Name;
  main->PrivateValue = e.Value;
  main->PrivateMin = e.Minimum;
  main->PrivateMax = e.Maximum;
  main->PrivateChecked = p.Checked;
  main->PrivatePlaceholder = p.Placeholder;
  main->PrivateTooltip = p.Tooltip;
  main->PrivateSubmit = submit;
  if (!e.Suggestions.empty()) main->PrivateSuggestions = e.Suggestions;
  // The description's identifier extends the main item's, which contains the type, while the
  // fallback's extends the bare element identifier. The description has no style yet because the
  // heading case sets one.
  ItemPtr description =
      p.Description.empty() ? nullptr : newItem(main->PrivateId + ".desc", ItemType::kInfo, std::nullopt,
                                                decodedText(p.Description));
  ItemPtr fallback =
      p.Default.empty() ? nullptr : newItem(e.ID + ".default", ItemType::kInfo, Style::kDefaultValue, decodedText(p.Default));

  ItemPtr primary;
  ItemPtr secondary;
  bool labelUsed = false;
  std::vector<ItemPtr> options;
  switch (type.value) {
    case Type::kHeading:
    case Type::kDocumentation:
      // A heading without a label has no primary item and shows only its description.
      if (!p.Label.empty()) {
        main->PrivateText = decodedText(p.Label);
        main->PrivateStyle = headingStyleForGroup(p.Group);
        primary = main;
        labelUsed = true;
      }
      if (description) description->PrivateStyle = type == Type::kHeading ? Style::kLeading : Style::kBody;
      secondary = description;
      break;
    case Type::kField:
      // A field shows its default value if it has one, else its description, else its label. Only
      // with a default is the description a separate, secondary item.
      if (fallback) {
        primary = fallback;
        secondary = description;
      } else if (description) {
        primary = description;
      } else if (!p.Label.empty()) {
        primary = main;
        main->PrivateText = decodedText(p.Label);
        main->PrivateStyle = Style::kLabel;
      }
      // If the label itself is the primary item, step 2 must not show it again; with a default or
      // a description, step 2 still has to add it.
      labelUsed = !fallback && !description;
      break;
    case Type::kChoice:
    case Type::kSet: {
      // The description takes the primary place, so the label and the button margins attach to it.
      // Without a description there is no primary item.
      primary = description;
      // The description is required because it becomes the control: a set "Enabled" with the
      // single option "Enabled" shows its description as the text of the check box.
      const bool checkBox = type == Type::kSet && e.Options.size() == 1 && e.Options[0].Presentation.Label == p.Label &&
                            description;
      if (checkBox) {
        // A set of one option named like the set is one check box.
        const element::Option& o = e.Options[0];
        description->PrivateType = ItemType::kCheckBox;
        description->PrivateTooltip = decodedText(o.Presentation.Tooltip);
        description->PrivateName = o.Name;
        description->PrivateValue = o.Value;
        description->PrivateChecked = o.Presentation.Checked;
        description->PrivateSubmit = submit;
        // Leaves the options list empty, so the errors are placed directly below the check box, as
        // for a plain input.
        break;
      }
      for (const element::Option& o : e.Options) {
        // The option's own identifier is used as it is, so it must be unique among all items of
        // the window, not just within this element.
        ItemPtr item = newItem(o.ID, type == Type::kChoice ? ItemType::kRadioButton : ItemType::kCheckBox, std::nullopt,
                               decodedText(o.Presentation.Label));
        item->PrivateTooltip = decodedText(o.Presentation.Tooltip);
        item->PrivateName = o.Name;
        item->PrivateValue = o.Value;
        item->PrivateChecked = o.Presentation.Checked;
        item->PrivateSubmit = submit;
        options.push_back(item);
        // An option's texts go into the same list right after it, which keeps them next to their
        // button when the list is added as a whole.
        if (!o.Presentation.Description.empty()) {
          options.push_back(
              newItem(o.ID + ".desc", ItemType::kInfo, Style::kBody, decodedText(o.Presentation.Description)));
        }
        if (!o.Presentation.Hint.empty()) {
          options.push_back(newItem(o.ID + ".hint", ItemType::kInfo, Style::kBody, decodedText(o.Presentation.Hint)));
        }
      }
      break;
    }
    default:
      // The input kinds: the main item is the control.
      primary = main;
      secondary = description;
      switch (type.value) {
        case Type::kSearch:
          main->PrivateType = ItemType::kSearch;
          break;
        case Type::kInteger:
        case Type::kReal:
          main->PrivateType = ItemType::kNumber;
          main->PrivateFormat = type == Type::kInteger ? "integer" : "real";
          // For numbers the element's format holds the units, since the item's format is taken by
          // "integer" or "real".
          main->PrivateUnits = p.Format;
          break;
        case Type::kText:
          // The format may override this first choice. An element with format "UII" has
          // suggestions from augmentElements but still becomes a path item, while one with format
          // "User" stays a combo box. The suggestions remain on the item either way.
          main->PrivateType = e.Suggestions.empty() ? ItemType::kText : ItemType::kComboBox;
          if (isPathFormat(p.Format)) {
            main->PrivateType = ItemType::kPath;
            main->PrivateFormat = p.Format;
          } else if (p.Format == "shortcut") {
            main->PrivateType = ItemType::kShortcut;
          }
          break;
        case Type::kTextarea:
          main->PrivateType = ItemType::kTextArea;
          break;
        case Type::kDateTime:
          main->PrivateType = ItemType::kDateTime;
          break;
        case Type::kTime:
          main->PrivateType = ItemType::kTime;
          break;
        case Type::kPath:
          main->PrivateType = ItemType::kPath;
          main->PrivateFormat = p.Format;
          main->PrivateAccept = e.Accept;
          main->PrivateDirectories = e.Directories;
          break;
        default:
          break;
      }
  }

  // Step 2: the label, unless the item shows it already.
  const bool task = p.Group.starts_with("task");
  ItemPtr label;
  if (!labelUsed && primary && !p.Label.empty()) {
    if (task) {
      label = newItem(e.ID + ".label", ItemType::kInfo, Style::kHeading5, decodedText(p.Label));
    } else {
      auto m = std::make_shared<uimodel::EditorMargin>();
      m->PrivateVisible = true;
      m->PrivateBold = true;
      m->PrivateText = decodedText(p.Label);
      m->PrivateTooltip = decodedText(p.Tooltip);
      // The label's margin has no form. The add button below uses that to tell a plain label from
      // a margin that already acts.
      primary->PrivateLeading = std::move(m);
    }
  }

  // Step 3: the texts below the control.
  ItemPtr hint = p.Hint.empty() ? nullptr : newItem(e.ID + ".hint", ItemType::kInfo, Style::kFootnote, decodedText(p.Hint));
  ItemPtr deprecated = p.Deprecated.empty() ? nullptr
                                            : newItem(e.ID + ".deprecated", ItemType::kInfo, Style::kFootnote,
                                                      decodedText("Deprecated: " + p.Deprecated));
  std::vector<ItemPtr> errors;
  for (size_t i = 0; i < p.Errors.size(); ++i) {
    errors.push_back(
        newItem(e.ID + ".error." + std::to_string(i), ItemType::kInfo, Style::kError, decodedText(p.Errors[i])));
  }

  // Steps 4 and 5: the buttons as margins, a pop-up, a bar or items.
  const ButtonClasses c = classify(e.Buttons);
  // Made only when there are move buttons; step 6 puts it above everything else of the element.
  ItemPtr bar = c.move.empty() ? nullptr : barFromButtons(e, "move", c.move, submit);
  std::vector<MarginPtr> leading;
  std::vector<MarginPtr> trailing;
  if (!p.Aside.empty()) {
    auto aside = std::make_shared<uimodel::EditorMargin>();
    aside->PrivateVisible = true;
    aside->PrivateText = p.Aside;
    leading.push_back(std::move(aside));
  }
  bool addsShown = false;
  // A single add button without a primary item has nothing to attach to, so addsShown stays false
  // and the button becomes an item of its own further down.
  if (c.add.size() == 1 && primary) {
    MarginPtr m = marginFromButton(e, c.add[0], submit);
    // A leading margin without a form is the label from step 2. The button's margin takes over its
    // text and its place, so label and button need one margin instead of two.
    if (primary->PrivateLeading && !primary->PrivateLeading->PrivateForm) {
      // The label becomes the add control.
      m->PrivateText = primary->PrivateLeading->PrivateText;
      primary->PrivateLeading = std::move(m);
    } else {
      leading.push_back(std::move(m));
    }
    addsShown = true;
  } else if (c.add.size() >= 2) {
    // The pop-up becomes the primary item, so the previous one is not added to the list. A remove
    // margin set after this point hangs on the pop-up.
    primary = popupFromButtons(e, c.add, submit);
    addsShown = true;
  }
  // Exactly one remove button becomes a margin; two or more stay separate button items.
  const bool removesShown = c.remove.size() == 1;
  if (removesShown) {
    MarginPtr m = marginFromButton(e, c.remove[0], submit);
    if (primary && !primary->PrivateTrailing) {
      primary->PrivateTrailing = std::move(m);
    } else {
      // The place beside the primary item is taken or there is no such item, so the margin goes to
      // the front of those placed in step 7.
      trailing.insert(trailing.begin(), std::move(m));
    }
  }
  if (!c.suggest.empty()) {
    std::vector<MarginPtr> suggests;
    for (const element::Button& b : c.suggest) suggests.push_back(marginFromButton(e, b, submit));
    // With messages present, the suggestions go beside them rather than into the common trailing
    // margins. This has to happen before step 6, which copies the errors into the list.
    if (errors.empty()) {
      trailing.insert(trailing.end(), suggests.begin(), suggests.end());
    } else {
      insertMargins(e.ID + ".suggest-overflow", errors, suggests, trailingSlot());
    }
  }
  // Block buttons are added after the element's own margins: an aside and an add button come
  // before the block's add, and removing or suggesting comes before the block's remove.
  for (const element::Button& b : c.blockAdd) leading.push_back(marginFromButton(e, b, submit));
  for (const element::Button& b : c.blockRemove) trailing.push_back(marginFromButton(e, b, submit));
  std::vector<ItemPtr> buttons;
  for (size_t i = 0; i < e.Buttons.size(); ++i) {
    const element::Button& b = e.Buttons[i];
    // These conditions have to agree with classify and with the choices made above. If one is true
    // too often, a button vanishes from the editor; if too seldom, the button appears twice.
    const bool shownElsewhere = (b.Blocks && (b.Adds || b.Removes)) || (b.Adds && addsShown) ||
                                (b.Removes && removesShown) || (b.Moves && !c.move.empty()) ||
                                (b.Suggests && !c.suggest.empty());
    if (shownElsewhere) continue;
    // The number is the position among all buttons of the element, not among those shown here: if
    // only the third of three remains, its identifier ends in ".button.2".
    ItemPtr item = newItem(e.ID + ".button." + std::to_string(i), ItemType::kButton, std::nullopt, decodedText(b.Label));
    item->PrivateName = b.Name;
    item->PrivateValue = b.Value;
    item->PrivateSubmit = submit;
    buttons.push_back(std::move(item));
  }

  // Step 6: the list.
  std::vector<ItemPtr> items;
  auto add = [&items](const ItemPtr& item) {
    if (item) items.push_back(item);
  };
  auto addAll = [&items](const std::vector<ItemPtr>& more) { items.insert(items.end(), more.begin(), more.end()); };
  // In task groups the description stands between label and control; elsewhere it follows the
  // control and its errors. Headings keep it below in both cases, so that the title comes first.
  const bool secondaryFirst = task && type != Type::kHeading;
  add(bar);
  add(label);
  if (secondaryFirst) add(secondary);
  add(primary);
  // Errors follow the control directly, or come after the last option when there are options, so
  // they never separate the question from its answers. A task text element with all its texts
  // gives label, description, control, errors, hint, deprecation.
  if (options.empty()) addAll(errors);
  if (!secondaryFirst) add(secondary);
  add(hint);
  add(deprecated);
  addAll(options);
  if (!options.empty()) addAll(errors);
  addAll(buttons);

  // Step 7: the margins on the free places.
  insertMargins(e.ID + ".leading-overflow", items, leading, leadingSlot());
  insertMargins(e.ID + ".trailing-overflow", items, trailing, trailingSlot());
  return items;
}

base::Result<std::vector<ItemPtr>> Classic::convertElementsToItems(const base::Context& ctx,
                                                                   const std::string& editorID,
                                                                   const std::vector<element::Element>& elements) const {
  // One form object serves the controls of the whole window, so it must not be changed for a
  // single item.
  const FormPtr submit = editorSubmitForm(editorID);
  std::vector<ItemPtr> items;
  // Anchors only place other elements.
  std::vector<const element::Element*> shown;
  // The pointers refer to the caller's vector, which stays unchanged during this call. Leaving
  // anchors out matters, since convertElementToItems would refuse them and fail the window.
  for (const element::Element& e : elements) {
    if (e.Type != Type::kAnchor) shown.push_back(&e);
  }
  // Indices refer to the filtered list, not to the elements passed in. The second callback does
  // the real work: it converts one element, adds its group pieces and appends the result.
  base::Error err = element::Group(
      shown.size(), [&](size_t i) -> base::Result<std::string> { return shown[i]->Presentation.Group; },
      [&](size_t i, std::vector<element::GroupState> states) -> base::Error {
        const element::Element& e = *shown[i];
        std::vector<ItemPtr> made = QK_TRY(convertElementToItems(ctx, e, submit));
        for (const element::GroupState& state : states) attachGroups(e, state, made);
        items.insert(items.end(), made.begin(), made.end());
        // Tested after the whole element is appended, so no element is cut in half and the list
        // may pass the limit. An element of four items that starts one below the threshold ends
        // three above it, before the notice's three items are added.
        if (items.size() >= kEditorItemThreshold) return ErrEditorItemThreshold;
        return {};
      });
  if (err) {
    // Any other error ends the conversion and discards the items made so far.
    if (!base::Is(err, ErrEditorItemThreshold)) return std::unexpected(err);
    if (base::http::ClientLine(ctx, logger_, "macOS AppKit editor item threshold enforced."))
      logger_.Warn(ctx, "macOS AppKit editor item threshold enforced.", "editor items",
                   static_cast<int64_t>(items.size()), "elements", static_cast<int64_t>(elements.size()));
    // Done before the two steps below, so that the notice's items also get their defaults and have
    // their identifiers checked.
    markTruncated(items);
  }
  for (const ItemPtr& item : items) QK_RETURN_IF_ERROR(item->ExpandDefaults_(ctx));
  QK_RETURN_IF_ERROR(validateItemIdentifiers(items));
  return items;
}

// The steps depend on each other: validation supplies the messages for the elements, the elements
// receive their suggestions, and only then are they converted. The editor's items and messages are
// replaced at the very end.
base::Error Classic::convertEditorEventToItems(const base::Context& ctx, userstate::Editor& editor) {
  userstate::ErrorMessageMap messages = QK_TRY(validateEvent(ctx, editor.Event()));
  if (!editor.Event()) return base::New("editor has no event");
  // Created in the editor itself because the call below dereferences it; the object remains there
  // even if a later step fails.
  if (!editor.Exclusions()) editor.Exclusions() = common::specification::editor::Exclusions::New();
  const common::specification::editor::Editor* documents = QK_TRY(EventEditor());
  // The factory refers to the same editor whose blocks are being read and takes its own copy of
  // the window's variables.
  std::vector<element::Element> elements =
      QK_TRY(documents->ElementsFor(ctx, *editor.Event(), *editor.Exclusions(), &messages,
                                    extensionFunc(*documents, editor.Vars())));
  QK_RETURN_IF_ERROR(augmentElements(ctx, elements));
  std::vector<ItemPtr> items = QK_TRY(convertElementsToItems(ctx, editor.ID(), elements));
  // Reached only when all steps succeeded, so a failure leaves the editor's previous items and
  // messages in place.
  editor.SetItems(std::move(items), std::move(messages));
  return {};
}

}  // namespace ui::classic
