#!/usr/bin/env python3
"""The eight console questions asked of the lab as a person or a script asks
them: the vereroz program with --json, on the live backend, inside the lab's
namespace with the process's Kerberos ticket (lab/check runs this). Each
answer is compared with what the seed put into the lab."""

import argparse
import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CONSOLE_TESTS = os.path.join(HERE, "..", "console")


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    os.environ["VZC_PROGRAM"] = os.path.abspath(args.program)
    return args


ARGS = parse_arguments() if __name__ == "__main__" else None
sys.path.insert(0, CONSOLE_TESTS)
from console_test import run  # noqa: E402

SEED = json.load(open(os.environ["VZ_LAB_SEED"])) if "VZ_LAB_SEED" in os.environ else None
UNREACHABLE = os.environ.get("VZ_LAB_UNREACHABLE", "10.213.0.2")

# Trust flags of the records behind the forest.
IN_FOREST, OUTBOUND, TREE_ROOT, PRIMARY, NATIVE, INBOUND = 0x1, 0x2, 0x4, 0x8, 0x10, 0x20
# A trust's direction in the seed: its flags, and the console's word for them.
DIRECTIONS = {"incoming": (INBOUND, "trusts this domain"), "outgoing": (OUTBOUND, "trusted by this domain"),
              "both": (INBOUND | OUTBOUND, "two-way trust")}
ADMIN_GROUPS = {"Domain Admins", "Administrators"}
RDN = {"organizationalUnit": "OU", "container": "CN", "organization": "O", "locality": "L"}
# What a share's server answers for an account in each seeded state, once its
# password is right (the codes a Windows client gives).
SHARE_REFUSALS = {"disabled": 1331, "locked": 1909, "expired": 1793, "mustChangePassword": 1907}
# The cause the console names when validate meets an account in each state.
VALIDATE_REFUSALS = {"locked": "account-locked", "expired": "account-expired",
                     "mustChangePassword": "password-must-change"}
# The first code of the export's failure record, as --trace shows it.
TRACED_CODE = re.compile(r"ConnectToSharedResource: Error: (\d+)")


def base_dn(dns):
    return ",".join("DC=" + part for part in dns.split("."))


def children(node):
    kids = list(node.get("children", []))
    gen = node.get("generate")
    if gen:
        kids += [{"class": gen["class"], "name": "%s%04d" % (gen["prefix"], i)} for i in range(1, gen["count"] + 1)]
    return kids


def rdn_value(name):
    """A name as the directory writes it in a DN: its specials escaped."""
    out = "".join("\\" + c if c in ',+"\\<>;=' else c for c in name)
    if out[:1] in ("#", " "):
        out = "\\" + out
    if len(name) > 1 and name.endswith(" "):
        out = out[:-1] + "\\ "
    return out


def dn_of(node, parent_dn):
    """The DN of a seeded node as a path writes it ("/" as "\\/")."""
    return "%s=%s,%s" % (RDN[node["class"]], rdn_value(node["name"]).replace("/", "\\/"), parent_dn)


def seeded_containers(node_dn_pairs):
    """Every seeded object that can hold others, with its DN (generated units
    left out: they hold nothing)."""
    for node, dn in node_dn_pairs:
        if node["class"] not in RDN:
            continue
        yield node, dn
        yield from seeded_containers((c, dn_of(c, dn)) for c in node.get("children", []) if c["class"] in RDN)


def holds_something(node):
    """Whether the walk descends to an OU, a container or a computer beneath it."""
    return any(c["class"] in ("organizationalUnit", "container", "computer") or holds_something(c)
               for c in children(node))


def walk_tree(nodes, parent_dn, server):
    """The container walk's tree of the seed: OUs and containers, and any other
    object but a computer that holds one of those or a computer; siblings by name."""
    out = []
    for n in nodes:
        listed = n["class"] in ("organizationalUnit", "container") or (
            n["class"] not in ("computer", "user", "group") and holds_something(n))
        if not listed:
            continue
        dn = dn_of(n, parent_dn)
        out.append({"name": n["name"], "class": n["class"], "path": "LDAP://%s/%s" % (server, dn),
                    "children": walk_tree(children(n), dn, server)})
    return sorted(out, key=lambda n: n["name"])


def is_admin(user):
    """Whether the seed's groups, nested, make the user an administrator."""
    nesting = {g["name"]: g.get("memberOf", []) for g in SEED.get("groups", [])}
    seen, todo = set(), list(user.get("memberOf", []))
    while todo:
        g = todo.pop()
        if g in ADMIN_GROUPS:
            return True
        if g not in seen:
            seen.add(g)
            todo += nesting.get(g, [])
    return False


