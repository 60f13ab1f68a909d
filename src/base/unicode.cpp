/*
 * Decides whether a code point is punctuation by its utf8proc general category.
 */
#include "base/unicode.h"

#include <utf8proc.h>

namespace base {

bool IsPunct(char32_t r) {
  // Checked before the cast, since larger values could turn negative as a signed 32-bit number.
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
      return true;
    default:
      return false;
  }
}

}  // namespace base
