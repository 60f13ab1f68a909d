// Signing-key pins published in DNS: whether the certificate that signed an
// update package is one its maker vouches for.
//
// The maker publishes TXT records such as "v=SWSIG1; l=h1:BASE64" on its
// short domain, one pin ("h1:" and the base64 of the SHA-256 of the
// certificate's DER SubjectPublicKeyInfo) per "l" element. Only the key
// counts, so a renewed certificate for the same key keeps its pin.
//
//   bool ok = QK_TRY(softwareupdate::swsig::Verify(ctx, nullptr, "tarnwick.invalid", chain));
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/x509/x509.h"

namespace softwareupdate::swsig {

// The texts of a name's TXT records, one per record (a record's strings
// joined), or an error. Bounded by the context.
using LookupTXTFunc = std::function<base::Result<std::vector<std::string>>(const base::Context&, std::string_view)>;

// The system resolver's look-up (resolv.conf, with its search list). It
// runs on the calling thread until the answer or the context's end (then
// it fails with the context's cause). No such name and no data fail as
// "lookup NAME: REASON".
base::Result<std::vector<std::string>> LookupTXT(const base::Context& ctx, std::string_view name);

// A look-up that asks only the given servers ("127.0.0.1:5353,[::1]:53"),
// the name as given (no search list).
LookupTXTFunc LookupTXTWithServers(std::string servers);

// Whether the signing certificate (the chain's first) has its pin among the
// name's records. lookup may be null: the system resolver. An empty chain
// fails with "invalid certificate chain" before any look-up; a look-up
// error is returned as it is.
base::Result<bool> Verify(const base::Context& ctx, const LookupTXTFunc& lookup, std::string_view name,
                          const std::vector<base::x509::Certificate>& chain);

// The same over record texts already looked up: no pin in any of them fails
// with "missing dns records"; an empty chain is false, without error.
base::Result<bool> VerifyRecords(const std::vector<std::string>& records,
                                 const std::vector<base::x509::Certificate>& chain);

// "h1:" and the base64 of the SHA-256 of the certificate's public key info.
base::Result<std::string> pin(const base::x509::Certificate& cert);

// The pins of the records, in record order, then element order. Malformed
// records and elements are skipped, never an error.
std::vector<std::string> parseTXTRecords(const std::vector<std::string>& records);

}  // namespace softwareupdate::swsig
