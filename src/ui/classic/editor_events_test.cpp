// Whole events through the embedded block documents: the schedule
// assistant's catalogue, the editor's items of real events, and what a
// failing conversion leaves.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json/json.h"
#include "base/strings.h"
#include "platform/platform.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records.h"
#include "ui/classic/editor_extension.h"
#include "ui/classic/editor_testing.h"

namespace ui::classic {
namespace {

namespace editor = ::common::specification::editor;
using testing::El;
using Type = element::Type;

// The process's editor of the compiled-in documents.
const editor::Editor& Documents() {
  // If the documents can't be read the failure is recorded and an empty editor is returned, so
  // callers still hold a valid reference. The static object is needed because the reference
  // outlives this call.
  auto documents = Classic::EventEditor();
  if (!documents) ADD_FAILURE() << documents.error().Message();
  static const editor::Editor none;
  return documents ? **documents : none;
}

// Queries the catalogue directly through the extension, without building an editor window.
class Catalogue : public testing::EditorFixture {
 protected:
  static std::vector<templateGroup> For(const std::string& query) {
    return newExtension(Documents(), {}).TemplatesFor(query);
  }
  // Collects into a set, so comparisons ignore group order and an identifier listed twice counts
  // once.
  static std::set<std::string> Ids(const std::vector<templateGroup>& groups) {
    std::set<std::string> out;
    for (const templateGroup& g : groups) {
      for (const element::Element& e : g.Items) out.insert(e.ID);
    }
    return out;
  }
};

// The documents are read by whichever caller comes first, once for the
// process: callers at the same time wait for that one read and share it.
TEST(EventEditor, OneReadSharedByCallersAtOnce) {
  // One slot for each thread, sized beforehand, so the threads never write to the same element or
  // make the vector grow.
  std::vector<base::Result<const editor::Editor*>> got(8, nullptr);
  {
    // The threads join when this block ends. The results are read only after it, so moving the
    // checks inside would race with the writes.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = Classic::EventEditor(); });
  }
  for (const auto& g : got) {
    ASSERT_TRUE(g) << g.error().Message();
    // Equal addresses show that the callers share one editor and not equal copies.
    EXPECT_EQ(*g, *got[0]);
  }
  // The count of embedded blocks; adding or removing a block document means changing it.
  EXPECT_EQ((*got[0])->Blocks().size(), 377u);
}

// Empty text and text of nothing but white space both count as no filter.
TEST_F(Catalogue, BlankQueryListsEveryTemplateByGroup) {
  for (const char* blank : {"", "  \t\n"}) {
    std::vector<templateGroup> groups = For(blank);
    std::vector<std::string> names;
    size_t count = 0;
    for (const templateGroup& g : groups) {
      names.push_back(g.Element.Presentation.Label);
      // The group's own element is a caption and carries no identifier; its label is what its
      // items name as their group.
      EXPECT_TRUE(g.Element.ID.empty());
      count += g.Items.size();
      for (const element::Element& e : g.Items) {
        EXPECT_EQ(e.Presentation.Group, g.Element.Presentation.Label) << e.ID;
        EXPECT_EQ(e.Type, Type::kHeading);
        // This name and value are what a press submits: the editor's "template" operation then
        // looks for a block whose identifier is the value.
        EXPECT_EQ(e.Name, "event:template");
        EXPECT_EQ(e.Value, e.ID);
        EXPECT_FALSE(e.Presentation.Label.empty()) << e.ID;
      }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Network", "On-Demand", "Open Events", "Power Events",
                                               "Power Source Events", "Presentation Events", "User Events",
                                               "Workflow Events"}));
    // Counted over the groups' items, so a template listed in two groups would count twice and
    // show up here.
    EXPECT_EQ(count, 94u);
  }
}

