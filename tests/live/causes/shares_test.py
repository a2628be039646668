#!/usr/bin/env python3
"""The share check's answers a user meets in the lab: an account the
workgroup's host does not know is offered a guest session (never taken for
the account's log-on), while the controller, which gives no guests, answers
each account for itself; and a path beneath a share is that share's
connection and then its folder. The console is run with --json inside the
lab's namespace (lab/check runs this)."""

import json
import sys
import unittest

from lab_case import SEED, main, run  # noqa: E402,F401


class ShareCauses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        d = SEED["domain"]
        cls.netbios = d["netbios"]
        cls.dc = "%s.%s" % (d["controller"], d["dns"])
        cls.wg = SEED["workgroup"]
        cls.users = {u["name"]: u for u in SEED["users"] + SEED["shareUsers"]}
        shares = SEED["fileServer"]["shares"]
        cls.open_share = next(n for n, s in shares.items() if "users" not in s and s.get("folders"))
        cls.named = next(n for n, s in shares.items() if s.get("users"))
        cls.plain = next(u["name"] for u in SEED["users"] if not u.get("memberOf") and "upn" not in u
                         and not u.get("disabled"))

    def check(self, remote, user=None, password=None):
        creds = (["-u", user] if user else []) + (["-w", password] if password else [])
        r = run("--json", "share-check", remote, *creds)
        doc = json.loads(r.out)
        self.assertEqual(r.code, 0 if doc["result"] else 1, repr(r))
        cause = (doc["status"] or {}).get("cause") or {}
        return doc, cause, r

    def test_a_guest_session_is_a_refused_log_on(self):
        wg_share = "\\\\%s\\%s" % (self.wg["master"], next(iter(self.wg["shares"])))
        dc_share = "\\\\%s\\%s" % (self.dc, self.open_share)
        domain_user = "%s\\%s" % (self.netbios, self.plain)
        password = self.users[self.plain]["password"]
        cases = [
            # (remote, user, password, code, cause id): the workgroup's host
            # maps any account it does not know to its guest.
            (wg_share, "nobody99", "x", 1326, "guest-offered"),
            (wg_share, domain_user, password, 1326, "guest-offered"),
            # The controller gives no guests: its own answers, never a guest's.
            (dc_share, "%s\\nobody99" % self.netbios, "x", 1326, "bad-password"),
            ("\\\\%s\\%s" % (self.dc, self.named), domain_user, password, 5, "share-refused"),
            (dc_share, domain_user, password, None, None),
        ]
        for remote, user, pw, code, cause_id in cases:
            with self.subTest(remote=remote, user=user):
                doc, cause, r = self.check(remote, user, pw)
                self.assertEqual((doc["result"], doc["code"]), (code is None, code), repr(r))
                self.assertEqual(cause.get("id"), cause_id, repr(r))
                if cause_id == "guest-offered":
                    self.assertIn("guest session", cause["text"], repr(r))
                    self.assertIn("user name", cause["remedy"], repr(r))

    def test_a_path_beneath_a_share_is_its_folder(self):
        share = "\\\\%s\\%s" % (self.dc, self.open_share)
        body = SEED["fileServer"]["shares"][self.open_share]
        folder, file = body["folders"][0], body["files"][0]
        cases = [
            # (remote, code, cause id): the process's ticket, a domain administrator's.
            ("%s\\%s" % (share, folder), None, None),
            ("%s\\no-such-folder" % share, 3, "no-such-path"),
            ("%s\\%s" % (share, file), 267, "no-such-path"),
            ("\\\\%s\\no-such-share\\%s" % (self.dc, folder), 67, "no-such-object"),
        ]
        for remote, code, cause_id in cases:
            with self.subTest(remote=remote):
                doc, cause, r = self.check(remote)
                self.assertEqual((doc["result"], doc["code"]), (code is None, code), repr(r))
                self.assertEqual(doc["cancelled"], code is None, repr(r))
                self.assertEqual(cause.get("id"), cause_id, repr(r))
                if cause_id is not None:
                    # The verdict on stderr, after the remote, says which part was not found.
                    plain = run("share-check", remote)
                    verdict = plain.err.split("\n")[0][len(remote):]
                    self.assertIn("folder" if cause_id == "no-such-path" else "no share", verdict,
                                  repr(plain))


if __name__ == "__main__":
    sys.exit(main())
