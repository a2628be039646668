#!/usr/bin/python3
"""Seeds what the share tests need into the lab's controller (stopped while
this runs): the share users and their account states, and one group per
share that admits named users only."""
import io
import json
import sys

import ldb
from samba.auth import system_session
from samba.netcmd.pso import make_pso_ldb_msg
from samba.param import LoadParm
from samba.samdb import SamDB

LOCKOUT_THRESHOLD = 3


def share_group(share):
    return "Share %s" % share


def lockout_policy(db, base, users):
    """A password settings object that locks the given users after a few bad
    passwords; every other account keeps the domain's policy (no lockout)."""
    dn = "CN=Lab Lockout,CN=Password Settings Container,CN=System,%s" % base
    m = make_pso_ldb_msg(io.StringIO(), db, dn, create=True, complexity="off", precedence=1,
                         store_plaintext="off", history_length=0, min_pwd_length=0,
                         min_pwd_age=0, max_pwd_age=0, lockout_duration=600,
                         lockout_threshold=LOCKOUT_THRESHOLD, reset_lockout_after=600)
    db.add(m)
    m = ldb.Message(ldb.Dn(db, dn))
    m["msDS-PSOAppliesTo"] = ldb.MessageElement(users, ldb.FLAG_MOD_ADD, "msDS-PSOAppliesTo")
    db.modify(m)


def replace(db, dn, attr, value):
    m = ldb.Message(ldb.Dn(db, dn))
    m[attr] = ldb.MessageElement(value, ldb.FLAG_MOD_REPLACE, attr)
    db.modify(m)


def main():
    smbconf, seed_path = sys.argv[1], sys.argv[2]
    seed = json.load(open(seed_path))
    lp = LoadParm()
    lp.load(smbconf)
    db = SamDB(url=lp.private_path("sam.ldb"), session_info=system_session(), lp=lp)
    base = str(db.domain_dn())
    locked = []
    db.transaction_start()
    try:
        for u in seed.get("shareUsers", []):
            name = u["name"]
            db.newuser(name, u["password"], useusernameascn=True,
                       force_password_change_at_next_login_req=u.get("mustChangePassword", False))
            dn = "CN=%s,CN=Users,%s" % (name, base)
            if u.get("expired"):
                replace(db, dn, "accountExpires", "1")  # a moment in 1601
            if u.get("locked"):
                locked.append(dn)
        if locked:
            lockout_policy(db, base, locked)
        for share, body in seed.get("fileServer", {}).get("shares", {}).items():
            if "users" in body:
                db.newgroup(share_group(share))
                if body["users"]:
                    db.add_remove_group_members(share_group(share), body["users"],
                                                add_members_operation=True)
    except Exception:
        db.transaction_cancel()
        raise
    db.transaction_commit()
    print("seeded %d share users" % len(seed.get("shareUsers", [])))


if __name__ == "__main__":
    main()
