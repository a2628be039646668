#!/usr/bin/env python3
"""computers leaves out each computer whose name does not resolve: the console
names them after the answer, on stderr and in the document, from the records
of the call. Every seeded container is asked; the names expected are the
seed's computers that were given no address, and the other forest's
controller, whose short name is looked up under this machine's search domain."""

import json
import re
import sys
import unittest

from lab_case import main, run  # noqa: E402,F401
from console_live_test import SEED, base_dn, dn_of, seeded_containers  # noqa: E402

NOTE = re.compile(r"^(\d+) (computer has|computers have) no address: (.*)\n$")


@unittest.skipUnless(SEED, "the lab (lab/check runs this inside its namespace)")
class ComputersWithoutAnAddress(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        dns = SEED["domain"]["dns"]
        base = base_dn(dns)
        cls.cases = []
        for node, dn in seeded_containers((t, dn_of(t, base)) for t in SEED["tree"]):
            kids = [c for c in node.get("children", []) if c["class"] == "computer"]
            cls.cases.append(("LDAP://%s/%s" % (dns, dn), sorted(c["name"] for c in kids if not c.get("addresses")),
                              sorted(c["name"] for c in kids if c.get("addresses"))))
        other = SEED["otherForest"]
        cls.cases.append(("LDAP://%s/OU=Domain Controllers,%s" % (other["dns"], base_dn(other["dns"])),
                          [other["controller"].upper()], []))

    def test_the_seeds_computers_without_an_address_are_asked(self):
        named = {n for _, unresolved, _ in self.cases for n in unresolved}
        self.assertTrue({"SALES-PC2", "WGFILES"} <= named, named)

    def test_each_left_out_computer_is_named(self):
        for target, unresolved, listed in self.cases:
            with self.subTest(target=target):
                r = run("--json", "computers", target)
                self.assertEqual(r.code, 0, repr(r))
                doc = json.loads(r.out)
                # The library's list is as it was: only the computers with an address.
                self.assertEqual(sorted(c["name"] for c in doc["computers"]), listed, repr(r))
                self.assertEqual((sorted(doc["unresolved"]), doc["unresolvedCount"]),
                                 (unresolved, len(unresolved)), repr(r))

                r = run("computers", target)
                self.assertEqual(r.code, 0, repr(r))
                if not unresolved:
                    self.assertEqual(r.err, "", repr(r))
                    continue
                note = NOTE.match(r.err)
                self.assertIsNotNone(note, repr(r))
                self.assertEqual(int(note.group(1)), len(unresolved))
                self.assertEqual(note.group(2), "computer has" if len(unresolved) == 1 else "computers have")
                self.assertEqual(sorted(note.group(3).split(", ")), unresolved)

    def test_the_trace_shows_the_platforms_cause_for_each(self):
        for target, unresolved, _ in self.cases:
            if not unresolved:
                continue
            with self.subTest(target=target):
                r = run("--trace", "computers", target)
                stated = re.findall(r"\[WARNING\] Cause: name-unresolved \(resolver\): (\S+) does not resolve "
                                    r"\([^\n]*search domains: [^\n]*\) \(resolver\.cpp:\d+\)\n", r.err)
                self.assertEqual(sorted(stated), unresolved, r.err)


if __name__ == "__main__":
    sys.exit(main())
