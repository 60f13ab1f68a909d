"""Advertises one instance of _qk._tcp.local. with the given host name and
addresses until standard input closes, then says goodbye.

    advertise.py INSTANCE HOST PORT ADDRESS...
"""
import sys

from zeroconf import IPVersion, ServiceInfo, Zeroconf

instance, host, port, addresses = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
zc = Zeroconf(ip_version=IPVersion.All)
info = ServiceInfo("_qk._tcp.local.", f"{instance}._qk._tcp.local.", port=port, server=host,
                   parsed_addresses=addresses)
zc.register_service(info)
print("ready", flush=True)
sys.stdin.read()
zc.unregister_service(info)
zc.close()
