// The legal notices carried by qkd: the files below licences/ in this
// folder, built into the program.
#pragma once

#include "common/application/core/legal.h"

namespace cmd::qkd {

const common::application::core::FileTree& LegalNotices();

}  // namespace cmd::qkd
