#!/usr/bin/python3
"""Seeds the lab's second domain controller from the seed's otherForest
member, through its local database (the controller is stopped)."""
import json
import sys

import ldb
from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB

from seed import finish_controller


def main():
    smbconf, seed_path = sys.argv[1], sys.argv[2]
    forest = json.load(open(seed_path))["otherForest"]
    lp = LoadParm()
    lp.load(smbconf)
    db = SamDB(url=lp.private_path("sam.ldb"), session_info=system_session(), lp=lp)
    base = str(db.domain_dn())
    db.transaction_start()
    try:
        for c in forest.get("computers", []):
            db.newcomputer(c["name"])
            m = ldb.Message(ldb.Dn(db, "CN=%s,CN=Computers,%s" % (c["name"], base)))
            for attr in ("operatingSystem", "operatingSystemVersion", "description"):
                if attr in c:
                    m[attr] = ldb.MessageElement(c[attr], ldb.FLAG_MOD_REPLACE, attr)
            if len(m) > 0:
                db.modify(m)
        # The domain's own name too: clients reach it through the hosts file,
        # not SRV records.
        finish_controller(db, base, forest["controller"], forest["dns"], forest["netbios"],
                          ["ldap/%s" % forest["dns"]])
    except Exception:
        db.transaction_cancel()
        raise
    db.transaction_commit()
    print("seeded %d computers" % len(forest.get("computers", [])))


if __name__ == "__main__":
    main()
