// Test helper: RSA keys made once per test program and handed out in turn.
// A 2048-bit key takes a quarter of a second of processor time to make, and
// some tests make dozens (a notary client per session, a client per tool
// run) while testing nothing of how they are made: while a ReusedRSAKeys
// lives, GenerateRSAKey hands out one of four keys per size, in turn, each
// made on first need. Two keys asked for one after the other differ.
// Processor time (user+sys, one program at a time, old and new in turn):
// local's tests 17.4/16.1 -> 11.3/12.0 s, the tool's 6.4/7.5 -> 2.6/1.2 s,
// the notifications agent's 3.7/3.2 -> 1.7/2.3 s.
//
//   class Stand : public ::testing::Test {
//     base::x509::testing::ReusedRSAKeys keys_;   // before what makes keys
//   };
//
// Every test binary that links this package holds one for its whole run
// (cmake/test_rsa_keys.cpp), so the pools are the program's: one set
// inside it hands out the same keys and leaves it set when it ends.
#pragma once

#include <array>
#include <map>
#include <mutex>

#include "base/x509/x509.h"

namespace base::x509::testing {

class ReusedRSAKeys {
 public:
  ReusedRSAKeys() : previous_(SetRSAKeySource(&next)) {}
  ~ReusedRSAKeys() { SetRSAKeySource(previous_); }
  ReusedRSAKeys(const ReusedRSAKeys&) = delete;
  ReusedRSAKeys& operator=(const ReusedRSAKeys&) = delete;

 private:
  struct Pool {
    std::array<PrivateKey, 4> keys;
    size_t next = 0;
  };

  static Result<PrivateKey> next(int bits, Result<PrivateKey> (*generate)(int bits)) {
    static std::mutex mu;
    static std::map<int, Pool> pools;
    std::lock_guard lock(mu);
    Pool& pool = pools[bits];
    PrivateKey& key = pool.keys[pool.next];
    if (key.Empty()) key = QK_TRY(generate(bits));
    pool.next = (pool.next + 1) % pool.keys.size();
    return key;
  }

  RSAKeySource previous_;
};

}  // namespace base::x509::testing
