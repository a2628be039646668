#!/usr/bin/env python3
"""Empty server lists and the domains listing, each in a situation of the
lab: no ticket, an unknown name, the workgroup's link down, the workgroup's
master refusing anonymous sessions. The console must name the cause the
platform states (never the generic note), and `domains` must say when the
browse service failed or refused although the directory answered."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

from lab_case import SEED, main, run  # noqa: E402,F401
LINK = os.environ.get("VZ_LAB_WG_LINK")
WG_CONF = os.environ.get("VZ_LAB_WG_CONF")
WG_NS = os.environ.get("VZ_LAB_WG_NS")
LIVE = {"VZ_PLATFORM_BACKEND": "live"}


def no_ticket():
    """A cache that holds nothing: the process has no ticket."""
    return {"KRB5CCNAME": "FILE:" + os.path.join(tempfile.gettempdir(), "vz-browse-test-none.cc")}


def settle(ask, done, seconds=20):
    """Asks until done(answer) or the time runs out; the last answer."""
    end = time.monotonic() + seconds
    answer = ask()
    while not done(answer) and time.monotonic() < end:
        time.sleep(0.5)
        answer = ask()
    return answer


class LinkDown:
    """The workgroup's link down for the block, up again after it."""

    def __enter__(self):
        subprocess.run(["ip", "link", "set", LINK, "down"], check=True)
        return self

    def __exit__(self, *exc):
        subprocess.run(["ip", "link", "set", LINK, "up"], check=True)


class AnonymousRefused:
    """The workgroup's master with `restrict anonymous = 2` for the block: its
    configuration changed and reloaded, then given back and reloaded."""

    def _reload(self):
        subprocess.run(["ip", "netns", "exec", WG_NS, "smbcontrol", "-s", WG_CONF, "smbd", "reload-config"],
                       check=True, stdout=subprocess.DEVNULL)

    def __enter__(self):
        with open(WG_CONF) as f:
            self.original = f.read()
        changed = self.original.replace("[global]\n", "[global]\n\trestrict anonymous = 2\n", 1)
        assert changed != self.original, "no [global] section in " + WG_CONF
        with open(WG_CONF, "w") as f:
            f.write(changed)
        self._reload()
        time.sleep(1)
        return self

    def __exit__(self, *exc):
        with open(WG_CONF, "w") as f:
            f.write(self.original)
        self._reload()


@unittest.skipUnless(SEED, "the lab (lab/check runs this inside its namespace)")
class BrowseCauses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        d = SEED["domain"]
        cls.dns, cls.netbios = d["dns"], d["netbios"]
        cls.other = SEED["otherForest"]["netbios"]
        cls.wg = SEED["workgroup"]["name"]

    def ask(self, *args, env=None):
        r = run("--json", *args, env=dict(LIVE, **(env or {})))
        self.assertIn(r.code, (0, 1), repr(r))
        return json.loads(r.out), r

    def text(self, *args, env=None):
        r = run(*args, env=dict(LIVE, **(env or {})))
        return r.out, r.err

    def assert_empty_servers(self, domain, cause, names, env=None):
        """An empty list whose note is the stated cause, in JSON and in text."""
        doc, _ = self.ask("servers", domain, env=env)
        self.assertEqual((doc["result"], doc["servers"]), (True, []), doc)
        self.assertIsNotNone(doc["noteCause"], doc)
        self.assertEqual(doc["noteCause"]["id"], cause, doc)
        for name in names:
            self.assertIn(name, doc["note"])
        self.assertNotIn("answers all three alike", doc["note"])
        out, err = self.text("servers", domain, env=env)
        self.assertEqual(out, "(no servers in %s)\n" % domain)
        self.assertIn(doc["noteCause"]["text"], err)
        self.assertIn("Remedy: " + doc["noteCause"]["remedy"], err)
        return doc

    def browse_answers(self):
        doc, _ = self.ask("domains")
        return doc["domains"] == [self.wg]

    def test_empty_server_lists_name_their_cause(self):
        cache = no_ticket()["KRB5CCNAME"]
        cases = [
            # The directory needs a ticket; the cache is named whole.
            ("a directory without a ticket", self.dns, no_ticket(), "no-ticket", [self.dns, cache]),
            ("an unknown name", "NO-SUCH-NAME", None, "no-such-domain", ["NO-SUCH-NAME", self.wg]),
        ]
        for what, domain, env, cause, names in cases:
            with self.subTest(what):
                self.assert_empty_servers(domain, cause, names, env=env)

    @unittest.skipUnless(LINK, "no link to the workgroup named (VZ_LAB_WG_LINK)")
    def test_workgroup_link_down(self):
        try:
            with LinkDown():
                self.assert_empty_servers(self.wg, "no-browse-answer", [self.wg])
                # The directory answers the domains; the note says the browse
                # service did not.
                doc, _ = self.ask("domains")
                self.assertEqual(doc["domains"], [self.netbios, self.other], doc)
                self.assertEqual(doc["noteCause"]["id"], "no-browse-answer", doc)
                _, err = self.text("domains")
                self.assertIn("Browse service: " + doc["note"], err)
                # Without a ticket neither answers: the failure's cause is the
                # directory's, the browse service's a note.
                doc, _ = self.ask("domains", env=no_ticket())
                self.assertFalse(doc["result"], doc)
                self.assertEqual(doc["status"]["cause"]["id"], "no-ticket", doc)
                self.assertIn(no_ticket()["KRB5CCNAME"], doc["status"]["cause"]["text"])
                self.assertEqual(doc["noteCause"]["id"], "no-browse-answer", doc)
        finally:
            self.assertTrue(settle(self.browse_answers, bool), "the browser answers again once the link is up")

    @unittest.skipUnless(WG_CONF and WG_NS, "no workgroup configuration named (VZ_LAB_WG_CONF, VZ_LAB_WG_NS)")
    def test_master_refusing_anonymous_sessions(self):
        try:
            with AnonymousRefused():
                self.assert_empty_servers(self.wg, "browse-refused", [self.wg])
                doc, _ = self.ask("domains", env=no_ticket())
                self.assertFalse(doc["result"], doc)
                self.assertEqual(doc["noteCause"]["id"], "browse-refused", doc)
                self.assertEqual(doc["status"]["cause"]["id"], "no-ticket", doc)
                # The records say the master refused, and give the cache's
                # name whole: none cuts it, one holds all of it.
                _, err = self.text("--trace", "domains", env=no_ticket())
                self.assertNotIn("No browse service answered", err)
                whole = "default cache: " + no_ticket()["KRB5CCNAME"] + ")"
                named = [line for line in err.splitlines() if "default cache: " in line]
                self.assertTrue(named, err)
                for line in named:
                    self.assertIn(whole, line)
        finally:
            self.assertTrue(settle(self.browse_answers, bool), "the browser lists anonymously again")


if __name__ == "__main__":
    sys.exit(main())
