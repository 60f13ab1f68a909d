// The editing cursor: walks into a document one step at a time (by field
// name, by list position, or by inserting a list element), creating what is
// missing on the way, then reads the value it stands on or writes a new one,
// turning form text into the type of the field.
//
//   auto ctx = common::edit::WithTag(base::Background(), "json");
//   auto cursor = QK_TRY(common::edit::New(ctx, base::reflect::Ref::Of(event)));
//   QK_TRY(cursor->Field_(ctx, "actions"));
//   QK_TRY(cursor->Index_(ctx, 0));
//   QK_TRY(cursor->Field_(ctx, "type"));
//   QK_RETURN_IF_ERROR(cursor->Set_(ctx, std::string("sleep")));
//
// The walk changes the document as it goes: values made present, grown
// lists and inserted elements stay even when a later step or the write
// fails. Nothing here locks: keeping other threads off the document is the
// caller's business.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"

namespace common::edit {

extern const base::Error ErrNotStruct;          // "not a struct"
extern const base::Error ErrNotSettable;        // "not a settable value"
extern const base::Error ErrNotInterfaceable;   // "not an interfaceable value"
extern const base::Error ErrFieldNotFound;      // "field not found"
extern const base::Error ErrTypeMismatch;       // "type mismatch"
extern const base::Error ErrOutOfRange;         // "out of range"
extern const base::Error ErrUnsupportedType;    // "unsupported type"
extern const base::Error ErrNotPointer;         // "not a pointer"
extern const base::Error ErrInvalidValue;       // "invalid value"

// Handed to Set_ in place of a value: builds the value to store from the
// present one (a Ref into the document), which it never changes.
using SetFunc = std::function<base::Result<base::reflect::Any>(const base::Context&, base::reflect::Ref present)>;

// A SetFunc that gives SetValue::kNothing asks Set_ to store nothing.
enum class SetValue : int64_t { kNothing = 0 };

// Called with each record, array or list that a step makes present where a
// null reference stood (the new reference), after it is stored; its error
// ends the step.
using CreatedFunc = std::function<base::Error(const base::Context&, base::reflect::Ref created)>;

// The context entries that tune the cursor. TagKey names the field tag whose
// keys find record fields by name (every caller gives "json"); without it
// fields are found by their declared names. CreatedKey holds the hook above.
struct TagKey {
  using Type = std::string;
};
struct CreatedKey {
  using Type = CreatedFunc;
};
base::Context WithTag(const base::Context& ctx, std::string tag);
base::Context WithCreated(const base::Context& ctx, CreatedFunc created);

// An editing cursor. A step changes the cursor in place and gives it back;
// after a failed step the cursor may already have moved on, so drop it.
class Edit {
 public:
  virtual ~Edit() = default;
  // Inserts a zero element into the list at position i (-1: the end) and
  // stands on it.
  virtual base::Result<Edit*> At_(const base::Context& ctx, int64_t i) = 0;
  // Stands on the named field of the record (or of the record referred to).
  virtual base::Result<Edit*> Field_(const base::Context& ctx, std::string_view name) = 0;
  // Stands on element i of the list or array, growing a list that is too
  // short with zero elements.
  virtual base::Result<Edit*> Index_(const base::Context& ctx, int64_t i) = 0;
  // Stores v where the cursor stands; an empty v stores null.
  virtual base::Error Set_(const base::Context& ctx, base::reflect::Any v) = 0;
  // Stores what f makes of the present value (nothing for SetValue::kNothing).
  virtual base::Error Set_(const base::Context& ctx, const SetFunc& f) = 0;
  // A copy of the value the cursor stands on; no value before the first step.
  virtual base::Result<base::reflect::Any> Value_(const base::Context& ctx) = 0;
};

// A document that supplies its own cursor.
class Editable {
 public:
  virtual ~Editable() = default;
  virtual base::Result<std::unique_ptr<Edit>> Edit_(const base::Context& ctx) = 0;
};

// A cursor over the document doc refers to. The document itself cannot be
// replaced through it (Set_ before any step fails "not a settable value");
// what is reached inside it can, apart from fields hidden from encodings and
// everything below them.
base::Result<std::unique_ptr<Edit>> New(const base::Context& ctx, base::reflect::Ref doc);
// The document's own cursor, as its Edit_ gives it (which may be none).
base::Result<std::unique_ptr<Edit>> New(const base::Context& ctx, Editable& doc);

}  // namespace common::edit