// Starts from the unfiltered set and narrows it, so the checks hold without naming particular
// templates.
TEST_F(Catalogue, EveryWordMustOccurInAnyCase) {
  const std::set<std::string> all = Ids(For(""));
  const std::set<std::string> sleep = Ids(For("sleep"));
  EXPECT_FALSE(sleep.empty());
  EXPECT_LT(sleep.size(), all.size());
  EXPECT_EQ(Ids(For("  SLEEP ")), sleep);
  const std::set<std::string> both = Ids(For("sleep daily"));
  EXPECT_FALSE(both.empty());
  // A second word may only narrow the result. If either word were enough, "sleep daily" would also
  // bring in templates that "sleep" alone does not find.
  for (const std::string& id : both) EXPECT_TRUE(sleep.contains(id)) << id;
  EXPECT_LT(both.size(), sleep.size());
  EXPECT_TRUE(For("no-such-word-anywhere").empty());

  // "deprecated" and the deprecation's version select the deprecated ones,
  // whose element says since when and why.
  std::vector<templateGroup> deprecated = For("deprecated");
  size_t n = 0;
  for (const templateGroup& g : deprecated) {
    for (const element::Element& e : g.Items) {
      ++n;
      EXPECT_FALSE(e.Presentation.Deprecated.empty()) << e.ID;
    }
  }
  EXPECT_EQ(n, 12u);
  // Compares only how many templates each query finds, not which ones.
  EXPECT_EQ(Ids(For("5.13 requires")).size(), Ids(For("commercial")).size());
  EXPECT_TRUE(For("/help/assistant.html").empty());  // the link is not searched
}

// Takes one block through its deprecation states: version and reason, version alone, and none.
TEST(TemplateElement, DeprecationJoinsVersionAndReason) {
  editor::block::Block b;
  b.header.ID = "t";
  b.header.Catalogue.Title = "Wake &amp; sleep";
  // The link is set here but must not appear in the joined text.
  b.header.Catalogue.Deprecated = editor::block::Deprecated{.Since = "5.13", .Reason = "Gone.", .URL = "/x"};
  EXPECT_EQ(elementFromBlock(b).Presentation.Deprecated, "5.13 / Gone.");
  // With an empty reason the separator goes too, leaving "5.13" without a trailing slash.
  b.header.Catalogue.Deprecated->Reason.clear();
  EXPECT_EQ(elementFromBlock(b).Presentation.Deprecated, "5.13");
  b.header.Catalogue.Deprecated = std::nullopt;
  element::Element e = elementFromBlock(b);
  EXPECT_EQ(e.Presentation.Deprecated, "");
  // The character entity in the title is passed on as written, not decoded.
  EXPECT_EQ(e.Presentation.Label, "Wake &amp; sleep");
  EXPECT_EQ(e.Presentation.Group, "");
}

// ---- Whole events -----------------------------------------------------------

class EditorEvents : public testing::EditorFixture {
 protected:
  static EventPtr EventOf(const std::string& json) {
    auto e = std::make_shared<::specification::inmemory::Event>();
    // A parse error is recorded but the event is returned anyway, so the test goes on with
    // whatever was read.
    base::Error err = base::json::Unmarshal(json, *e);
    EXPECT_FALSE(err) << err.Message();
    return e;
  }
  static std::shared_ptr<userstate::Editor> EditorOf(const std::string& json) {
    return userstate::newEditor("editor-1", EventOf(json));
  }
  // The templates the catalogue's create controls apply: the "value" of
  // each margin or pop-up entry that submits "event:template".
  static std::vector<std::string> Templates(const userstate::Editor& ed) {
    std::vector<std::string> out;
    auto look = [&out](const FormPtr& f) {
      // A control may have no form, and a form no inputs; neither can submit a template.
      if (!f || !f->PrivateInputs) return;
      std::map<std::string, std::string> inputs;
      for (const auto& in : *f->PrivateInputs) inputs[in->PrivateName] = in->PrivateValue;
      // A missing input name reads as empty text from the map, so forms for other operations are
      // simply passed over.
      if (inputs["name"] == "event:template") out.push_back(inputs["value"]);
    };
    // Walks the items in order, and in each one the leading margin, the trailing margin and then
    // the pop-up. The result keeps this order, which the filter test relies on when it compares
    // lists.
    for (const ItemPtr& i : ed.Items()) {
      for (const MarginPtr& m : {i->PrivateLeading, i->PrivateTrailing}) {
        if (m) look(m->PrivateForm);
      }
      // Where the "Create an empty event" button joins the last template.
      if (i->PrivatePopUp) {
        for (const auto& entry : *i->PrivatePopUp) look(entry->PrivateForm);
      }
    }
    return out;
  }
};

