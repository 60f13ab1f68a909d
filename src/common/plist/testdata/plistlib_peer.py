"""Peer for the round-trip test: Python's standard plistlib.

  plistlib_peer.py describe FILE         prints the canonical text of the document in FILE
  plistlib_peer.py write binary|xml FILE writes the reference document (UIDs in binary only)

The canonical text and the reference document are mirrored in peer_test.cpp.
"""
import datetime
import math
import plistlib
import struct
import sys


def describe(v):
    if isinstance(v, dict):
        return "{" + ",".join(k.encode().hex() + ":" + describe(v[k]) for k in sorted(v, key=lambda k: k.encode())) + "}"
    if isinstance(v, list):
        return "[" + ",".join(describe(e) for e in v) + "]"
    if isinstance(v, str):
        return "s" + v.encode().hex()
    if isinstance(v, bool):
        return "T" if v else "F"
    if isinstance(v, int):
        return "i" + str(v)
    if isinstance(v, float):
        return "r" + ("nan" if math.isnan(v) else struct.pack(">d", v).hex())
    if isinstance(v, bytes):
        return "d" + v.hex()
    if isinstance(v, datetime.datetime):
        return "t" + str(int((v - datetime.datetime(1970, 1, 1)).total_seconds()))
    if isinstance(v, plistlib.UID):
        return "u" + str(v.data)
    raise TypeError(type(v))


def reference(with_uid):
    doc = {
        "ascii": "hello",
        "unicode": "h\u00e9llo \u20ac \U0001F600",
        "empty": "",
        "neg": -42,
        "zero": 0,
        "small": 255,
        "mid": 65536,
        "big": 2**64 - 1,
        "int63": 2**63 - 1,
        "min": -(2**63),
        "pi": 3.141592653589793,
        "tiny": 5e-324,
        "inf": math.inf,
        "ninf": -math.inf,
        "negzero": -0.0,
        "nan": math.nan,
        "t": True,
        "f": False,
        "data": bytes(range(256)),
        "nodata": b"",
        "date": datetime.datetime(2024, 2, 29, 12, 34, 56),
        "olddate": datetime.datetime(1900, 1, 1),
        "list": [1, "1", 1.0, [], {}, ["nested", {"k": "v"}]],
        "dup": ["same", "same", "same"],
        "many": list(range(300)),
        "k\u00e9y": "\u00e9",
    }
    if with_uid:
        doc["uid"] = plistlib.UID(70000)
    return doc


def main():
    if sys.argv[1] == "describe":
        with open(sys.argv[2], "rb") as f:
            print(describe(plistlib.load(f)))
    elif sys.argv[1] == "write":
        binary = sys.argv[2] == "binary"
        with open(sys.argv[3], "wb") as f:
            plistlib.dump(reference(binary), f, fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML)
    else:
        sys.exit("usage: plistlib_peer.py describe FILE | write binary|xml FILE")


main()
