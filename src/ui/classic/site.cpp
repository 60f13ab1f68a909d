#include "ui/classic/site.h"

namespace ui::classic {

base::Setting<std::string> SiteOrigin{"https://tarnwick.example"};

}  // namespace ui::classic
