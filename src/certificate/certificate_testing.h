// Test helper: the keeper's saved state (its record in the state file) with
// one RSA-2048 key that the test program makes once. A keeper restored from
// it holds a new certificate for that key at once, as the daemon does when
// it starts again over its state file, instead of making a key of its own on
// first demand: a fixture that builds a keeper per test saves a key
// generation per test.
//
//   ASSERT_FALSE(keeper->RestoreFromPropertyList(ctx, certificate::testing::SavedState(ctx)));
#pragma once

#include "base/context.h"
#include "base/reflect/reflect.h"
#include "base/x509/x509.h"
#include "certificate/certificate.h"

namespace certificate::testing {

// The program's key and a certificate of the keeper's kind for it.
inline const base::x509::PrivateKey& SavedKey() {
  static const base::x509::PrivateKey key = base::x509::GenerateRSAKey(2048).value();
  return key;
}

// The container, sealed with the password the keeper reads it with now.
inline base::reflect::Any SavedState(const base::Context& ctx) {
  static const base::x509::Certificate cert =
      CreateSelfSignedCertificate(ctx, kDefaultValidityPeriod, SavedKey()).value();
  propertyList pl;
  pl.Format = 1;
  pl.P12 = base::x509::EncodePKCS12(SavedKey(), cert, ContainerPassword()).value();
  return base::reflect::Any(std::move(pl));
}

}  // namespace certificate::testing
