// The editor's block documents as the program carries them: generated from
// the schedule model at build time and compiled in.
//
//   editor.AppendBlocksFromFS(base, *documents::Tree());
#pragma once

#include <memory>

#include "common/webform/mapfs.h"

namespace common::specification::editor::documents {

// A read-only tree of every document; its root holds the folder "editor"
// (generated documents under "editor/gen"). Each call makes a new tree.
std::shared_ptr<common::webform::MapFS> Tree();

}  // namespace common::specification::editor::documents
