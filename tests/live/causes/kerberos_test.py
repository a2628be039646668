#!/usr/bin/env python3
"""The Kerberos causes a user meets, each put into its situation in the lab:
a ticket that has run out, a KDC that takes connections and never answers,
a locked-out account asked for without a ticket. The console is run with
--json inside the lab's namespace (lab/check runs this); each case checks the
cause's id and what its text names."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from lab_case import SEED, main, run  # noqa: E402,F401


class KerberosCauses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        d = SEED["domain"]
        cls.dns, cls.realm = d["dns"], d["dns"].upper()
        cls.dc = "%s.%s" % (d["controller"], cls.dns)
        cls.admin = next(u for u in SEED["users"] if "Domain Admins" in u.get("memberOf", [])
                         and u.get("interactive", True) and not u.get("disabled"))
        cls.locked = next(u for u in SEED["shareUsers"] if u.get("locked"))
        shares = SEED["fileServer"]["shares"]
        cls.share = "\\\\%s\\%s" % (cls.dc, next(n for n, s in shares.items() if "users" not in s))
        cls.dir = tempfile.TemporaryDirectory(prefix="vz-krb-causes-")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def cause(self, *args, env=None):
        r = run("--json", *args, env=env)
        self.assertEqual(r.code, 1, repr(r))
        doc = json.loads(r.out)
        self.assertFalse(doc["result"], repr(r))
        return doc["status"].get("cause") or {}, r

    def upn(self, user):
        return "%s@%s" % (user["name"], self.dns)

    def test_an_expired_ticket_is_named_everywhere(self):
        cache = self.short_ticket("short.cc")
        env = {"KRB5CCNAME": cache}
        # The process's own identity, each way it is used: the share by its
        # ticket, the directory bound as it.
        for args in (["share-check", self.share], ["forest"], ["computers", self.dns]):
            with self.subTest(args=args):
                cause, r = self.cause(*args, env=env)
                self.assertEqual(cause.get("id"), "ticket-expired", repr(r))
                for named in (self.admin["name"], cache, "expired at"):
                    self.assertIn(named, cause["text"], repr(r))
                self.assertIn("kinit", cause["remedy"])

    def test_a_hung_kdc_is_named(self):
        # The realm's only KDC takes connections (the backlog does) and never
        # answers; the directory's certificate is trusted by no authority given,
        # so the bind's way round fails too.
        kdc = socket.socket()
        kdc.bind(("127.0.0.1", 0))
        kdc.listen(16)
        port = kdc.getsockname()[1]
        conf = os.path.join(self.dir.name, "hung-krb5.conf")
        with open(conf, "w") as f:
            f.write("[libdefaults]\n  default_realm = %s\n  dns_lookup_kdc = false\n"
                    "  dns_canonicalize_hostname = false\n  rdns = false\n"
                    "[realms]\n  %s = {\n    kdc = localhost:%d\n  }\n"
                    "[domain_realm]\n  .%s = %s\n  %s = %s\n"
                    % (self.realm, self.realm, port, self.dns, self.realm, self.dns, self.realm))
        untrusted = os.path.join(self.dir.name, "no-authority.pem")
        open(untrusted, "w").close()
        env = {"KRB5_CONFIG": conf, "KRB5CCNAME": "MEMORY:", "LDAPTLS_CACERT": untrusted,
               "VZ_PLATFORM_KDC_TIMEOUT": "2"}
        creds = ["-u", self.upn(self.admin), "-w", self.admin["password"]]
        try:
            for args in (["validate", self.dns] + creds, ["path", self.dns] + creds):
                with self.subTest(args=args[0]):
                    begun = time.monotonic()
                    cause, r = self.cause(*args, env=env)
                    self.assertEqual(cause.get("id"), "kdc-unreachable", repr(r))
                    for named in (self.realm, "localhost (127.0.0.1:%d)" % port, "within"):
                        self.assertIn(named, cause["text"], repr(r))
                    self.assertNotIn("certificate", cause["remedy"], repr(r))
                    self.assertLess(time.monotonic() - begun, 30)
        finally:
            kdc.close()

    def short_ticket(self, name):
        """A cache holding the administrator's ticket, ended by the time it is returned."""
        cache = "FILE:" + os.path.join(self.dir.name, name)
        subprocess.run(["kinit", "-l", "8s", "%s@%s" % (self.admin["name"], self.realm)],
                       input=(self.admin["password"] + "\n").encode(),
                       env={**os.environ, "KRB5CCNAME": cache}, check=True, stdout=subprocess.DEVNULL,
                       timeout=30)
        time.sleep(10)
        return cache

    def test_a_locked_account_without_a_ticket_may_be_locked(self):
        creds = ["-u", self.upn(self.locked), "-w", self.locked["password"]]
        ended = self.short_ticket("ended-for-lockout.cc")
        cases = [
            # No ticket to read the directory with: only "may be", and kinit tells.
            ("validate", {"KRB5CCNAME": "MEMORY:"}, True),
            ("path", {"KRB5CCNAME": "MEMORY:"}, True),
            # A ticket that has ended keeps the directory from telling, but the
            # account's refusal is still the cause.
            ("validate", {"KRB5CCNAME": ended}, True),
            # The lab's ticket reads the lockout from the directory: certain.
            ("validate", None, False),
        ]
        for command, env, uncertain in cases:
            with self.subTest(command=command, ticket=env is None):
                cause, r = self.cause(command, self.dns, *creds, env=env)
                self.assertEqual(cause.get("id"), "account-locked", repr(r))
                self.assertEqual("may be locked out" in cause["text"], uncertain, repr(r))
                if uncertain:
                    self.assertIn(self.locked["name"], cause["text"], repr(r))
                    self.assertIn("kinit", cause["remedy"], repr(r))


if __name__ == "__main__":
    sys.exit(main())
