#!/usr/bin/python3
"""Writes the controller's DNS zones, as its directory holds them, as master
files for another DNS server: one ZONE.zone file each in the folder given,
the zones' names on the output. Reads the controller's database in place
(its DNS service gives no zone transfer unless configured to)."""
import sys

import ldb
from samba.auth import system_session
from samba.dcerpc import dnsp
from samba.ndr import ndr_unpack
from samba.param import LoadParm
from samba.samdb import SamDB

SKIP = {"RootDNSServers", "..TrustAnchors"}


def fqdn(name):
    return name if name.endswith(".") else name + "."


def rdata(r):
    d = r.data
    t = r.wType
    if t in (dnsp.DNS_TYPE_A, dnsp.DNS_TYPE_AAAA):
        return d
    if t in (dnsp.DNS_TYPE_NS, dnsp.DNS_TYPE_CNAME, dnsp.DNS_TYPE_PTR):
        return fqdn(d)
    if t == dnsp.DNS_TYPE_SOA:
        return "%s %s %d %d %d %d %d" % (fqdn(d.mname), fqdn(d.rname), d.serial, d.refresh,
                                         d.retry, d.expire, d.minimum)
    if t == dnsp.DNS_TYPE_SRV:
        return "%d %d %d %s" % (d.wPriority, d.wWeight, d.wPort, fqdn(d.nameTarget))
    if t == dnsp.DNS_TYPE_MX:
        return "%d %s" % (d.wPriority, fqdn(d.nameTarget))
    if t == dnsp.DNS_TYPE_TXT:
        return " ".join('"%s"' % s.replace('"', '\\"') for s in d.str)
    return None


TYPES = {dnsp.DNS_TYPE_A: "A", dnsp.DNS_TYPE_AAAA: "AAAA", dnsp.DNS_TYPE_NS: "NS",
         dnsp.DNS_TYPE_CNAME: "CNAME", dnsp.DNS_TYPE_PTR: "PTR", dnsp.DNS_TYPE_SOA: "SOA",
         dnsp.DNS_TYPE_SRV: "SRV", dnsp.DNS_TYPE_MX: "MX", dnsp.DNS_TYPE_TXT: "TXT"}


def zone_lines(db, zone_dn, zone):
    """The zone's records, the SOA first (a master file's first record)."""
    lines = []
    for node in db.search(base=zone_dn, scope=ldb.SCOPE_ONELEVEL, expression="(objectClass=dnsNode)",
                          attrs=["name", "dnsRecord", "dNSTombstoned"]):
        if str(node.get("dNSTombstoned", [b"FALSE"])[0]).upper() == "TRUE":
            continue
        name = str(node["name"][0])
        owner = zone + "." if name == "@" else "%s.%s." % (name, zone)
        for value in node.get("dnsRecord", []):
            r = ndr_unpack(dnsp.DnssrvRpcRecord, value)
            text = rdata(r) if r.wType in TYPES else None
            if text is not None:
                lines.append((r.wType != dnsp.DNS_TYPE_SOA, "%s %d IN %s %s" % (
                    owner, r.dwTtlSeconds, TYPES[r.wType], text)))
    return [line for _, line in sorted(lines)]


def main(smbconf, out):
    lp = LoadParm()
    lp.load(smbconf)
    db = SamDB(url=lp.private_path("sam.ldb"), session_info=system_session(), lp=lp)
    for part in ("DomainDnsZones", "ForestDnsZones"):
        base = "CN=MicrosoftDNS,DC=%s,%s" % (part, db.domain_dn())
        for z in db.search(base=base, scope=ldb.SCOPE_ONELEVEL, expression="(objectClass=dnsZone)",
                           attrs=["name"]):
            zone = str(z["name"][0])
            if zone in SKIP:
                continue
            lines = zone_lines(db, z.dn, zone)
            if not lines or " SOA " not in lines[0]:
                sys.exit("zone %s: no SOA record" % zone)
            with open("%s/%s.zone" % (out, zone), "w") as f:
                f.write("\n".join(lines) + "\n")
            print(zone)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
