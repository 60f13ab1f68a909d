// The controls an editor element's buttons become: margins, pop-ups and
// button bars, the spreading of margins over items, and the text decoding
// and heading styles they share with the element conversion.
#include <gumbo.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/classic/editor_items.h"
#include "ui/classic/forms_internal.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace uispec = ::ui::specification;
namespace uimodel = ::ui::specification::inmemory;

namespace {

// Lets unique_ptr free the parse tree. The options passed have to name the allocator the tree was
// made with; decodedText copies these defaults and leaves the allocator as it is.
struct GumboOutputDeleter {
  void operator()(GumboOutput* out) const { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};

using MenuItemPtr = std::shared_ptr<uimodel::MenuItem>;

// A pop-up entry or bar button: the button's label, or its short label with
// the label as the tooltip.
MenuItemPtr menuItemFor(std::string id, const element::Button& b) {
  auto m = std::make_shared<uimodel::MenuItem>();
  m->PrivateId = std::move(id);
  m->PrivateType = uispec::MenuItemType::kItem;
  // With the label "Add category" and the short label "Add", the text is "Add" and the tooltip
  // "Add category". The button's own tooltip is used only without a short label.
  if (b.ShortLabel.empty()) {
    m->PrivateText = decodedText(b.Label);
    m->PrivateTooltip = decodedText(b.Tooltip);
  } else {
    m->PrivateText = decodedText(b.ShortLabel);
    m->PrivateTooltip = decodedText(b.Label);
  }
  return m;
}

}  // namespace

// Turns character references into the characters they name, so that "Q&amp;A" reads "Q&A".
std::string decodedText(std::string_view text) {
  // Only references, carriage returns and NULs read differently as HTML
  // text; most texts hold none.
  if (text.find_first_of(std::string_view("&\r\0", 3)) == std::string_view::npos) return std::string(text);
  // Parsed as the contents of a div with every "<" written as a reference,
  // the whole text is character data: no tag can open.
  std::string html;
  html.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '<') {
      html += "&lt;";
    } else {
      html += c;
    }
  }
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  std::unique_ptr<GumboOutput, GumboOutputDeleter> out(gumbo_parse_with_options(&options, html.data(), html.size()));
  // Without a parse result the text is returned undecoded.
  if (!out) return std::string(text);
  std::string decoded;
  const GumboVector& children = out->root->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* node = static_cast<const GumboNode*>(children.data[i]);
    // Runs of blanks are nodes of a type of their own, so testing for text nodes alone would lose
    // a text made of spaces. Reading the top level is enough, as no element can nest inside.
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
      decoded += node->v.text.text;
    }
  }
  return decoded;
}

// Builds a new form from submit, which must not be null and is left unchanged, so one submit form
// can serve many buttons. The button's name and value go after the shared inputs.
FormPtr buttonForm(const element::Button& b, const FormPtr& submit) {
  auto f = std::make_shared<uimodel::Form>();
  f->PrivateId = submit->PrivateId;
  f->PrivateAction = submit->PrivateAction;
  f->PrivateMethod = submit->PrivateMethod;
  std::vector<std::shared_ptr<uimodel::Input>> inputs;
  if (submit->PrivateInputs) inputs = *submit->PrivateInputs;
  inputs.push_back(detail::input("name", b.Name));
  inputs.push_back(detail::input("value", b.Value));
  f->PrivateInputs = std::move(inputs);
  f->PrivateDestructive = b.Removes;
  return f;
}

MarginPtr marginFromButton(const element::Element& e, const element::Button& b, const FormPtr& submit) {
  auto m = std::make_shared<uimodel::EditorMargin>();
  m->PrivateVisible = true;
  if (b.ShortLabel.empty()) {
    m->PrivateText = decodedText(b.Label);
    // Without a short label the tooltip is the element's, where menuItemFor takes the button's.
    m->PrivateTooltip = e.Presentation.Tooltip;
  } else {
    m->PrivateText = decodedText(b.ShortLabel);
    m->PrivateTooltip = decodedText(b.Label);
  }
  // Show-more and show-less controls are drawn subdued.
  m->PrivateSubdue = b.Blocks;
  m->PrivateBold = false;
  m->PrivateForm = buttonForm(b, submit);
  return m;
}

