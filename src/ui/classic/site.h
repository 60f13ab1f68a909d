// The maker's web site, whose guide pages the views link to.
//
//   auto action = SiteOrigin.Get() + "/tarnwick/guide/logging/";
#pragma once

#include <string>

#include "base/setting.h"

namespace ui::classic {

// The site's origin: scheme and host, no trailing "/".
extern base::Setting<std::string> SiteOrigin;

}  // namespace ui::classic
