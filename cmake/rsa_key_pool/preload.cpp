// Preloaded (LD_PRELOAD) into every process that a test starts, the test
// programs and all they start (qk_preload_test_rsa_keys, cmake/qk.cmake):
// libcrypto's one-call key generation, through which GenerateRSAKey (and
// so the daemon's first certificate, qkctl's and the desktop programs'
// client keys) makes its keys, takes a 2048-bit RSA key of the default
// library context from the tests' pool (pool.cpp) instead of
// searching for its primes. Every other request, and one the pool cannot
// serve, goes on to libcrypto as it came.
//
// Processes that never ask for a key pay only for the loading of this
// small object, which needs nothing but the C library: the pool, which
// needs libcrypto, is loaded beside it at the first request, when that
// process's own libcrypto is there already. A process whose key
// generation is not that libcrypto's is left alone.
#include <dlfcn.h>
#include <strings.h>

#include <cstdarg>
#include <cstddef>
#include <string>

#include "beside.h"

namespace {

using Keygen = void* (*)(void* libctx, const char* propq, const char* type, ...);
using PoolKey = void* (*)();

Keygen next() {
  static const Keygen f = reinterpret_cast<Keygen>(::dlsym(RTLD_NEXT, "EVP_PKEY_Q_keygen"));
  return f;
}

// The pool's key source, loaded once; nullptr when this process's key
// generation is not the libcrypto the pool is built against.
PoolKey pool() {
  static const PoolKey f = [] () -> PoolKey {
    void* crypto = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
    if (crypto == nullptr) return nullptr;
    bool same = ::dlsym(crypto, "EVP_PKEY_Q_keygen") == reinterpret_cast<void*>(next());
    ::dlclose(crypto);
    std::string path = Beside(reinterpret_cast<const void*>(&next), "libqk_test_rsa_key_pool.so");
    if (!same || path.empty()) return nullptr;
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return lib == nullptr ? nullptr : reinterpret_cast<PoolKey>(::dlsym(lib, "qk_test_rsa_pool_key"));
  }();
  return f;
}

}  // namespace

// libcrypto's variadic arguments by type: "RSA" a size_t of bits, "EC" a
// curve's name, the others none.
extern "C" __attribute__((visibility("default"))) void* EVP_PKEY_Q_keygen(void* libctx, const char* propq,
                                                                          const char* type, ...) {
  Keygen real = next();
  va_list args;
  va_start(args, type);
  void* key = nullptr;
  if (type != nullptr && ::strcasecmp(type, "RSA") == 0) {
    size_t bits = va_arg(args, size_t);
    if (bits == 2048 && libctx == nullptr && propq == nullptr)
      if (PoolKey take = pool()) key = take();
    if (key == nullptr && real != nullptr) key = real(libctx, propq, type, bits);
  } else if (type != nullptr && ::strcasecmp(type, "EC") == 0) {
    const char* curve = va_arg(args, const char*);
    if (real != nullptr) key = real(libctx, propq, type, curve);
  } else if (real != nullptr) {
    key = real(libctx, propq, type);
  }
  va_end(args);
  return key;
}