ItemPtr popupFromButtons(const element::Element& e, const std::vector<element::Button>& buttons,
                         const FormPtr& submit) {
  auto item = std::make_shared<uimodel::EditorItem>();
  item->PrivateId = e.ID + ".label-popup";
  item->PrivateType = uispec::EditorItemType::kPopUp;
  item->PrivateText = decodedText(e.Presentation.Label);
  item->PrivateTooltip = decodedText(e.Presentation.Tooltip);

  // Sections by group name in byte order: the unnamed group, when there is
  // one, comes first and needs no divider.
  std::map<std::string, std::vector<MenuItemPtr>> groups;
  for (size_t i = 0; i < buttons.size(); ++i) {
    // Numbered by the place in buttons, before grouping and sorting, so the first button keeps
    // ".button.0" wherever the sort puts it.
    MenuItemPtr m = menuItemFor(e.ID + ".button." + std::to_string(i), buttons[i]);
    m->PrivateForm = buttonForm(buttons[i], submit);  // a disabled add keeps its form
    groups[buttons[i].Group].push_back(std::move(m));
  }
  std::vector<MenuItemPtr> popUp;
  for (auto& [name, entries] : groups) {
    if (!name.empty()) {
      auto title = std::make_shared<uimodel::MenuItem>();
      title->PrivateType = uispec::MenuItemType::kTitle;
      title->PrivateText = decodedText(name);
      popUp.push_back(std::move(title));
    }
    // Sorted in byte order by the decoded text the user sees. The sort is stable, so entries with
    // equal texts keep the order of buttons.
    std::ranges::stable_sort(entries, {}, [](const MenuItemPtr& m) -> const std::string& { return m->PrivateText; });
    popUp.insert(popUp.end(), entries.begin(), entries.end());
  }
  item->PrivatePopUp = std::move(popUp);
  return item;
}

ItemPtr barFromButtons(const element::Element& e, std::string_view name, const std::vector<element::Button>& buttons,
                       const FormPtr& submit) {
  auto item = std::make_shared<uimodel::EditorItem>();
  // The name tells apart several bars of one element, and the button IDs below build on this ID.
  item->PrivateId = e.ID + "." + std::string(name) + ".button-bar";
  item->PrivateType = uispec::EditorItemType::kButtonBar;
  std::vector<MenuItemPtr> bar;
  for (size_t i = 0; i < buttons.size(); ++i) {
    MenuItemPtr m = menuItemFor(item->PrivateId + ".button." + std::to_string(i), buttons[i]);
    // The desktop program shows a button without a form disabled.
    if (!buttons[i].Disabled) m->PrivateForm = buttonForm(buttons[i], submit);
    bar.push_back(std::move(m));
  }
  item->PrivateButtonBar = std::move(bar);
  return item;
}

// A slot pairs the test for an empty side with its setter, so insertMargins can work on either
// side. The static is made on first use and the reference stays valid after the call.
const MarginSlot& leadingSlot() {
  static const MarginSlot slot{
      [](const uimodel::EditorItem& item) { return item.PrivateLeading == nullptr; },
      [](uimodel::EditorItem& item, MarginPtr m) { item.PrivateLeading = std::move(m); },
  };
  return slot;
}

const MarginSlot& trailingSlot() {
  static const MarginSlot slot{
      [](const uimodel::EditorItem& item) { return item.PrivateTrailing == nullptr; },
      [](uimodel::EditorItem& item, MarginPtr m) { item.PrivateTrailing = std::move(m); },
  };
  return slot;
}

// Gives each margin, in order, the next item that has the side free and is not a button bar, and
// adds kInfo rows when the items run out. With three items, the first free, the second a bar and
// the third taken, the first margin goes to item 0 and the next two to new rows ending in ".3" and
// ".4".
void insertMargins(std::string_view overflowID, std::vector<ItemPtr>& items, const std::vector<MarginPtr>& margins,
                   const MarginSlot& slot) {
  size_t at = 0;
  for (const MarginPtr& m : margins) {
    while (at < items.size() &&
           (items[at]->PrivateType == uispec::EditorItemType::kButtonBar || !slot.isFree(*items[at]))) {
      ++at;
    }
    if (at == items.size()) {
      auto overflow = std::make_shared<uimodel::EditorItem>();
      overflow->PrivateId = std::string(overflowID) + "." + std::to_string(items.size());
      overflow->PrivateType = uispec::EditorItemType::kInfo;
      items.push_back(std::move(overflow));
    }
    // The index is not advanced here: the item just filled fails isFree for the next margin.
    slot.set(*items[at], m);
  }
}

// Counts one level for a dotted segment and two for one that ends in "]": "a.b[0]" counts 1 + 2 =
// 3 and gives kHeading3.
uispec::EditorItemStyle headingStyleForGroup(std::string_view group) {
  size_t count = 0;
  size_t start = 0;
  while (true) {
    size_t dot = group.find('.', start);
    std::string_view segment = group.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    count += segment.ends_with(']') ? 2 : 1;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  static constexpr uispec::EditorItemStyle kStyles[] = {
      uispec::EditorItemStyle::kHeading1, uispec::EditorItemStyle::kHeading2, uispec::EditorItemStyle::kHeading3,
      uispec::EditorItemStyle::kHeading4, uispec::EditorItemStyle::kHeading5,
  };
  // Even an empty group has one segment, so count is at least 1 and the index does not drop below
  // 0. Counts above 5 share kHeading5.
  return kStyles[std::min<size_t>(count, 5) - 1];
}

}  // namespace ui::classic