def sorted_tree(nodes):
    return sorted(({**n, "children": sorted_tree(n["children"])} for n in nodes), key=lambda n: n["name"])


@unittest.skipUnless(SEED, "the lab (lab/check runs this inside its namespace)")
class Console(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        d = SEED["domain"]
        cls.dns, cls.netbios, cls.base = d["dns"], d["netbios"], base_dn(d["dns"])
        cls.dc = "%s.%s" % (d["controller"], cls.dns)
        cls.other = SEED["otherForest"]
        cls.wg = SEED["workgroup"]
        cls.users = {u["name"]: u for u in SEED["users"] + SEED["shareUsers"]}
        cls.admin = next(u for u in SEED["users"] if "Domain Admins" in u.get("memberOf", [])
                         and u.get("interactive", True) and not u.get("disabled"))

    def ask(self, *args, env=None, code=None):
        r = run("--json", *args, env=env)
        if code is not None:
            self.assertEqual(r.code, code, repr(r))
        self.assertIn(r.code, (0, 1), repr(r))
        doc = json.loads(r.out)
        self.assertEqual(r.code, 0 if doc["result"] else 1, repr(r))
        return doc, r

    def admin_creds(self):
        return ["-u", "%s@%s" % (self.admin["name"], self.dns), "-w", self.admin["password"]]

    def test_domains(self):
        directory = [self.netbios, self.other["netbios"]]
        cases = [
            # Only the workgroup's host speaks the old browsing protocol.
            ("browse list", [], {}, [self.wg["name"]]),
            ("browse list, walked", ["--walk"], {}, [self.wg["name"]]),
            ("the directory's domains", [], {"VZ_PLATFORM_BROWSE": "0"}, directory),
            ("the directory's domains, walked", ["--walk"], {"VZ_PLATFORM_BROWSE": "0"}, directory),
        ]
        for what, args, env, names in cases:
            with self.subTest(what):
                doc, _ = self.ask("domains", *args, env=env, code=0)
                self.assertEqual(doc["walk"], "--walk" in args)
                self.assertEqual(doc["domains"], names)

    def test_servers(self):
        # The export asks for file servers: the workgroup's hosts that answer
        # (not the one that never does), each forest's controller (its
        # computers offer no file service). The workgroup's hosts are typed
        # with the process's ticket (of no use to them: one is in no domain,
        # the other a computer of the domain without keys) and without one,
        # and the client libraries write nothing of their failed log-ons: the
        # whole output is the document.
        answering = sorted([self.wg["master"]] + self.wg["aliases"])
        no_ticket = {"KRB5CCNAME": "MEMORY:vz-no-ticket"}
        cases = [
            (self.wg["name"], {}, True, answering),
            (self.wg["name"], no_ticket, True, answering),
            (self.netbios, {}, True, [SEED["domain"]["controller"].upper()]),
            (self.netbios, {"VZ_PLATFORM_BROWSE": "0"}, True, [SEED["domain"]["controller"].upper()]),
            (self.other["netbios"], {"VZ_PLATFORM_BROWSE": "0"}, True, [self.other["controller"].upper()]),
            # Only the browse service knows the workgroup: an unknown domain's list is empty.
            (self.wg["name"], {"VZ_PLATFORM_BROWSE": "0"}, True, []),
        ]
        for domain, env, result, names in cases:
            with self.subTest(domain=domain, env=env):
                doc, r = self.ask("servers", domain, env=env)
                self.assertEqual(r.err, "")
                self.assertEqual((doc["domain"], doc["result"]), (domain, result))
                self.assertEqual(sorted(doc["servers"]), names)

    def test_share_check(self):
        def share(name, server=None):
            return "\\\\%s\\%s" % (server or self.dc, name)

        def user(name):
            return "%s\\%s" % (self.netbios, name)

        shares = SEED["fileServer"]["shares"]
        open_share = next(n for n, s in shares.items() if "users" not in s)
        named = next(n for n, s in shares.items() if s.get("users"))
        nobody = next(n for n, s in shares.items() if s.get("users") == [])
        member = shares[named]["users"][0]
        plain = next(u["name"] for u in SEED["users"] if not u.get("memberOf") and "upn" not in u
                     and not u.get("disabled"))
        cases = [
            # (remote, user or None for the process's ticket, password, code: None = accepted)
            (share(open_share), user(plain), self.users[plain]["password"], None),
            (share(named), user(member), self.users[member]["password"], None),
            (share(open_share), None, None, None),
            (share(named), user(plain), self.users[plain]["password"], 5),
            (share(nobody), user(member), self.users[member]["password"], 5),
            (share(open_share), user(plain), "not-the-password", 1326),
            (share("no-such-share"), user(plain), self.users[plain]["password"], 67),
            (share(open_share, UNREACHABLE), user(plain), self.users[plain]["password"], 53),
            (share(open_share, "no-such-host." + self.dns), user(plain), self.users[plain]["password"], 53),
            # The workgroup's host would take a domain account as its guest: a refused log-on.
            (share(next(iter(self.wg["shares"])), self.wg["master"]), user(plain), self.users[plain]["password"], 1326),
        ]
        # Each refusal the seed's account states make.
        for u in self.users.values():
            for state, code in SHARE_REFUSALS.items():
                if u.get(state):
                    cases.append((share(open_share), user(u["name"]), u["password"], code))
        self.assertLessEqual(set(SHARE_REFUSALS.values()), {c[3] for c in cases}, "the lab seeds no account in a state")
        for remote, name, password, code in cases:
            with self.subTest(remote=remote, user=name, code=code):
                creds = (["-u", name] if name else []) + (["-w", password] if password else [])
                doc, r = self.ask("--trace", "share-check", remote, *creds)
                self.assertEqual((doc["remote"], doc["connection"], doc["user"]), (remote, remote, name))
                self.assertEqual((doc["result"], doc["value"]), (code is None, 1 if code is None else 0), repr(r))
                traced = [int(c) for c in TRACED_CODE.findall(r.err)]
                self.assertEqual(traced, [] if code is None else [code], repr(r))

    def test_forest(self):
        flags, word = DIRECTIONS[self.other["trust"]["direction"]]
        # Type and attributes as the platform states them (the library's
        # list leaves them 0): uplevel (2); a forest trust is forest-transitive (8).
        self.assertEqual(self.other["trust"]["type"], "forest")
        doc, r = self.ask("forest", code=0)
        self.assertEqual(doc["forest"], [
            {"netbios": self.netbios, "dns": self.dns, "flags": IN_FOREST | TREE_ROOT | PRIMARY | NATIVE,
             "flagWords": ["primary", "tree root", "native mode"], "trustType": 2, "trustAttributes": 0,
             "kinds": [], "index": 0, "parentIndex": 0, "children": []},
            {"netbios": self.other["netbios"], "dns": self.other["dns"], "flags": flags,
             "flagWords": ["outside the forest", word], "trustType": 2, "trustAttributes": 8,
             "kinds": ["forest", "transitive", "uplevel"], "index": 1, "parentIndex": 0, "children": []},
        ], repr(r))

    def test_validate(self):
        cases = []
        for u in SEED["users"]:
            upn = u.get("upn", "%s@%s" % (u["name"], self.dns))
            if u.get("disabled"):
                cause = "account-disabled"
            elif u.get("interactive") is False:
                cause = "logon-type"
            elif upn.split("@")[0] != u["name"]:
                cause = "other-account"  # the name is another account's
            else:
                cause = None if is_admin(u) else "not-administrator"
            cases.append((self.dns, upn, u["password"], cause))
        # The states that refuse a right password: the KDC's status names each, and
        # the directory (read with the process's ticket) the lockout it leaves unnamed.
        for u in SEED["shareUsers"]:
            for state, cause in VALIDATE_REFUSALS.items():
                if u.get(state):
                    cases.append((self.dns, "%s@%s" % (u["name"], self.dns), u["password"], cause))
        self.assertLessEqual(set(VALIDATE_REFUSALS.values()), {c[3] for c in cases}, "the lab seeds no account in a state")
        cases += [
            (self.netbios, "%s@%s" % (self.admin["name"], self.dns), self.admin["password"], None),
            (self.dns, "%s@%s" % (self.admin["name"], self.dns), "not-the-password", "bad-password"),
            (self.dns, "Administrator@" + self.other["dns"], self.other["administratorPassword"], "other-account"),
            (UNREACHABLE, "%s@%s" % (self.admin["name"], self.dns), self.admin["password"], "unreachable"),
        ]
        statuses = {None: "VEREROZ_SUCCESS", "unreachable": "VEREROZ_SERVER_UNREACHABLE"}
        # The machine's log-on policy, which the directory does not hold.
        policy = {"VZ_PLATFORM_DENY_INTERACTIVE": ",".join(u["name"] for u in SEED["users"]
                                                          if u.get("interactive") is False)}
        for domain, upn, password, cause in cases:
            with self.subTest(domain=domain, user=upn):
                doc, r = self.ask("validate", domain, "-u", upn, "-w", password, env=policy)
                self.assertEqual(doc["result"], cause is None, repr(r))
                self.assertEqual(doc["status"]["name"], statuses.get(cause, "VEREROZ_VALIDATION_FAILED"))
                self.assertEqual(doc["status"].get("cause", {}).get("id"), cause, repr(r))
        # With no ticket to read the directory, a lockout the KDC does not name is
        # one the account may be in (kinit tells).
        locked = next(u for u in SEED["shareUsers"] if u.get("locked"))
        doc, r = self.ask("validate", self.dns, "-u", "%s@%s" % (locked["name"], self.dns), "-w", locked["password"],
                          env={"KRB5CCNAME": "MEMORY:"})
        self.assertEqual(doc["status"].get("cause", {}).get("id"), "account-locked", repr(r))
        self.assertIn("may be locked out", doc["status"]["cause"]["text"], repr(r))

    def test_path(self):
        # Asked in lower case: the answer is the directory's own spelling.
        cases = [(self.dns, "LDAP://" + self.base), (self.netbios, "LDAP://" + self.base)]
        for node, dn in seeded_containers((t, dn_of(t, self.base)) for t in SEED["tree"]):
            cases.append(("LDAP://%s/%s" % (self.dns, dn.lower()), "LDAP://" + dn))
        for target, path in cases:
            with self.subTest(target=target):
                doc, r = self.ask("path", target, *self.admin_creds(), code=0)
                self.assertEqual((doc["target"], doc["path"]), (target, path), repr(r))
        doc, _ = self.ask("path", "LDAP://%s/OU=Missing,%s" % (self.dns, self.base), *self.admin_creds(), code=1)
        self.assertEqual(doc["path"], None)

    def test_computers(self):
        def listed(node):
            # The first address of each computer with one; none without.
            return sorted(({"name": c["name"], "address": c["addresses"][0]} for c in node.get("children", [])
                           if c["class"] == "computer" and c.get("addresses")), key=lambda c: c["name"])

        cases = [(self.dns, [], "VEREROZ_SUCCESS")]
        for node, dn in seeded_containers((t, dn_of(t, self.base)) for t in SEED["tree"]):
            cases.append(("LDAP://%s/%s" % (self.dns, dn), listed(node), "VEREROZ_SUCCESS"))
        cases += [("LDAP://%s/OU=Missing,%s" % (self.dns, self.base), [], "VEREROZ_FAILURE"),
                  ("nowhere." + self.dns, [], "VEREROZ_SERVER_UNREACHABLE")]
        self.assertTrue(any(c[1] for c in cases), "the seed places no computer")
        for target, computers, status in cases:
            with self.subTest(target=target):
                doc, r = self.ask("computers", target)
                self.assertEqual(doc["status"]["name"], status, repr(r))
                self.assertEqual(sorted(doc["computers"], key=lambda c: c["name"]), computers)

    def test_containers(self):
        top = {t["name"] for t in SEED["tree"]}
        lab = next(t for t in SEED["tree"] if t["class"] == "organizationalUnit")
        lab_dn = dn_of(lab, self.base)
        cases = [
            # The domain's own containers (Users, System, ...) are not seeded: the seeded part is compared.
            (self.dns, lambda tree: [n for n in tree if n["name"] in top], walk_tree(SEED["tree"], self.base, self.dns)),
            ("LDAP://%s/%s" % (self.dns, lab_dn), lambda tree: tree, walk_tree(children(lab), lab_dn, self.dns)),
        ]
        for target, part, expected in cases:
            with self.subTest(target=target):
                doc, r = self.ask("containers", target, *self.admin_creds(), code=0)
                self.assertEqual(part(sorted_tree(doc["containers"])), expected)
        doc, _ = self.ask("containers", self.dns, "-u", self.admin_creds()[1], "-w", "not-the-password", code=1)
        self.assertEqual((doc["status"]["name"], doc["status"]["cause"]["id"]), ("VEREROZ_VALIDATION_FAILED", "bad-password"))


def main():
    loader = unittest.defaultTestLoader
    module = sys.modules[__name__]
    suite = loader.loadTestsFromNames(ARGS.tests, module) if ARGS.tests else loader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
