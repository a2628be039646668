#!/usr/bin/env python3
"""computers --subtree on the lab's domain: the same rows as `computers` of
the domain and of every container the walk gives, asked one after another,
whatever --jobs; the computers left out for want of an address over all of
them, each counted once."""

import json
import sys
import unittest

from lab_case import SEED, main, run  # noqa: E402,F401


def walk_paths(nodes):
    return [p for n in nodes for p in [n["path"], *walk_paths(n["children"])]]


@unittest.skipUnless(SEED, "the lab (lab/check runs this inside its namespace)")
class Inventory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dns = SEED["domain"]["dns"]
        admin = next(u for u in SEED["users"] if "Domain Admins" in u.get("memberOf", [])
                     and u.get("interactive", True) and not u.get("disabled"))
        cls.creds = ["-u", "%s@%s" % (admin["name"], cls.dns), "-w", admin["password"]]
        r = run("--json", "containers", cls.dns, *cls.creds)
        assert r.code == 0, repr(r)
        cls.paths = [cls.dns, *walk_paths(json.loads(r.out)["containers"])]
        cls.computers, cls.unresolved, cls.failed = [], [], []
        for path in cls.paths:
            r = run("--json", "computers", path)
            doc = json.loads(r.out)
            if r.code != 0:
                cls.failed.append((path, doc["status"]["name"]))
            cls.computers += [dict(c, container=path) for c in doc["computers"]]
            cls.unresolved += [n for n in doc["unresolved"] if n not in cls.unresolved]

    def test_the_seed_places_computers_with_and_without_an_address(self):
        self.assertTrue(self.computers)
        self.assertTrue({"SALES-PC2", "WGFILES"} <= set(self.unresolved), self.unresolved)

    def test_equals_the_sequential_calls(self):
        for jobs in ("1", "8", "64"):
            with self.subTest(jobs=jobs):
                r = run("--json", "computers", self.dns, "--subtree", "--jobs", jobs, *self.creds)
                self.assertEqual(r.code, 1 if self.failed else 0, repr(r))
                doc = json.loads(r.out)
                self.assertEqual(doc["containersAsked"], len(self.paths))
                self.assertEqual(doc["computers"], self.computers)
                self.assertEqual([(f["container"], f["name"]) for f in doc["failedContainers"]],
                                 self.failed)
                self.assertEqual((sorted(doc["unresolved"]), doc["unresolvedCount"]),
                                 (sorted(self.unresolved), len(self.unresolved)))

    def test_text_rows(self):
        r = run("computers", self.dns, "--subtree", *self.creds)
        rows = [line.split(None, 2) for line in r.out.splitlines()[2:]]
        self.assertEqual(rows, [[c["name"], c["address"], c["container"]] for c in self.computers])
        self.assertIn("have no address: ", r.err)


if __name__ == "__main__":
    sys.exit(main())
