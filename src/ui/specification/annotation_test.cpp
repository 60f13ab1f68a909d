// The interface model's codex as the browser interface builds it: every
// entry against a table written once from the model's texts, the shape of
// both trees, and the lookups that pages, views and forms make of it.
#include "ui/specification/annotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "common/specification/runtime/web/web_interface.h"
#include "common/webform/extras.h"
#include "common/webform/form.h"
#include "ui/specification/web.h"

namespace ui::specification {
namespace {

namespace annotation = ::common::specification::runtime::annotation;

// tree ("about" or ""), path, tag -> text.
using Entries = std::map<std::tuple<std::string, std::vector<std::string>, std::string>, std::string>;

// A choice's label: each word's first letter in upper case.
std::string Capitalised(std::string_view key) {
  // The copy leaves the key itself in lower case, because Expected needs both forms: the key as
  // the last part of a choice's path and the result as its label. An empty key comes back empty,
  // since the loop then has no turn.
  std::string out(key);
  for (size_t i = 0; i < out.size(); ++i) {
    // Position 0 is tested first, so out[i - 1] is never read before the start of the string. Only
    // a space starts a new word: "icon and label" gives "Icon And Label", "flexiblespace" gives
    // "Flexiblespace", and "heading 1" gives "Heading 1" because toupper leaves a digit alone. The
    // inner cast is needed because toupper is undefined for a negative char.
    if (i == 0 || out[i - 1] == ' ') out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
  }
  return out;
}

// One enumeration. Expected makes 1 + choices.size() entries of it: the label at {node}, and for
// each choice a label at {node, "choice", key}. The views point at string literals, which live as
// long as the program, so rows can be held and copied freely.
struct EnumerationRow {
  std::string_view node, label;
  // Written as the path spells them, in lower case and with their spaces, since the labels are
  // derived from them by Capitalised. Their order has no effect on the comparison, because the
  // entries end up in a sorted map.
  std::vector<std::string_view> choices;  // in code order
};
// A node whose members sit directly below it, with no grouping component between: the field "id"
// of "form" is filed at {"form", "id"}. A row with no fields still yields one entry, the node's
// own label.
struct NodeRow {
  std::string_view node, label;
  // Labels are spelled out here because the keys have lost their word breaks: "windowx" must read
  // "Window X", where Capitalised would only give "Windowx".
  std::vector<std::pair<std::string_view, std::string_view>> fields;  // key, label
};
// An operation with inputs and outputs. The two lists are kept apart because they are filed under
// different components, "parameter" and "response", so the same key could stand in both without a
// clash.
struct ActionRow {
  std::string_view node, label;
  // Either list may be empty, and then no entry and no grouping node is expected for it. A
  // parameter belongs here even when a request carries it in its path, as the id of
  // "classic.editorclose" does.
  std::vector<std::pair<std::string_view, std::string_view>> parameters, outputs;
};
// A text that is not a label. Its path is given whole, so it can attach to a node or to a field,
// and it must use a tag other than "label" there, or it would collide with the entry made from the
// tables above.
struct TextRow {
  // One component per element. A dotted name such as "classic.importscheduleextensions" is a
  // single component and must not be split at its dot.
  std::vector<std::string_view> path;
  std::string_view tag, text;
};

// Thirteen rows with 106 choices in all, which makes 119 of the 526 expected entries. Adding a
// choice adds one entry and one tree node; adding an enumeration also adds its own node and a
// "choice" node, and raises the number of top-level nodes. The totals in the first test have to
// move with such a change.
const std::vector<EnumerationRow> kEnumerations = {
    {"localetype", "Locale Type", {"unimplemented", "date time", "date", "time", "duration"}},
    {"formidentifier",
     "Form Identifier",
     {"unimplemented",
      "new editor",
      "close",
      "cancel",
      "undo",
      "cut",
      "copy",
      "paste",
      "duplicate",
      "delete",
      "save",
      "set window state",
      "set window order",
      "set toolbar state",
      "open tarnwick",
      "remove tarnwick",
      "software update",
      "check for update",
      "install update",
      "notify period",
      "import schedule",
      "export schedule",
      "remote management",
      "toggle scheduler",
      "start scheduler",
      "stop scheduler",
      "show collection",
      "delay scheduled",
      "advance scheduled",
      "reset scheduled",
      "adjust scheduled",
      "cancel scheduled",
      "quick schedule",
      "postpone notifying",
      "cancel notifying",
      "open log",
      "item toggle enabled",
      "item set name",
      "item trigger on demand",
      "item perform on demand",
      "item reveal",
      "editor open",
      "editor submit"}},
    {"menuitemtype", "Menu Item Type", {"unimplemented", "item", "divider", "title"}},
    {"menuitemstate", "Menu Item State", {"on", "off", "mixed"}},
    {"toolbaridentity", "Toolbar Identity", {"space", "flexiblespace"}},
    {"toolbarstyle", "Toolbar Style", {"icon and label", "icon only", "label only"}},
    {"itemtype", "Item Type", {"item", "group", "prompt", "log"}},
    {"itemcollection", "Item Collection", {"event store", "scheduler", "log"}},
    {"editoritemtype",
     "Editor Item Type",
     {"info", "search", "text", "text area", "check box", "radio button", "date time", "time", "button", "number",
      "pop up", "combo box", "path", "shortcut", "button bar"}},
    {"editoritemstyle",
     "Editor Item Style",
     {"label", "default value", "error", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "leading",
      "body", "footnote"}},
    {"editorsize", "Editor Size", {"none", "small", "normal", "large"}},
    {"editorcolour",
     "Editor Colour",
     {"primary background", "secondary background", "warning background", "text", "grid"}},
    {"editorgrouptype", "Editor Group Type", {"open", "close", "extend", "all"}},
};

// Record kinds, the three groupings, the API and the view routes.
const std::vector<NodeRow> kNodes = {
    {"locale", "Locale", {{"type", "Type"}, {"find", "Find"}, {"date", "Date"}, {"seconds", "Seconds"}}},
    {"input", "Input", {{"name", "Name"}, {"value", "Value"}, {"filename", "Filename"}}},
    {"form",
     "Form",
     {{"id", "Id"}, {"action", "Action"}, {"method", "Method"}, {"inputs", "Inputs"}, {"destructive", "Destructive"}}},
    {"menuitem",
     "Menu Item",
     {{"id", "Id"},
      {"type", "Type"},
      {"icon", "Icon"},
      {"text", "Text"},
      {"subtext", "Subtext"},
      {"locale", "Locale"},
      {"tooltip", "Tooltip"},
      {"help", "Help"},
      {"shortcut", "Shortcut"},
      {"state", "State"},
      {"form", "Form"},
      {"updates", "Updates"},
      {"toolbartext", "Toolbar Text"},
      {"toolbaricon", "Toolbar Icon"},
      {"toolbargroup", "Toolbar Group"},
      {"defaulttext", "Default Text"},
      {"possibletext", "Possible Text"},
      {"subitems", "Subitems"}}},
    {"eventstoreevent",
     "Event Store Event",
     {{"id", "Id"},
      {"enabled", "Enabled"},
      {"toggleenabled", "Toggle Enabled"},
      {"icon", "Icon"},
      {"name", "Name"},
      {"setname", "Set Name"},
      {"description", "Description"},
      {"tooltip", "Tooltip"},
      {"menu", "Menu"}}},
    {"schedulerevent",
     "Scheduler Event",
     {{"id", "Id"},
      {"icon", "Icon"},
      {"name", "Name"},
      {"description", "Description"},
      {"locale", "Locale"},
      {"tooltip", "Tooltip"}}},
    {"schedulergroups",
     "Scheduler Groups",
     {{"performing", "Performing"}, {"ondemand", "On Demand"}, {"scheduled", "Scheduled"}}},
    {"notifyperiod",
     "Notify Period",
     {{"text", "Text"}, {"locale", "Locale"}, {"selected", "Selected"}, {"form", "Form"}}},
    {"authenticationmessage",
     "Authentication Message",
     {{"message", "Message"}, {"iserror", "Is Error"}, {"isprompt", "Is Prompt"}, {"showreply", "Show Reply"}}},
    {"authenticationstate",
     "Authentication State",
     {{"messages", "Messages"}, {"action", "Action"}, {"actionlabel", "Action Label"}, {"cancel", "Cancel"}}},
    {"about",
     "About",
     {{"icon", "Icon"},
      {"productname", "Product Name"},
      {"version", "Version"},
      {"copyright", "Copyright"},
      {"credits", "Credits"}}},
    {"checkforupdates",
     "Check For Updates",
     {{"title", "Title"},
      {"message", "Message"},
      {"progress", "Progress"},
      {"status", "Status"},
      {"locale", "Locale"},
      {"action", "Action"}}},
    {"status", "Status", {{"icon", "Icon"}, {"text", "Text"}, {"tooltip", "Tooltip"}, {"due", "Due"}}},
    {"warning",
     "Warning",
     {{"id", "Id"},
      {"visible", "Visible"},
      {"icon", "Icon"},
      {"title", "Title"},
      {"subtitle", "Subtitle"},
      {"message", "Message"}}},
    {"notifying",
     "Notifying",
     {{"id", "Id"},
      {"icon", "Icon"},
      {"title", "Title"},
      {"subtitle", "Subtitle"},
      {"message", "Message"},
      {"locale", "Locale"},
      {"due", "Due"},
      {"menuid", "Menu Id"},
      {"menu", "Menu"}}},
    {"menus",
     "Menus",
     {{"menu", "Menu"},
      {"defaulttoolbaritems", "Default Toolbar Items"},
      {"allowedtoolbaritems", "Allowed Toolbar Items"}}},
    {"adjustabletrigger",
     "Adjustable Trigger",
     {{"name", "Name"}, {"date", "Date"}, {"icon", "Icon"}, {"form", "Form"}}},
    {"item",
     "Item",
     {{"id", "Id"},
      {"type", "Type"},
      {"selectable", "Selectable"},
      {"selected", "Selected"},
      {"enabled", "Enabled"},
      {"toggleenabled", "Toggle Enabled"},
      {"icon", "Icon"},
      {"name", "Name"},
      {"setname", "Set Name"},
      {"adjust", "Adjust"},
      {"description", "Description"},
      {"locale", "Locale"},
      {"tooltip", "Tooltip"},
      {"form", "Form"},
      {"prompt", "Prompt"},
      {"menu", "Menu"}}},
    {"items", "Items", {{"items", "Items"}, {"menu", "Menu"}}},
    {"toolbarstate", "Toolbar State", {{"items", "Items"}, {"style", "Style"}}},
    {"prompt", "Prompt", {{"id", "Id"}, {"label", "Label"}, {"description", "Description"}, {"options", "Options"}}},
    {"undoable", "Undoable", {{"id", "Id"}, {"name", "Name"}, {"form", "Form"}}},
    {"undoables", "Undoables", {{"undoables", "Undoables"}, {"redoables", "Redoables"}}},
    {"windowstate",
     "Window State",
     {{"windowx", "Window X"},
      {"windowy", "Window Y"},
      {"windowheight", "Window Height"},
      {"windowwidth", "Window Width"},
      {"screenx", "Screen X"},
      {"screeny", "Screen Y"},
      {"screenheight", "Screen Height"},
      {"screenwidth", "Screen Width"}}},
    {"window",
     "Window",
     {{"id", "Id"},
      {"title", "Title"},
      {"subtitle", "Subtitle"},
      {"unsavedchanges", "Unsaved Changes"},
      {"orderabove", "Order Above"},
      {"menus", "Menus"},
      {"toolbar", "Toolbar"},
      {"undoables", "Undoables"},
      {"prompt", "Prompt"},
      {"state", "State"}}},
    {"editormargin",
     "Editor Margin",
     {{"visible", "Visible"},
      {"text", "Text"},
      {"tooltip", "Tooltip"},
      {"bold", "Bold"},
      {"subdue", "Subdue"},
      {"form", "Form"}}},
    {"editorgroup",
     "Editor Group",
     {{"id", "Id"},
      {"type", "Type"},
      {"inset", "Inset"},
      {"strokewidth", "Stroke Width"},
      {"strokeradius", "Stroke Radius"},
      {"strokecolour", "Stroke Colour"},
      {"fillcolour", "Fill Colour"}}},
    {"editoritem",
     "Editor Item",
     {{"id", "Id"},
      {"type", "Type"},
      {"style", "Style"},
      {"group", "Group"},
      {"text", "Text"},
      {"name", "Name"},
      {"value", "Value"},
      {"format", "Format"},
      {"min", "Min"},
      {"max", "Max"},
      {"units", "Units"},
      {"checked", "Checked"},
      {"placeholder", "Placeholder"},
      {"tooltip", "Tooltip"},
      {"submit", "Submit"},
      {"menu", "Menu"},
      {"leading", "Leading"},
      {"trailing", "Trailing"},
      {"popup", "Pop Up"},
      {"suggestions", "Suggestions"},
      {"buttonbar", "Button Bar"},
      {"accept", "Accept"},
      {"directories", "Directories"}}},
    {"editor", "Editor", {{"id", "Id"}, {"window", "Window"}, {"items", "Items"}}},
    {"classic", "Classic", {}},
    {"classic.importscheduleextensions", "Import Schedule Extensions", {}},
    {"classic.mainwindow", "Main Window", {}},
    {"classic.items", "Items", {}},
    {"classic.eventstore", "Event Store", {}},
    {"classic.scheduler", "Scheduler", {}},
    {"classic.log", "Log", {}},
    {"classic.notifyperiod", "Notify Period", {}},
    {"classic.authentication", "Authentication", {}},
    {"classic.about", "About", {}},
    {"classic.checkforupdates", "Check For Updates", {}},
    {"classic.status", "Status", {}},
    {"classic.statusitems", "Status Items", {}},
    {"classic.warning", "Warning", {}},
    {"classic.notifying", "Notifying", {}},
    {"classic.editor", "Editor", {}},
};

// Sixty-seven rows with 93 parameters and 5 outputs, making 165 entries. Nine of the actions take
// no parameters, so only 58 of them get a "parameter" node, and the 5 with an output get a
// "response" node. These grouping nodes carry no text, so they count towards the tree's size but
// not towards its entries.
const std::vector<ActionRow> kActions = {
    {"classic.toggleremotemanagement", "Toggle Remote Management", {}, {}},
    {"classic.togglescheduler", "Toggle Scheduler", {{"withoutprompt", "Without Prompt"}}, {}},
    {"classic.exportschedule", "Export Schedule", {}, {{"schedule", "Schedule"}}},
    {"classic.importschedule",
     "Import Schedule",
     {{"schedule", "Schedule"}, {"replaceexisting", "Replace Existing"}},
     {}},
    {"classic.mainwindowsetstate",
     "Main Window Set State",
     {{"windowx", "Window X"},
      {"windowy", "Window Y"},
      {"windowheight", "Window Height"},
      {"windowwidth", "Window Width"},
      {"screenx", "Screen X"},
      {"screeny", "Screen Y"},
      {"screenheight", "Screen Height"},
      {"screenwidth", "Screen Width"}},
     {}},
    {"classic.mainwindowsettoolbarstate",
     "Main Window Set Toolbar State",
     {{"items", "Items"}, {"style", "Style"}},
     {}},
    {"classic.mainwindowcancelprompt", "Main Window Cancel Prompt", {{"promptid", "Prompt Id"}}, {}},
    {"classic.mainwindowundo", "Main Window Undo", {{"undoableid", "Undoable Id"}}, {}},
    {"classic.mainwindowredo", "Main Window Redo", {{"undoableid", "Undoable Id"}}, {}},
    {"classic.setwindoworder", "Set Window Order", {{"windowid", "Window Id"}}, {}},
    {"classic.itemsshowcollection", "Items Show Collection", {{"collection", "Collection"}}, {}},
    {"classic.itemsselect", "Items Select", {{"ids", "Ids"}}, {}},
    {"classic.itemsselectall", "Items Select All", {}, {}},
    {"classic.itemscut", "Items Cut", {{"id", "Id"}}, {{"schedule", "Schedule"}}},
    {"classic.itemscopy", "Items Copy", {{"id", "Id"}}, {{"schedule", "Schedule"}}},
    {"classic.itemspaste", "Items Paste", {{"schedule", "Schedule"}}, {}},
    {"classic.itemsduplicate", "Items Duplicate", {{"id", "Id"}}, {}},
    {"classic.itemsdelete", "Items Delete", {{"id", "Id"}}, {}},
    {"classic.itemsexport", "Items Export", {{"id", "Id"}}, {{"schedule", "Schedule"}}},
    {"classic.itemstoggleenabled", "Items Toggle Enabled", {{"id", "Id"}}, {}},
    {"classic.itemssetname", "Items Set Name", {{"id", "Id"}, {"name", "Name"}}, {}},
    {"classic.itemstriggerondemand", "Items Trigger On-Demand", {{"id", "Id"}}, {}},
    {"classic.itemsperformondemand", "Items Perform On-Demand", {{"id", "Id"}}, {}},
    {"classic.itemsdelayscheduled", "Items Delay Scheduled", {{"id", "Id"}, {"seconds", "Seconds"}}, {}},
    {"classic.itemscancelscheduled", "Items Cancel Scheduled", {{"id", "Id"}}, {}},
    {"classic.itemsresetscheduled", "Items Reset Scheduled", {{"id", "Id"}}, {}},
    {"classic.itemsreveal", "Items Reveal", {{"id", "Id"}}, {}},
    {"classic.eventstoretoggleenabled", "Event Store Toggle Enabled", {{"id", "Id"}}, {}},
    {"classic.eventstoresetname", "Event Store Set Name", {{"id", "Id"}, {"name", "Name"}}, {}},
    {"classic.eventstoreduplicate", "Event Store Duplicate", {{"id", "Id"}}, {}},
    {"classic.eventstoredelete", "Event Store Delete", {{"id", "Id"}}, {}},
    {"classic.triggerondemand", "Trigger On-Demand", {{"id", "Id"}}, {}},
    {"classic.performondemand", "Perform On-Demand", {{"id", "Id"}}, {}},
    {"classic.adjustscheduled", "Adjust Scheduled", {{"id", "Id"}, {"date", "Date"}}, {}},
    {"classic.delayscheduled", "Delay Scheduled", {{"id", "Id"}, {"seconds", "Seconds"}}, {}},
    {"classic.cancelscheduled", "Cancel Scheduled", {{"id", "Id"}}, {}},
    {"classic.resetscheduled", "Reset Scheduled", {{"id", "Id"}}, {}},
    {"classic.notifyperiodset", "Notify Period Set", {{"seconds", "Seconds"}}, {}},
    {"classic.authenticate", "Authenticate", {{"replies", "Replies"}}, {}},
    {"classic.cancelauthenticate", "Cancel Authenticate", {}, {}},
    {"classic.deauthenticate", "Deauthenticate", {}, {}},
    {"classic.checkforupdatesinstall", "Check For Updates Install", {}, {}},
    {"classic.checkforupdatescheck", "Check For Updates Check", {}, {}},
    {"classic.statusitemsstartscheduler", "Status Items Start Scheduler", {}, {}},
    {"classic.statusitemstriggerondemand", "Status Items Trigger On-Demand", {{"id", "Id"}}, {}},
    {"classic.statusitemsdelayscheduled", "Status Items Delay Scheduled", {{"id", "Id"}, {"seconds", "Seconds"}}, {}},
    {"classic.statusitemscancelscheduled", "Status Items Cancel Scheduled", {{"id", "Id"}}, {}},
    {"classic.statusitemsresetscheduled", "Status Items Reset Scheduled", {{"id", "Id"}}, {}},
    {"classic.statusitemsquickschedule",
     "Status Items Quick Schedule",
     {{"index", "Index"}, {"seconds", "Seconds"}},
     {}},
    {"classic.statusitemspostponenotifying",
     "Status Items Postpone Notifying",
     {{"id", "Id"}, {"seconds", "Seconds"}},
     {}},
    {"classic.statusitemscancelnotifying", "Status Items Cancel Notifying", {{"id", "Id"}}, {}},
    {"classic.notifyingcancel", "Notifying Cancel", {{"id", "Id"}}, {}},
    {"classic.notifyingpostpone", "Notifying Postpone", {{"id", "Id"}, {"seconds", "Seconds"}}, {}},
    {"classic.notifyingdelayscheduled", "Notifying Delay Scheduled", {{"id", "Id"}, {"seconds", "Seconds"}}, {}},
    {"classic.notifyingcancelscheduled", "Notifying Cancel Scheduled", {{"id", "Id"}}, {}},
    {"classic.adjustabletrigger", "Adjustable Trigger", {{"id", "Id"}}, {{"trigger", "Trigger"}}},
    {"classic.editornew", "Editor New", {}, {}},
    {"classic.editoropen", "Editor Open", {{"eventid", "Event Id"}}, {}},
    {"classic.editorclose", "Editor Close", {{"id", "Id"}, {"save", "Save"}}, {}},
    {"classic.editorsetwindowstate",
     "Editor Set Window State",
     {{"id", "Id"},
      {"windowx", "Window X"},
      {"windowy", "Window Y"},
      {"windowheight", "Window Height"},
      {"windowwidth", "Window Width"},
      {"screenx", "Screen X"},
      {"screeny", "Screen Y"},
      {"screenheight", "Screen Height"},
      {"screenwidth", "Screen Width"}},
     {}},
    {"classic.editorsetevent", "Editor Set Event", {{"id", "Id"}, {"event", "Event"}}, {}},
    {"classic.editorsetstate", "Editor Set State", {{"id", "Id"}, {"state", "State"}}, {}},
    {"classic.editorundo", "Editor Undo", {{"id", "Id"}, {"undoableid", "Undoable Id"}}, {}},
    {"classic.editorredo", "Editor Redo", {{"id", "Id"}, {"undoableid", "Undoable Id"}}, {}},
    {"classic.editorsubmit", "Editor Submit", {{"id", "Id"}, {"name", "Name"}, {"value", "Value"}}, {}},
    {"classic.editorsave", "Editor Save", {{"id", "Id"}}, {}},
    {"classic.editorcancelprompt", "Editor Cancel Prompt", {{"id", "Id"}, {"promptid", "Prompt Id"}}, {}},
};

// Abstracts and discussions.
const std::vector<TextRow> kTexts = {
    {{"formidentifier"}, "abstract", "Common menu item and form identifiers."},
    {{"toolbaridentity"}, "abstract", "Special case toolbar item identities."},
    {{"editoritemstyle"}, "abstract", "role based styles for text."},
    {{"editorcolour"}, "abstract", "Colours exist to visually group and highlight content. Restraint is critical."},
    {{"form", "id"}, "abstract", "id uniquely identifies the form."},
    {{"form", "id"},
     "discussion",
     "Use id to identify and replace specific forms better handled\nby custom interface."},
    {{"menus"}, "abstract", "menus provides request menu and toolbar items for the user interface."},
    {{"items", "menu"}, "abstract", "menu items affecting items"},
    {{"window", "orderabove"}, "abstract", "order above window with id"},
    {{"editoritem", "popup"}, "abstract", "fields for specific types"},
    {{"classic"}, "abstract", "Classic user interface used for Tarnwick v4 and v5."},
    {{"classic"},
     "discussion",
     "Views become variables. Actions and interactions could be\nunified into a common structure; use as context menu"},
    {{"classic.importscheduleextensions"}, "abstract", "importable file extensions with . prefix"},
};

// Flattens the tables into the same keyed form that Walk produces from a built codex, so that the
// two can be compared entry by entry. The sum is 1 for the about tree, 119 for enumerations, 228
// for records and views, 165 for actions and 13 for other texts: 526.
Entries Expected() {
  Entries out;
  // The key's parts are taken by value and moved into the tuple, while the text is passed
  // separately and copied, so it is still readable for the failure message after the move.
  auto put = [&](std::string tree, std::vector<std::string> path, std::string tag, std::string_view text) {
    // emplace leaves an existing entry as it is and reports false, so a duplicate row shows up as
    // a failure of the table. Assigning with out[...] would silently keep the later text and lose
    // the mistake.
    auto [_, fresh] = out.emplace(std::make_tuple(std::move(tree), std::move(path), std::move(tag)), std::string(text));
    // EXPECT rather than ASSERT, so that every repeated row is reported in one run and the table
    // is still built to its end.
    EXPECT_TRUE(fresh) << "the table repeats an entry: " << text;
  };
  // The about tree's only entry. Its tree name is part of the key, which keeps it apart from the
  // main tree, where no node "ui" is expected.
  put("about", {"ui"}, "label", "Ui");
  for (const auto& e : kEnumerations) {
    std::string node(e.node);
    put("", {node}, "label", e.label);
    // The path keeps the key as written and only the label is capitalised: "open tarnwick" is
    // filed at {"formidentifier", "choice", "open tarnwick"} with the text "Open Tarnwick".
    for (std::string_view c : e.choices) put("", {node, "choice", std::string(c)}, "label", Capitalised(c));
  }
  // Record kinds and view routes go through the same loop. The 45 rows have 183 fields between
  // them, giving 228 entries; the 16 rows that start with "classic" have no fields and give just
  // their label.
  for (const auto& n : kNodes) {
    std::string node(n.node);
    put("", {node}, "label", n.label);
    for (const auto& [key, label] : n.fields) put("", {node, std::string(key)}, "label", label);
  }
  // Actions differ from records in the extra component before each key: "id" of "classic.itemscut"
  // is at {"classic.itemscut", "parameter", "id"} and its output at {"classic.itemscut",
  // "response", "schedule"}.
  for (const auto& a : kActions) {
    std::string node(a.node);
    put("", {node}, "label", a.label);
    for (const auto& [key, label] : a.parameters) put("", {node, "parameter", std::string(key)}, "label", label);
    for (const auto& [key, label] : a.outputs) put("", {node, "response", std::string(key)}, "label", label);
  }
  // Each of these paths already has a label from the loops above, so the 13 texts add entries but
  // no nodes. A text on a path without a label would raise the node count as well.
  for (const auto& t : kTexts) {
    put("", std::vector<std::string>(t.path.begin(), t.path.end()), std::string(t.tag), t.text);
  }
  return out;
}

// Every value of a tree, and the number of its nodes below the root.
int Walk(const annotation::node& n, const std::string& tree, std::vector<std::string>& path, Entries& out) {
  // The key holds the full path and the tree's name, so no two values of the trees can meet in the
  // map, and both trees can be collected into one. The root's own tags would be filed under an
  // empty path.
  for (const auto& [tag, v] : n.tag) {
    out[std::make_tuple(tree, path, tag)] = v.content;
    // The model's texts are plain, so the html form beside each content has to stay empty. It is
    // checked here because the entries carry the content alone and a comparison of them would not
    // notice it.
    EXPECT_EQ(v.html, "") << tag;
  }
  // Counts nodes whether or not they carry a text. The node passed in is left out and each child
  // counts as 1 plus what lies below it, so a leaf returns 0 and a parent with two leaves returns
  // 2.
  int nodes = 0;
  for (const auto& [name, child] : n.children) {
    // One path vector is shared by the whole recursion. Each push has its pop after the recursive
    // call, so siblings start from the same prefix and the caller gets the vector back as it was,
    // which lets the first test reuse it for the second tree.
    path.push_back(name);
    nodes += 1 + Walk(child, tree, path, out);
    path.pop_back();
  }
  return nodes;
}

// Builds with no logger, for tests that don't look at missed texts. The unqualified NewCodex is
// the interface model's, which can fail; the one in the annotation namespace is only the fallback.
annotation::CodexPtr Build() {
  auto codex = NewCodex(nullptr);
  // A failed build is recorded without leaving the function, since ASSERT can't be used where a
  // value is returned. The fallback then gives the caller a codex to look into, and the test goes
  // on to fail on its contents as well.
  EXPECT_TRUE(codex.has_value());
  return codex.has_value() ? *codex : annotation::NewCodex();
}

TEST(CodexTest, HoldsEveryEntryOfTheTableAndNothingElse) {
  annotation::CodexPtr codex = Build();
  Entries got;
  std::vector<std::string> path;
  // The trees are walked into one map, told apart by the name passed with them, while their node
  // counts are kept separate. The path is empty again after the first walk, as the second needs it
  // to be.
  int mainNodes = Walk(codex->Root(), "", path, got);
  int aboutNodes = Walk(codex->About(), "about", path, got);
  Entries want = Expected();
  // Checks the table before the codex: if rows were added or lost here, the comparison below would
  // mean little, so the test stops. A change to the model's texts has to be made both in the
  // tables and in these totals.
  ASSERT_EQ(want.size(), 526u);
  EXPECT_EQ(got.size(), 526u);
  // The sum is 125 top-level nodes, 13 "choice" nodes with 106 choices, 183 fields, 58 "parameter"
  // nodes with 93 parameters, and 5 "response" nodes with 5 outputs. The count finds stray nodes
  // without any text, which the comparison of entries can't see.
  EXPECT_EQ(mainNodes, 588);
  // 13 enumerations, 45 records and views, and 67 actions. Dotted names stand beside "classic" at
  // the top and not below it; otherwise this number would be far smaller.
  EXPECT_EQ(codex->Root().children.size(), 125u);
  EXPECT_EQ(aboutNodes, 1);
  EXPECT_TRUE(codex->Root().tag.empty());
  // Goes from the table to the codex and reports a missing entry differently from a changed text.
  // The failures are not fatal, so one run lists everything that differs.
  for (const auto& [at, text] : want) {
    auto it = got.find(at);
    if (it == got.end()) {
      ADD_FAILURE() << "missing " << std::get<0>(at) << ":" << testing::PrintToString(std::get<1>(at)) << "#"
                    << std::get<2>(at);
    } else {
      EXPECT_EQ(it->second, text) << testing::PrintToString(std::get<1>(at)) << "#" << std::get<2>(at);
    }
  }
  // The opposite direction. Equal sizes alone would not prove equality, because one missing entry
  // and one unexpected entry cancel out; this loop names the unexpected one.
  for (const auto& [at, text] : got) {
    if (!want.contains(at)) ADD_FAILURE() << "unexpected " << testing::PrintToString(std::get<1>(at)) << " = " << text;
  }
  // Each build is a codex of its own.
  EXPECT_NE(Build(), codex);
}

// What pages, views and links ask of it through a request's annotator.
TEST(CodexTest, LookupsThroughARequestsAnnotator) {
  // Slashes separate the components of a looked-up path, while dots and spaces belong to them.
  // Without a prefix the main tree is searched, and "about:/" selects the other one, which is why
  // "about:/ui" is found and "ui" is not.
  annotation::AnnotatorPtr at = Build()->WithContext(base::Background());
  // Keeps two outcomes apart that are easily confused. A path with no node gives "<absent>", while
  // a node that exists but lacks the tag gives an empty text, as the abstract of "withoutprompt"
  // does.
  auto tag = [&](std::string_view path, std::string_view name) -> std::string {
    auto [node, err] = at->Get(path);
    // An unknown path is not an error: the lookup returns a null node with no error, so this has
    // to hold for the absent cases too.
    EXPECT_FALSE(err) << path;
    if (!node) return "<absent>";
    return node->Tag(name).text;
  };
  struct Case {
    std::string_view path, tag, want;
  } cases[] = {
      {"classic.togglescheduler/parameter/withoutprompt", "label", "Without Prompt"},
      {"classic.togglescheduler/parameter/withoutprompt", "abstract", ""},
      {"classic.about", "label", "About"},  // one component: its dot splits nothing
      {"classic/about", "label", "<absent>"},
      {"classic.about/response", "label", "<absent>"},  // views have no outputs
      {"classic.about/response/about", "label", "<absent>"},
      {"classic.editorclose/parameter/id", "label", "Id"},  // taken from the path, still labelled
      {"classic.exportschedule/response/schedule", "label", "Schedule"},
      {"formidentifier/choice/open tarnwick", "label", "Open Tarnwick"},
      {"toolbarstyle/choice/icon and label", "label", "Icon And Label"},
      {"editoritemstyle/choice/heading 1", "label", "Heading 1"},
      {"form/id", "discussion", "Use id to identify and replace specific forms better handled\nby custom interface."},
      {"classic", "discussion",
       "Views become variables. Actions and interactions could be\nunified into a common structure; use as context "
       "menu"},
      {"about:/ui", "label", "Ui"},
      {"ui", "label", "<absent>"},
      // Form texts other than labels and descriptions are filed nowhere.
      {"classic.itemssetname/parameter/name", "placeholder", ""},
      {"classic.itemssetname/parameter/name", "tooltip", ""},
      {"classic.itemssetname/parameter/name", "constraints", ""},
  };
  // The path and tag are added to each message, because all cases run through this one line and
  // its number would not tell which of them failed.
  for (const Case& c : cases) EXPECT_EQ(tag(c.path, c.tag), c.want) << c.path << "#" << c.tag;
}

// The form encoder labels an action's fields from the route's parameters.
TEST(CodexTest, LabelsTheFieldsOfAnActionsForm) {
  // Declared before the codex because the logger below keeps a reference to it and is called
  // later, while the form is encoded, not just during the build.
  std::vector<std::string> misses;
  auto codex = NewCodex([&](std::string_view line) { misses.emplace_back(line); });
  ASSERT_TRUE(codex.has_value());
  common::specification::runtime::web::WebInterface table;
  // Left at its default values, since the labels depend on the route and its parameter names and
  // not on what the fields hold.
  handleClassicItemsSetNameInput in;
  common::webform::Extras extras;
  // The annotator comes from the codex built above, so whatever the encoder looks up and fails to
  // find reaches the same logger. That link is what the last expectation relies on.
  auto f = table.EncodeForm(base::Background(), base::reflect::Ref::Of(in), extras,
                            (*codex)->WithContext(base::Background()), "", "", nullptr);
  ASSERT_FALSE(f.err) << f.err.Message();
  std::map<std::string, std::string> labels;
  // Elements without a control have no name to be filed under and are skipped. The callback
  // returns false for every element, and as both "name" and "id" are expected afterwards, that
  // value must let the walk go on.
  f.form->EveryElement([&](common::webform::FormElement& e) {
    if (e.Control) labels[e.Control->Name] = e.Label;
    return false;
  });
  // Indexing with [] creates an empty label for a field the form doesn't have, so a missing field
  // fails as a mismatch and not as a crash.
  EXPECT_EQ(labels["name"], "Name");
  // The id is labelled like any other parameter, even though the user has no reason to edit it.
  EXPECT_EQ(labels["id"], "Id");
  // The logger given is the codex's: texts it lacks (the submit button's,
  // the fields' placeholders) are reported to it.
  EXPECT_NE(std::find(misses.begin(), misses.end(), "no tag for classic.itemssetname/parameter/name#placeholder"),
            misses.end());
}

}  // namespace
}  // namespace ui::specification
