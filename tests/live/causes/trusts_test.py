#!/usr/bin/env python3
"""The trusted forest of the lab through the console: its short name asked
for without a ticket (only the trust records, read with one, give it), and
the kinds of its trust that the directory gives. lab/check runs this inside
the lab's namespace with KRB5CCNAME naming a cache that holds a ticket."""

import json
import os
import sys
import tempfile
import unittest

from lab_case import SEED, main, run  # noqa: E402,F401


class TrustedDomains(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        other = SEED["otherForest"]
        cls.dns, cls.netbios = other["dns"], other["netbios"]
        cls.account = ["-u", "administrator@" + cls.dns, "-w", other["administratorPassword"]]
        cls.trust = other["trust"]
        cls.dir = tempfile.TemporaryDirectory(prefix="vz-trust-causes-")
        # A cache that holds nothing: the program has no ticket of its own.
        cls.none = {"KRB5CCNAME": "FILE:" + os.path.join(cls.dir.name, "none.cc")}

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def validate(self, domain, env=None, code=0):
        r = run("--json", "validate", domain, *self.account, env=env)
        self.assertEqual(r.code, code, repr(r))
        doc = json.loads(r.out)
        self.assertEqual(doc["result"], code == 0, repr(r))
        return (doc["status"] or {}).get("cause") or {}, r

    def test_a_short_name_without_a_ticket_names_the_ticket_it_needs(self):
        # The DNS name to give is named where this machine's Kerberos
        # configuration has a realm of that first label.
        cases = [(self.netbios, self.dns), (self.netbios.lower(), self.dns),
                 ("NOSUCHDOM", "its DNS name")]
        for name, give in cases:
            with self.subTest(name=name):
                cause, r = self.validate(name, env=self.none, code=1)
                self.assertEqual(cause.get("id"), "trust-needs-ticket", repr(r))
                self.assertTrue(cause["text"].endswith(
                    "the short name of a trusted domain needs a ticket: kinit, or give " + give),
                    repr(r))
                self.assertIn(name, cause["text"])
                self.assertIn("kinit", cause["remedy"])
        # The person reads the same words.
        r = run("validate", self.netbios, *self.account, env=self.none)
        self.assertEqual(r.code, 1, repr(r))
        self.assertIn("needs a ticket: kinit, or give %s\n" % self.dns, r.out + r.err)

    def test_the_dns_name_needs_no_ticket_and_the_short_name_works_with_one(self):
        self.validate(self.dns, env=self.none)
        self.validate(self.netbios)
        # With a ticket, a short name that names nothing is no trust's.
        cause, r = self.validate("NOSUCHDOM", code=1)
        self.assertEqual(cause.get("id"), "no-such-domain", repr(r))

    def test_the_forest_shows_the_kinds_the_directory_gives(self):
        r = run("--json", "forest")
        self.assertEqual(r.code, 0, repr(r))
        roots = json.loads(r.out)["forest"]
        other = [d for d in roots if d["netbios"] == self.netbios]
        self.assertEqual(len(other), 1, repr(r))
        other = other[0]
        # A forest trust: uplevel, forest-transitive (0x8).
        self.assertEqual(self.trust["type"], "forest")
        self.assertEqual(other["trustType"], 2, repr(other))
        self.assertEqual(other["trustAttributes"] & 0x8, 0x8, repr(other))
        self.assertEqual(other["kinds"], ["forest", "transitive", "uplevel"])
        own = [d for d in roots if d["flags"] & 0x8]
        self.assertEqual(own and own[0]["kinds"], [], repr(r))
        text = run("forest")
        self.assertEqual(text.code, 0, repr(text))
        self.assertRegex(text.out, r"%s \(%s\)  \[.*forest, transitive, uplevel\]" %
                         (self.dns.replace(".", r"\."), self.netbios))


if __name__ == "__main__":
    sys.exit(main())
