/*
 * Offers the task-template blocks of an editor as a searchable catalogue, reached from block
 * templates through a reflected extension object. extensionFunc returns a factory, and each call
 * of it makes an extension with its own copy of the variables. TemplatesFor filters the blocks by
 * the query, turns the matches into elements with elementFromBlock and groups them by name. The
 * editor is held by pointer or reference throughout, so it must outlive both the factory and the
 * extensions.
 */
#include "ui/classic/editor_extension.h"

#include <string_view>
#include <utility>

#include "base/reflect/method.h"
#include "base/strings.h"

namespace ui::classic {

namespace editor = ::common::specification::editor;

QK_DEFINE_RECORD(templateGroup)
QK_DEFINE_RECORD(editorExtension)
QK_METHODS(editorExtension, QK_METHOD(editorExtension, Var), QK_METHOD(editorExtension, TemplatesFor))

namespace {

// What a query's words are looked for in: the catalogue's texts, each
// followed by a space, lower-cased.
std::string searchText(const editor::block::Catalogue& c) {
  std::string text;
  for (const std::optional<std::string>* part : {&c.Title, &c.Description, &c.Group, &c.Keywords}) {
    if (*part) text += **part + " ";
  }
  if (c.Deprecated) text += "deprecated " + c.Deprecated->Reason + " " + c.Deprecated->Since + " ";
  return base::ToLower(text);
}

}  // namespace

std::vector<templateGroup> editorExtension::TemplatesFor(const std::string& query) const {
  std::vector<std::string> words;
  for (std::string_view w : base::Fields(base::TrimSpace(query))) words.push_back(base::ToLower(w));

  std::map<std::string, std::vector<editor::element::Element>> byGroup;
  if (editor_ != nullptr) {
    for (const editor::Editor::BlockPtr& b : editor_->Blocks()) {
      const editor::block::Catalogue& c = b->header.Catalogue;
      if (!c.Template) continue;
      if (!words.empty()) {
        const std::string text = searchText(c);
        bool all = true;
        // Words match as substrings and in any order: "mail send" finds a text with "send email".
        for (const std::string& w : words) all = all && text.find(w) != std::string::npos;
        if (!all) continue;
      }
      // A block without a group shares the empty name with blocks whose group is an empty string;
      // that group sorts first.
      byGroup[c.Group.value_or("")].push_back(elementFromBlock(*b));
    }
  }
  std::vector<templateGroup> groups;
  for (auto& [name, items] : byGroup) {
    templateGroup g;
    g.Element.Presentation.Label = name;
    g.Items = std::move(items);
    groups.push_back(std::move(g));
  }
  return groups;
}

editorExtension newExtension(const editor::Editor& editor, std::map<std::string, std::string> vars) {
  return editorExtension(&editor, std::move(vars));
}

editor::Extension extensionFunc(const editor::Editor& editor, std::map<std::string, std::string> vars) {
  return [&editor, vars = std::move(vars)](const editor::MatchedBlock&) -> base::Result<base::reflect::Any> {
    return base::reflect::Any(newExtension(editor, vars));
  };
}

editor::element::Element elementFromBlock(const editor::block::Block& b) {
  const editor::block::Catalogue& c = b.header.Catalogue;
  editor::element::Element e;
  e.ID = b.header.ID;
  e.Type = editor::element::Type::kHeading;
  e.Presentation.Label = c.Title.value_or("");
  e.Presentation.Description = c.Description.value_or("");
  e.Presentation.Group = c.Group.value_or("");
  if (c.Deprecated) {
    const std::string& since = c.Deprecated->Since;
    const std::string& reason = c.Deprecated->Reason;
    // With "3.1" and "unused" this gives "3.1 / unused"; if either is empty, joining them yields
    // the other alone, without a separator.
    e.Presentation.Deprecated = !since.empty() && !reason.empty() ? since + " / " + reason : since + reason;
  }
  e.Name = "event:template";
  e.Value = b.header.ID;
  return e;
}

}  // namespace ui::classic
