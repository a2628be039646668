#!/usr/bin/python3
"""Seeds the lab's domain controller from the seed file, through its local
database (the controller is stopped while this runs)."""
import json
import sys

import ldb
import samba
from samba import dsdb
from samba.dcerpc import dnsp
from samba.ndr import ndr_pack
from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB

RDN = {
    "organizationalUnit": "OU",
    "container": "CN",
    "computer": "CN",
    "user": "CN",
    "group": "CN",
    "organization": "O",
    "locality": "L",
    "contact": "CN",
}


def a_record(address):
    r = dnsp.DnssrvRpcRecord()
    r.wType = dnsp.DNS_TYPE_A
    r.rank = dnsp.DNS_RANK_ZONE
    r.dwSerial = 1
    r.dwTtlSeconds = 900
    r.data = address
    return r


def open_db(smbconf):
    lp = LoadParm()
    lp.load(smbconf)
    return SamDB(url=lp.private_path("sam.ldb"), session_info=system_session(), lp=lp), lp


def add_plain(db, dn, cls, name):
    attr = RDN[cls]
    db.add({"dn": dn, "objectClass": cls, attr.lower() if attr != "CN" else "cn": name})


def child_dn(db, parent_dn, attr, name):
    """The DN of name below parent_dn, its value escaped as the directory
    writes it (a name may hold "\\" or ",")."""
    dn = ldb.Dn(db, "%s=x,%s" % (attr, parent_dn))
    dn.set_component(0, attr, name)
    return str(dn)


def keyless_service(db, dn, name, domain_dns):
    """An enabled computer account that names its services but has no keys:
    the KDC finds it and cannot issue a ticket for it."""
    m = ldb.Message(ldb.Dn(db, dn))
    m["servicePrincipalName"] = ldb.MessageElement(
        ["HOST/%s" % name, "HOST/%s.%s" % (name.lower(), domain_dns)], ldb.FLAG_MOD_REPLACE,
        "servicePrincipalName")
    m["userAccountControl"] = ldb.MessageElement(
        str(dsdb.UF_WORKSTATION_TRUST_ACCOUNT | dsdb.UF_PASSWD_NOTREQD), ldb.FLAG_MOD_REPLACE,
        "userAccountControl")
    db.modify(m)


def add_node(db, parent_dn, node, domain_dns, counter, generated=True):
    cls = node["class"]
    name = node["name"]
    dn = child_dn(db, parent_dn, RDN[cls], name)
    parent_rel = parent_dn[: -len(str(db.domain_dn())) - 1] or None
    if cls == "computer":
        db.newcomputer(name, computerou=parent_rel)
        if node.get("keylessService"):
            keyless_service(db, dn, name, domain_dns)
        addrs = node.get("addresses", [])
        if addrs:
            zone = "DC=%s,CN=MicrosoftDNS,DC=DomainDnsZones,%s" % (domain_dns, db.domain_dn())
            db.add({"dn": "DC=%s,%s" % (name.lower(), zone), "objectClass": "dnsNode",
                    "dnsRecord": [ndr_pack(a_record(a)) for a in addrs]})
    elif cls == "user":
        db.newuser(name, node.get("password", "Seed-User-2026!x"), useusernameascn=True,
                   userou=parent_rel)
    elif cls == "group":
        db.newgroup(name, groupou=parent_rel)
    else:
        add_plain(db, dn, cls, name)
    counter[0] += 1
    for child in node.get("children", []):
        add_node(db, dn, child, domain_dns, counter, generated)
    gen = node.get("generate")
    if gen and generated:
        for i in range(1, gen["count"] + 1):
            add_node(db, dn, {"class": gen["class"], "name": "%s%04d" % (gen["prefix"], i)},
                     domain_dns, counter)


def bench_computers(d, first, n):
    return [{"class": "computer", "name": "B%03dPC%02d" % (d, i),
             "addresses": ["10.214.%d.%d" % (d % 250, i + 1)]} for i in range(first, first + n)]


