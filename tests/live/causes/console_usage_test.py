#!/usr/bin/env python3
"""The console's own refusals and streams against the lab, the live backend
behind them: a server alone is refused before anything is asked, a cancel
of a connection that did not exist is said, every usage error under --json
is a document, and a failure's verdict goes to standard error. lab/check
runs this inside the lab's namespace."""

import json
import os
import sys
import tempfile
import unittest

from lab_case import SEED, main, run  # noqa: E402,F401
LIVE = {"VZ_PLATFORM_BACKEND": "live"}


class ConsoleUsage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        d = SEED["domain"]
        cls.dns = d["dns"]
        cls.dc = "%s.%s" % (d["controller"], d["dns"])
        shares = SEED["fileServer"]["shares"]
        cls.open_share = "\\\\%s\\%s" % (cls.dc, next(n for n, s in shares.items() if "users" not in s))
        cls.closed_share = "\\\\%s\\%s" % (cls.dc, next(n for n, s in shares.items()
                                                       if s.get("users") == []))
        plain = next(u for u in SEED["users"] if not u.get("memberOf") and "upn" not in u
                     and not u.get("disabled"))
        cls.user = ["-u", "%s\\%s" % (d["netbios"], plain["name"]), "-w", plain["password"]]

    def usage_document(self, r):
        self.assertEqual(r.code, 2, repr(r))
        lines = r.err.splitlines()
        self.assertEqual(lines[1:], ["Run with --help for more information."], repr(r))
        cause = json.loads(r.out)["status"]["cause"]
        self.assertEqual((cause["id"], "vereroz: " + cause["text"]), ("usage", lines[0]))
        return cause

    def test_a_server_alone_is_refused_before_anything_is_asked(self):
        # Were the server asked, it would answer "no share of that name" (67).
        for extra in ([], ["--json"]):
            with self.subTest(extra=extra):
                r = run(*extra, "share-check", "\\\\" + self.dc, "-u", self.user[1], env=LIVE)
                self.assertEqual(r.code, 2, repr(r))
                self.assertIn("is not a share's name", r.err)
                self.assertNotIn(self.dc, r.err)
                if extra:
                    self.usage_document(r)
                else:
                    self.assertEqual(r.out, "")

    def test_a_cancel_of_no_connection_is_said(self):
        cases = [("\\\\nothere\\x", False), (self.open_share.upper(), True)]
        for name, cancelled in cases:
            with self.subTest(name=name):
                r = run("share-check", self.open_share, *self.user, "-c", name, env=LIVE)
                self.assertEqual(r.code, 0, repr(r))
                self.assertEqual(("no connection named %s existed" % name) in r.out, not cancelled,
                                 repr(r))
                doc = json.loads(run("--json", "share-check", self.open_share, *self.user, "-c",
                                     name, env=LIVE).out)
                self.assertEqual(doc["cancelled"], cancelled, doc)
                stated = doc["cancelCause"]
                self.assertEqual(stated and stated["id"], None if cancelled else "no-such-connection")

    def test_usage_errors_are_documents(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = [
                ["share-check", "\\\\" + self.dc],
                ["validate", self.dns, "-u", "someone@" + self.dns],            # stdin closed
                ["validate", self.dns, "-u", "someone@" + self.dns, "-y", os.path.join(tmp, "none")],
                ["--network", os.path.join(tmp, "none.json"), "domains"],
                ["computers", self.dns, "--no-such-option"],
            ]
            for args in cases:
                with self.subTest(args=args):
                    self.usage_document(run("--json", *args, stdin=b"", env=LIVE))

    def test_failure_verdicts_on_standard_error(self):
        # An account the directory does not know and a share that admits no
        # one: neither counts against a real account's lockout.
        cases = [
            ["validate", self.dns, "-u", "nosuch-account@" + self.dns, "-w", "Not-A-Password-1"],
            ["share-check", self.closed_share, *self.user],
            ["path", self.dns, "-u", "nosuch-account@" + self.dns, "-w", "Not-A-Password-1"],
        ]
        for args in cases:
            with self.subTest(args=args[:2]):
                r = run(*args, env=LIVE)
                self.assertEqual((r.code, r.out), (1, ""), repr(r))
                self.assertIn("\n  ", r.err)
                doc = json.loads(run("--json", *args, env=LIVE).out)
                self.assertEqual((doc["command"], doc["result"]), (args[0], False))


if __name__ == "__main__":
    sys.exit(main())
