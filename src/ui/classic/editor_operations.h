// The steps the editor's form operations hand out: the value makers of
// "empty", "choice+" and "choice-", and the path edit that every operation
// which changes the event runs.
//
//   auto p = QK_TRY(query::ParsePattern("event.triggers[0].days"));
//   QK_RETURN_IF_ERROR(editPath(ctx, p, base::reflect::Ref::Of(*event), choiceAddFunc("monday")));
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/edit/edit.h"
#include "common/specification/editor/query/query.h"
#include "common/webform/fs.h"

namespace ui::classic {

// A fresh record in place of the one at the path, completed with the
// model's defaults. Fails "invalid value" where there is no value, "not a
// pointer" where the value is no reference to a record.
common::edit::SetFunc emptyValueFunc();
// The list of texts at the path with v appended unless it holds v already;
// an absent list gives {v}. A value that is no list fails "slice required".
common::edit::SetFunc choiceAddFunc(std::string v);
// The list of texts at the path without any v: an empty list, never an
// absent one, when nothing remains.
common::edit::SetFunc choiceRemoveFunc(std::string v);

// "event unchanged": an operation changed nothing to undo (a variable set).
extern const base::Error ErrEventUnchanged;
// "unsupported operation": a submitted key names no operation there is, or
// one that refuses the value.
extern const base::Error ErrUnsupportedOperation;

// The bytes of the first regular file of an upload, folders walked into and
// each folder's entries in lexical order, links and other irregular entries
// skipped: status 400 "file required" without files, "data required" when
// there is no regular file or the first one is empty.
base::Result<std::string> readFile(const std::shared_ptr<common::webform::FS>& files);

// Stores the value (or what the maker makes) at the pattern's place in doc,
// fields found by their JSON names, then completes the defaults of every
// record the edit made on its way, in the order made. A failed edit
// completes nothing; what it made stays.
base::Error editPath(const base::Context& ctx, const common::specification::editor::query::Pattern& pattern,
                     base::reflect::Ref doc, base::reflect::Any value);
base::Error editPath(const base::Context& ctx, const common::specification::editor::query::Pattern& pattern,
                     base::reflect::Ref doc, const common::edit::SetFunc& maker);

}  // namespace ui::classic