// An event without content shows the whole catalogue; the "filter" variable then narrows it at the
// next conversion.
TEST_F(EditorEvents, NewEventShowsTheAssistantAndItsFilter) {
  auto ed = EditorOf("{}");
  ASSERT_FALSE(View().convertEditorEventToItems(Ctx(), *ed));
  std::vector<std::string> headings;
  for (const ItemPtr& i : ed->Items()) {
    if (i->PrivateStyle == ::ui::specification::EditorItemStyle::kHeading2) headings.push_back(i->PrivateText);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"Network", "On-Demand", "Open Events", "Power Events",
                                                "Power Source Events", "Presentation Events", "User Events",
                                                "Workflow Events"}));
  EXPECT_EQ(Templates(*ed).size(), 94u);

  // Setting the variable changes no items by itself, so the conversion has to run again.
  ASSERT_FALSE(ed->SetVar("filter", "sleep"));
  ASSERT_FALSE(View().convertEditorEventToItems(Ctx(), *ed));
  std::vector<std::string> want;
  // The expected list comes from the catalogue itself, so the form must show the same templates in
  // the same order.
  for (const templateGroup& g : newExtension(Documents(), {}).TemplatesFor("sleep")) {
    for (const element::Element& e : g.Items) want.push_back(e.ID);
  }
  EXPECT_EQ(Templates(*ed), want);
  // Guards against a filter that is ignored on both sides, which would make the two lists equal as
  // well.
  EXPECT_LT(want.size(), 94u);
}

// Every kind of trigger, condition and action in one event.
std::string everyKind() {
  std::string json = R"({"name":"All","triggers":[)";
  auto list = [&json](std::vector<std::string> kinds) {
    // A comma goes before each entry but the first, so an empty list also gives valid JSON.
    for (size_t i = 0; i < kinds.size(); ++i) json += (i ? "," : "") + std::string(R"({"type":")") + kinds[i] + "\"}";
  };
  list(::specification::TriggerType().AllStrings());
  json += R"(],"criteria":{"conditions":[)";
  list(::specification::ConditionType().AllStrings());
  json += R"(]},"actions":[)";
  list(::specification::ActionType().AllStrings());
  return json + "]}";
}

TEST_F(EditorEvents, EveryKindConverts) {
  auto ed = EditorOf(everyKind());
  base::Error err = View().convertEditorEventToItems(Ctx(), *ed);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_GT(ed->Items().size(), 100u);
  // The conversion logs an element it can't show and goes on, so success alone would not reveal a
  // kind that was left out.
  EXPECT_EQ(Log().find("skipping unknown editor element"), std::string::npos);
  // Kinds missing their required parts have messages.
  EXPECT_FALSE(ed->ErrorMessages().empty());
}

// Uses 300 equal actions to go past the item limit.
TEST_F(EditorEvents, LongEventsAreTruncatedOnce) {
  std::string json = R"({"name":"Long","actions":[)";
  for (int i = 0; i < 300; ++i) {
    json += (i ? "," : "") + std::string(R"({"type":"warn","seconds":30,"message":"Soon"})");
  }
  auto ed = EditorOf(json + "]}");
  ASSERT_FALSE(View().convertEditorEventToItems(Ctx(), *ed));
  ASSERT_GE(ed->Items().size(), kEditorItemThreshold + 3);
  // A cut list is marked at both ends: a heading comes first and a closing item last.
  EXPECT_EQ(ed->Items()[0]->PrivateId, "macos-threshold.heading");
  EXPECT_EQ(ed->Items().back()->PrivateId, "macos-threshold.truncated");
  std::string log = Log();
  size_t first = log.find("macOS AppKit editor item threshold enforced.");
  ASSERT_NE(first, std::string::npos);
  // Searching again from just after the first match finds a repeat, so the limit is logged once
  // for the conversion and not for each item dropped.
  EXPECT_EQ(log.find("macOS AppKit editor item threshold enforced.", first + 1), std::string::npos);
}

TEST_F(EditorEvents, ValidationMessagesByFieldPath) {
  auto messages = View().validateEvent(Ctx(), EventOf(R"({"name":"Fine","actions":[{"type":"sleep"}]})"));
  ASSERT_TRUE(messages) << messages.error().Message();
  EXPECT_TRUE(messages->empty());  // no unique ID yet is no fault
  // A missing event yields an empty map, not an error.
  messages = View().validateEvent(Ctx(), nullptr);
  ASSERT_TRUE(messages);
  EXPECT_TRUE(messages->empty());

  messages = View().validateEvent(Ctx(), EventOf(R"({"name":"","actions":[{"type":"sleep"}]})"));
  ASSERT_TRUE(messages) << messages.error().Message();
  // Messages are keyed by the same path the form's controls use, such as "event.name".
  ASSERT_TRUE(messages->contains("event.name")) << ::testing::PrintToString(*messages);
  EXPECT_FALSE(messages->at("event.name").empty());
  EXPECT_NE(Log().find("event validation"), std::string::npos);
}

