// The editor's form operations: every control of an editor window sends
// one key ("path" or "path:operation") and one value, applied here to the
// editor's event, block exclusions or variables.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/strconv.h"
#include "base/http/http.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/uuid.h"
#include "common/edit/setfunc.h"
#include "common/specification/editor/block/block.h"
#include "common/specification/runtime/core/errors.h"
#include "environment/environment.h"
#include "internal/utilities.h"
#include "specification/inmemory/records.h"
#include "ui/classic/classic.h"
#include "ui/classic/editor_operations.h"

namespace ui::classic {

// Returned by the "var" operation after it has stored the variable, so a caller must tell this
// value apart from a real failure.
const base::Error ErrEventUnchanged = base::New("event unchanged");
// The client gets this text with status 400 for each kind of refusal; the specific reason goes
// only to the log.
const base::Error ErrUnsupportedOperation = base::New("unsupported operation");

namespace {

namespace query = ::common::specification::editor::query;
using base::reflect::Any;

// The layouts the date and time fields write, in the local zone.
constexpr std::string_view kDateTimeLayout = "2006-01-02 15:04:05";
// Text in this layout carries no date, so just the time of day of the parsed value has a meaning.
constexpr std::string_view kTimeLayout = "15:04:05";

// The list position at the end of the path, taken off it; a path that does
// not end in a constant index is refused with status 400.
base::Result<int64_t> popIndex(query::Pattern& pattern) {
  // No variables are passed, so a path such as "event.actions[n]" fails here instead of picking
  // some position.
  auto index = pattern.PopIndex(nullptr);
  if (!index) return std::unexpected(rt::NewHTTPError(400, index.error()));
  return *index;
}

// Empty text gives an empty list, not a list holding one empty string. Parts that are empty after
// trimming are kept.
std::vector<std::string> splitChoices(std::string_view value) {
  std::vector<std::string> out;
  if (value.empty()) return out;
  for (std::string_view part : base::Split(value, ",")) out.emplace_back(base::TrimSpace(part));
  return out;
}

}  // namespace

// Applies one form value and returns an empty error on success. The path is parsed before anything
// is changed, so a malformed one leaves the editor as it was, even for operations that use only
// its text.
base::Error Classic::editorEditState(const base::Context& ctx, userstate::Editor& editor, std::string_view name,
                                     std::string_view value) {
  if (name.empty()) return base::New("empty name");
  // The first colon ends the path. Without one the whole name is the path; with nothing after it
  // the operation is empty text, which is refused at the end, not treated as a plain set.
  const size_t colon = name.find(':');
  const std::string_view path = name.substr(0, colon);
  const std::optional<std::string_view> operation =
      colon == std::string_view::npos ? std::nullopt : std::optional(name.substr(colon + 1));
  query::Pattern pattern = QK_TRY(query::ParsePattern(path));

  auto refuse = [&](std::string_view message) {
    if (base::http::ClientLine(ctx, logger_, message)) {
      logger_.Error(ctx, message, "id", editor.ID(), "name", base::Cut(name), "value", base::Cut(value), "expression",
                    base::Cut(operation.value_or("")));
    }
    return rt::NewHTTPError(400, ErrUnsupportedOperation);
  };
  // The reference taken next points into the editor's event, so one has to exist by then.
  if (!editor.Event()) editor.SetEvent(std::make_shared<::specification::inmemory::Event>());
  const base::reflect::Ref doc = base::reflect::Ref::Of(*editor.Event());
  // Both helpers capture the pattern by reference. The list operations rely on this: popIndex
  // shortens the path first, and the edit then addresses the list and not its element.
  auto set = [&](Any v) { return editPath(ctx, pattern, doc, std::move(v)); };
  auto make = [&](const common::edit::SetFunc& maker) { return editPath(ctx, pattern, doc, maker); };

  if (!operation) return set(Any(std::string(value)));
  const std::string_view op = *operation;
  if (op == "datetime") {
    if (value.empty()) return set(Any(environment::Now(ctx).Local().Add(base::Hour)));
    return set(Any(QK_TRY(base::ParseInLocation(kDateTimeLayout, value, base::Local()))));
  }
  if (op == "time") {
    // Typed times are local times of day; the default is an hour from now,
    // also read in the local zone.
    const base::Time t = value.empty() ? environment::Now(ctx).Local().Add(base::Hour)
                                       : QK_TRY(base::ParseInLocation(kTimeLayout, value, base::Local()));
    // Whole seconds are stored: 07:08:09.5 is 25689.5 seconds after midnight and the division
    // drops the half.
    return set(Any(int64_t(internal::DurationFromMidnight(t) / base::Second)));
  }
  if (op == "int") return set(Any(value.empty() ? int64_t(0) : QK_TRY(base::ParseInt(value, 10, 64))));
  if (op == "float") return set(Any(value.empty() ? 0.0 : QK_TRY(base::ParseFloat(value, 64))));
  if (op == "bool") return set(Any(value.empty() ? false : QK_TRY(base::ParseBool(value))));
  if (op == "uuid") return set(Any(base::NewUUIDv7().String()));
  if (op == "null") {
    if (!value.empty()) return refuse("null expression value must be empty");
    return set(Any());
  }
  if (op == "empty") return make(emptyValueFunc());
  if (op == "choice") return set(Any(splitChoices(value)));
  if (op == "choice+") return make(choiceAddFunc(std::string(value)));
  if (op == "choice-") return make(choiceRemoveFunc(std::string(value)));
  if (op == "remove") {
    const int64_t index = QK_TRY(popIndex(pattern));
    return make(common::edit::RemoveIndexFunc(index));
  }
  if (op == "move" || op == "moverelative") {
    const int64_t index = QK_TRY(popIndex(pattern));
    const int64_t given = QK_TRY(base::ParseInt(value, 10, 64));
    // "move" takes the target position itself, "moverelative" a distance: index 0 with "1" goes to
    // position 1.
    return make(common::edit::MoveIndexFunc(index, op == "move" ? given : index + given));
  }
  if (op == "include" || op == "exclude") {
    // Exclusions are kept beside the event under the path's text, and are created at first use.
    if (!editor.Exclusions()) editor.Exclusions() = common::specification::editor::Exclusions::New();
    if (op == "include") return editor.Exclusions()->Include(path);
    return editor.Exclusions()->Exclude(path, value);
  }
  if (op == "var") {
    QK_RETURN_IF_ERROR(editor.SetVar(std::string(path), std::string(value)));
    return ErrEventUnchanged;
  }
  if (op == "template") {
    const common::specification::editor::Editor* documents = QK_TRY(EventEditor());
    for (const auto& block : documents->Blocks()) {
      if (!block->header.Catalogue.Template || block->header.ID != value) continue;
      // The template is read into a separate event, so a failed read leaves the editor's current
      // one in place.
      auto fresh = std::make_shared<::specification::inmemory::Event>();
      if (base::Error err = block->UnmarshalCatalogueTemplate(base::reflect::Ref::Of(*fresh))) {
        return rt::NewHTTPError(400, err);
      }
      // The reference taken above belongs to the event replaced here and must not be used after
      // this.
      editor.SetEvent(std::move(fresh));
      return {};
    }
    return refuse("unknown template");
  }
  return refuse("unknown expressions value");
}

}  // namespace ui::classic
