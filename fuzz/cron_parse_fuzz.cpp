// Any text as a cron expression, as a schedule's trigger gives it: parsing
// fails with one of the documented errors or gives an expression whose next
// time, when there is one, lies after the start and matches it; each
// segment validator takes any text, and accepts the segments of a
// seven-field expression that parsed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/strconv.h"
#include "base/strings.h"
#include "cron/cron.h"
#include "cron/cron_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto e = cron::Parse(text);
  if (!e) {
    const base::Error& err = e.error();
    if (!base::Is(err, cron::ErrInvalidInput) && !base::Is(err, cron::ErrUnsupportedFormat) &&
        !base::Is(err, cron::ErrUnknownNickname) && !base::Is(err, base::ErrRange))
      __builtin_trap();
  } else if (!e->reboot) {
    const base::Time start = base::Date(2024, base::Month::kMay, 15, 10, 0, 0, 0, base::UTC());
    auto next = cron::Next(*e, start);
    if (!next) __builtin_trap();  // only a field no parse produces fails
    if (!next->IsZero()) {
      if (!next->After(start)) __builtin_trap();
      auto date = cron::detail::matchesDate(*e, *next);
      auto time = cron::detail::matchesTime(*e, *next);
      if (!date || !*date || !time || !*time) __builtin_trap();
    }
  }
  static constexpr base::Error (*kValidators[])(std::string_view) = {
      cron::ValidateSecond,     cron::ValidateMinute,    cron::ValidateHour, cron::ValidateDayOfMonth,
      cron::ValidateMonth,      cron::ValidateDayOfWeek, cron::ValidateYear};
  auto fields = base::Fields(text);
  for (size_t i = 0; i < fields.size() && i < std::size(kValidators); ++i) {
    base::Error err = kValidators[i](fields[i]);
    if (e && fields.size() == std::size(kValidators) && err) __builtin_trap();
    for (auto* validate : kValidators) (void)validate(fields[i]);
  }
  return 0;
}