class Augment : public EditorEvents {
 protected:
  // The user table is set outside the fixture and would otherwise stay in force for later tests.
  void TearDown() override { platform::SetUserDatabase({}); }
  static platform::Account Tester() {
    platform::Account a;
    // Uses the effective user of the test process, so looking up the current user finds this
    // account wherever the test runs.
    a.Uid = std::to_string(::geteuid());
    a.Username = "tester";
    return a;
  }
  static void Users(std::vector<platform::Account> accounts) {
    platform::SetUserDatabase(platform::UserTable(std::move(accounts)));
  }
};

// The image element's old suggestion is replaced. The user element's are merged: "zed" stays,
// "QKE:logged in" is not doubled, and the result is in byte order, with capitals before small
// letters.
TEST_F(Augment, CompletesImageAndUserSuggestions) {
  Users({Tester()});
  auto uii = El("i", Type::kText);
  uii.Presentation.Format = "UII";
  uii.Suggestions = {"old://"};
  auto user = El("u", Type::kText);
  user.Presentation.Format = "User";
  user.Suggestions = {"zed", "QKE:logged in"};
  auto other = El("o", Type::kText);
  other.Presentation.Format = "user";  // formats are compared exactly
  std::vector<element::Element> elements = {uii, user, other};
  ASSERT_FALSE(View().augmentElements(Ctx(), elements));
  EXPECT_EQ(elements[0].Suggestions,
            (std::vector<std::string>{"builtin://", "application://", "extension://", "uti://"}));
  EXPECT_EQ(elements[1].Suggestions, (std::vector<std::string>{"QKE:active user", "QKE:logged in", "tester", "zed"}));
  EXPECT_TRUE(elements[2].Suggestions.empty());

  // A failed look-up ends the walk at the user element.
  Users({});
  // The user element comes first this time, so the image element after it shows that the walk
  // stopped there.
  std::vector<element::Element> again = {user, uii};
  EXPECT_TRUE(View().augmentElements(Ctx(), again));
  EXPECT_EQ(again[0].Suggestions, user.Suggestions);
  EXPECT_EQ(again[1].Suggestions, uii.Suggestions);
}

// Converts once with a working user table and once with an empty one, and expects the second run
// to leave the editor's items and messages as the first had set them.
TEST_F(Augment, AFailedConversionKeepsTheEarlierItemsAndMessages) {
  Users({Tester()});
  auto ed = EditorOf(
      R"({"name":"","actions":[{"type":"execute external","external":{"type":"inline","inline":"echo","user":"root"}}]})");
  ASSERT_FALSE(View().convertEditorEventToItems(Ctx(), *ed));
  bool users = false;
  for (const ItemPtr& i : ed->Items()) {
    // Exactly one match is required, so a name added twice would not pass.
    users = users || (i->PrivateSuggestions && std::ranges::count(*i->PrivateSuggestions, "tester") == 1);
  }
  // Without a user element the second conversion would have nothing to fail on, and the test would
  // prove nothing.
  ASSERT_TRUE(users) << "no user element in the form";
  // Both are copied, since a reference into the editor would compare equal to itself whatever the
  // conversion did.
  const std::vector<ItemPtr> items = ed->Items();
  const userstate::ErrorMessageMap messages = ed->ErrorMessages();
  ASSERT_TRUE(messages.contains("event.name"));

  // The new event has a name, so its own messages would lack the one for "event.name". Finding the
  // old map unchanged therefore shows that nothing from the failed run was stored.
  ed->SetEvent(EventOf(
      R"({"name":"Named","actions":[{"type":"execute external","external":{"type":"inline","inline":"echo","user":"root"}}]})"));
  Users({});
  EXPECT_TRUE(View().convertEditorEventToItems(Ctx(), *ed));
  EXPECT_EQ(ed->Items(), items);
  EXPECT_EQ(ed->ErrorMessages(), messages);
}

}  // namespace
}  // namespace ui::classic
