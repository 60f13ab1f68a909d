// Test support: a binary document with a date that no reader accepts, as a
// file that an earlier writer left (today's writers refuse to write one).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "base/time.h"

namespace common::plist::testing {

// The bytes of a binary date of whole seconds since 1970.
inline std::string BinaryDate(int64_t unix) {
  const uint64_t bits = std::bit_cast<uint64_t>(static_cast<double>(unix - 978307200));
  std::string out(1, '\x33');
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  return out;
}

// document with every date placeholder (whole seconds) replaced by the
// first second of the year 10000.
inline std::string WithUnreadableDate(std::string document, const base::Time& placeholder) {
  const std::string from = BinaryDate(placeholder.Unix()), to = BinaryDate(base::kLastTextSecond + 1);
  size_t replaced = 0;
  for (size_t at = document.find(from); at != std::string::npos; at = document.find(from, at + to.size())) {
    document.replace(at, from.size(), to);
    ++replaced;
  }
  EXPECT_GT(replaced, 0u) << "no date " << placeholder.UTC().Format(base::kRFC3339) << " in the document";
  return document;
}

}  // namespace common::plist::testing
