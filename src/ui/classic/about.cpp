// The about view: the product, its version and its notices.
#include "base/format.h"
#include "environment/environment.h"
#include "ui/classic/classic.h"
#include "ui/imageassistant/imageassistant.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace {

constexpr char kCredits[] =
    "<div id=\"classic_credits\"><dl>"
    "<dt>Authors</dt><dd>The Tarnwick authors</dd>"
    "<dt>Licences</dt><dd>qkd -legal lists the attributions, contributions and licences.</dd>"
    "</dl></div>";

}  // namespace

frame::Lent<uispec::About> Classic::About(const base::Context& ctx) {
  const base::Time now = environment::Now(ctx);
  auto icon = imageassistant::UIIdentifierPathFor(uiiBase_, "builtin", "tarnwick");
  if (!icon) return {nullptr, nullptr, icon.error()};
  auto about = std::make_shared<uimodel::About>();
  about->PrivateIcon = std::move(*icon);
  about->PrivateProductName = "Tarnwick";
  about->PrivateVersion = "Version " + version_ + " (" + revision_ + ")";
  about->PrivateCopyright = base::Sprintf("Copyright \u00a9 2026\u2013%04d The Tarnwick authors", now.Year());
  about->PrivateCredits = kCredits;
  return {about, nullptr, {}};
}

}  // namespace ui::classic
