#include "ui/undo/undo.h"

#include <algorithm>

#include "base/uuid.h"
#include "environment/environment.h"
#include "ui/specification/inmemory/records.h"

namespace ui::undo {

QK_DEFINE_RECORD(Undoable)
QK_DEFINE_RECORD(Stack)
QK_DEFINE_RECORD(Undo)

const base::Error ErrUnknownUndoableIdentifier = base::New("unknown undoable identifier");

namespace {

// The context keys of the undo markers; no other package can name them.
struct undoContextKey {
  struct undoing {
    using Type = bool;
  };
  struct label {
    using Type = std::string;
  };
};

std::shared_ptr<uimodel::Input> input(std::string name, std::string value) {
  auto in = std::make_shared<uimodel::Input>();
  in->PrivateName = std::move(name);
  in->PrivateValue = std::move(value);
  return in;
}

const std::string kEmpty;

}  // namespace

const std::string& Undoable::ID() const { return Shown ? Shown->PrivateId : kEmpty; }
const std::string& Undoable::Name() const { return Shown ? Shown->PrivateName : kEmpty; }

base::Context withUndoing(const base::Context& ctx) { return base::WithValue<undoContextKey::undoing>(ctx, true); }

bool isUndoing(const base::Context& ctx) {
  const bool* flag = ctx.Value<undoContextKey::undoing>();
  return flag && *flag;
}

base::Context withUndoingLabel(const base::Context& ctx, std::string label) {
  return base::WithValue<undoContextKey::label>(ctx, std::move(label));
}

std::string undoingLabel(const base::Context& ctx) {
  const std::string* label = ctx.Value<undoContextKey::label>();
  return label ? *label : std::string();
}

base::Context WithUndoValues(const base::Context& destination, const base::Context& source) {
  if (!isUndoing(source)) return destination;
  return withUndoingLabel(withUndoing(destination), undoingLabel(source));
}

bool IsRequestPathValue(std::string_view name) { return name.starts_with('_'); }

std::string EncodeAsRequestPathValue(std::string_view name) { return "_" + std::string(name); }

std::vector<std::shared_ptr<uimodel::Undoable>> Stack::undoables() const {
  std::vector<std::shared_ptr<uimodel::Undoable>> out;
  out.reserve(Entries.size());
  for (const auto& e : Entries) out.push_back(e->Shown);
  return out;
}

bool Stack::holds(std::string_view id) const {
  return std::any_of(Entries.begin(), Entries.end(), [&](const auto& e) { return e->ID() == id; });
}

base::Error Stack::add(const base::Context& ctx, std::string_view label, std::string_view action,
                       const std::optional<std::string>& windowID, std::shared_ptr<uimodel::Form> internalForm) {
  auto entry = std::make_shared<Undoable>();
  auto shown = std::make_shared<uimodel::Undoable>();
  shown->PrivateId = base::NewUUIDv7().String();
  shown->PrivateName = std::string(label);

  // The form a client submits to ask for this entry's undo (or redo).
  auto form = std::make_shared<uimodel::Form>();
  form->PrivateId = ::ui::specification::FormIdentifier::kUndo;
  form->PrivateMethod = "POST";
  std::vector<std::shared_ptr<uimodel::Input>> inputs{input("+request", std::string(action)),
                                                      input("undoable id", shown->PrivateId)};
  if (windowID) inputs.push_back(input(EncodeAsRequestPathValue("id"), *windowID));
  form->PrivateInputs = std::move(inputs);
  shown->PrivateForm = std::move(form);

  entry->Time = environment::Now(ctx);
  QK_RETURN_IF_ERROR(shown->ExpandDefaults_(ctx));
  entry->Shown = std::move(shown);
  entry->InternalForm = std::move(internalForm);

  Entries.push_back(std::move(entry));
  if (MaximumLength == 0) MaximumLength = kDefaultMaximumLength;
  if (MaximumLength != -1 && Entries.size() > static_cast<size_t>(MaximumLength)) {
    Entries.erase(Entries.begin(), Entries.end() - MaximumLength);
  }
  return {};
}

base::Error Stack::enqueue(const base::Context& ctx, const RunFunc& run, const std::optional<std::string>& id,
                           const base::Logger& logger) {
  std::string target;
  if (id) {
    target = *id;
  } else if (Entries.empty()) {
    return {};
  } else {
    target = Entries.back()->ID();
  }
  if (!holds(target)) return ErrUnknownUndoableIdentifier;
  if (auto err = replay(ctx, run, target, logger)) {
    logger.Error(ctx, "stack error", "id", id.value_or(""), "error", err);
  }
  return {};
}

base::Error Stack::replay(const base::Context& ctx, const RunFunc& run, std::string_view target,
                          const base::Logger& logger) {
  if (!holds(target)) return ErrUnknownUndoableIdentifier;
  while (!Entries.empty()) {
    // The entry stays alive while it replays, whatever the run does to
    // the list.
    std::shared_ptr<Undoable> top = Entries.back();
    const bool requested = top->ID() == target;
    logger.Debug(ctx, "undoing", "label", top->Name(), "id", top->ID(), "requested", requested);
    QK_RETURN_IF_ERROR(run(withUndoingLabel(ctx, top->Name()), top->InternalForm));
    Entries.pop_back();
    if (requested) break;
  }
  return {};
}

base::Error Undo::Add(const base::Context& ctx, std::string_view label, std::string_view undoAction,
                      std::string_view redoAction, const std::optional<std::string>& windowID,
                      std::shared_ptr<uimodel::Form> internalForm) {
  if (isUndoing(ctx)) return RedoStack.add(ctx, undoingLabel(ctx), redoAction, windowID, std::move(internalForm));
  return UndoStack.add(ctx, label, undoAction, windowID, std::move(internalForm));
}

base::Error Undo::EnqueueUndo(const base::Context& ctx, const RunFunc& run, const std::optional<std::string>& id,
                              const base::Logger& logger) {
  return UndoStack.enqueue(withUndoing(ctx), run, id, logger);
}

base::Error Undo::EnqueueRedo(const base::Context& ctx, const RunFunc& run, const std::optional<std::string>& id,
                              const base::Logger& logger) {
  return RedoStack.enqueue(ctx, run, id, logger);
}

std::shared_ptr<uimodel::Undoables> Undo::Undoables() const {
  auto out = std::make_shared<uimodel::Undoables>();
  out->PrivateUndoables_ = {UndoStack.undoables(), true};
  out->PrivateRedoables = {RedoStack.undoables(), true};
  return out;
}

}  // namespace ui::undo