def bench_tree(count):
    """count objects in departments of 50, shaped as the directory the
    benchmark's targets were measured on: a quarter OUs and containers, the
    rest computers, each with its address. A department is its OU, five team
    OUs of six computers each holding an empty container, and a container of
    eight servers: four levels for the walk."""
    depts = []
    for d in range(max(1, count // 50)):
        kids = [{"class": "organizationalUnit", "name": "Team%02d" % t,
                 "children": [{"class": "container", "name": "Store"}] + bench_computers(d, 6 * t, 6)}
                for t in range(5)]
        kids.append({"class": "container", "name": "Servers", "children": bench_computers(d, 30, 8)})
        depts.append({"class": "organizationalUnit", "name": "Dept%03d" % d, "children": kids})
    return {"class": "organizationalUnit", "name": "Bench", "children": depts}


def finish_controller(db, base, dc, dns, netbios, more_names=()):
    """The controller's directory service names, which it registers itself only
    with its update services (not run here), and passwords that do not age out
    between the runs a cached domain serves."""
    fqdn = "%s.%s" % (dc, dns)
    names = ["ldap/%s" % fqdn, *more_names, "ldap/%s/%s" % (fqdn, dns), "ldap/%s/%s" % (fqdn, netbios),
             "ldap/%s" % dc.upper(), "ldap/%s/%s" % (dc.upper(), netbios)]
    m = ldb.Message(ldb.Dn(db, "CN=%s,OU=Domain Controllers,%s" % (dc.upper(), base)))
    m["servicePrincipalName"] = ldb.MessageElement(names, ldb.FLAG_MOD_ADD, "servicePrincipalName")
    db.modify(m)
    m = ldb.Message(ldb.Dn(db, base))
    m["maxPwdAge"] = ldb.MessageElement("-9223372036854775808", ldb.FLAG_MOD_REPLACE, "maxPwdAge")
    db.modify(m)


def main():
    smbconf, seed_path, bench = sys.argv[1], sys.argv[2], int(sys.argv[3])
    seed = json.load(open(seed_path))
    db, _ = open_db(smbconf)
    domain_dns = seed["domain"]["dns"]
    base = str(db.domain_dn())
    counter = [0]
    db.transaction_start()
    try:
        # A benchmark's domain leaves out the tests' generated bulk (1,100
        # OUs), which would make its smaller size half containers.
        for top in seed["tree"]:
            add_node(db, base, top, domain_dns, counter, generated=not bench)
        if bench:
            add_node(db, base, bench_tree(bench), domain_dns, counter)
        for g in seed.get("groups", []):
            db.newgroup(g["name"])
        # Alternative principal-name suffixes of the forest, and the accounts
        # whose principal names use one.
        suffixes = seed["domain"].get("upnSuffixes", [])
        if suffixes:
            m = ldb.Message(ldb.Dn(db, "CN=Partitions,%s" % db.get_config_basedn()))
            m["uPNSuffixes"] = ldb.MessageElement(suffixes, ldb.FLAG_MOD_ADD, "uPNSuffixes")
            db.modify(m)
        for u in seed.get("users", []):
            db.newuser(u["name"], u["password"], useusernameascn=True)
            if u.get("upn"):
                found = db.search(base, ldb.SCOPE_SUBTREE, "(sAMAccountName=%s)" % ldb.binary_encode(u["name"]), [])
                m = ldb.Message(found[0].dn)
                m["userPrincipalName"] = ldb.MessageElement(u["upn"], ldb.FLAG_MOD_REPLACE, "userPrincipalName")
                db.modify(m)
            if u.get("disabled"):
                db.disable_account("(sAMAccountName=%s)" % ldb.binary_encode(u["name"]))
        for g in seed.get("groups", []):
            for parent in g.get("memberOf", []):
                db.add_remove_group_members(parent, [g["name"]], add_members_operation=True)
        for u in seed.get("users", []):
            for parent in u.get("memberOf", []):
                db.add_remove_group_members(parent, [u["name"]], add_members_operation=True)
        finish_controller(db, base, seed["domain"]["controller"], domain_dns, seed["domain"]["netbios"])
    except Exception:
        db.transaction_cancel()
        raise
    db.transaction_commit()
    print("seeded %d objects" % counter[0])


if __name__ == "__main__":
    main()
