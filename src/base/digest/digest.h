// Message digests as hexadecimal text, for identifiers and checksums (not
// for secrets: MD5 and SHA-1 are broken as cryptographic hashes).
#pragma once

#include <string>
#include <string_view>

namespace base::digest {

// The MD5 digest (RFC 1321) of data as 32 lower-case hexadecimal digits.
std::string MD5Hex(std::string_view data);
// The SHA-256 digest (FIPS 180-4) of data as 64 lower-case hexadecimal
// digits.
std::string SHA256Hex(std::string_view data);
// The SHA-1 digest (FIPS 180-4) of data as 40 lower-case hexadecimal digits.
std::string SHA1Hex(std::string_view data);

}  // namespace base::digest
