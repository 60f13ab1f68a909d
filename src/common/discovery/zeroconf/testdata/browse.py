#!/usr/bin/env python3
"""Browses "_qk._tcp.local." from one address and prints what it sees, one
JSON object per line: "ready" once browsing, "added" with the instance's
port, TXT texts and addresses, "removed" when the instance says goodbye.
Runs until its standard input is closed."""
import json
import sys

from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf


def say(**fields):
    print(json.dumps(fields), flush=True)


def texts(raw):
    out, i = [], 0
    while i < len(raw):
        n = raw[i]
        out.append(raw[i + 1:i + 1 + n].decode())
        i += 1 + n
    return out


def on_change(zeroconf, service_type, name, state_change):
    if state_change is ServiceStateChange.Added:
        info = zeroconf.get_service_info(service_type, name, timeout=10000)
        if info is None:
            say(event="unresolved", name=name)
            return
        say(event="added", name=name, port=info.port, server=info.server, txt=texts(info.text),
            addresses=sorted(info.parsed_addresses(IPVersion.All)))
    elif state_change is ServiceStateChange.Removed:
        say(event="removed", name=name)


zc = Zeroconf(interfaces=[sys.argv[1]], ip_version=IPVersion.V4Only)
browser = ServiceBrowser(zc, "_qk._tcp.local.", handlers=[on_change])
say(event="ready")
sys.stdin.read()
browser.cancel()
zc.close()
