// Unicode helpers of the package: lower-casing and case-insensitive
// comparison by simple case folding.
#pragma once

#include <string>
#include <string_view>

namespace common::webform {

// Each character mapped to lower case; bytes that are not UTF-8 become
// U+FFFD.
std::string ToLower(std::string_view s);
// Whether a and b are equal under simple Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace common::webform
