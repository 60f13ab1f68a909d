#!/usr/bin/env python3
"""Writes cmake/rsa_key_pool/primes.inc: 1024-bit primes, made once by openssl,
from which the tests' preloaded key pool (cmake/rsa_key_pool/pool.cpp) puts
together its 2048-bit RSA keys. Each prime has its top two bits set (so that
a product of two has 2048 bits) and p - 1 prime to 65537 (the public
exponent).

    python3 tools/golden/rsa_primes.py > cmake/rsa_key_pool/primes.inc
"""
import subprocess

COUNT = 64
E = 65537


def prime():
    out = subprocess.run(["openssl", "prime", "-generate", "-bits", "1024", "-hex"], check=True,
                         capture_output=True, text=True).stdout.strip()
    return int(out, 16)


primes = []
while len(primes) < COUNT:
    p = prime()
    if p >> 1022 == 0b11 and (p - 1) % E != 0 and p not in primes:
        primes.append(p)
print("// Made by tools/golden/rsa_primes.py: %d primes of 1024 bits, top two bits set." % COUNT)
for p in primes:
    print('"%0256x",' % p)
