#!/usr/bin/env python3
"""The console's explanation of a failed call: each cause from a situation
that produces it, on a simulated network (by default) or, with --live,
against the lab's directory (run inside its namespace, as lab/check does)."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine", default="")
    parser.add_argument("--system", action="store_true")
    parser.add_argument("--live", action="store_true")
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    os.environ["VZC_PROGRAM"] = os.path.abspath(args.program)
    os.environ["VZC_WINE"] = args.wine
    os.environ["VZC_SYSTEM"] = "1" if args.system else ""
    os.environ["VZC_LIVE"] = "1" if args.live else ""
    return args


# The helpers of the console tests read their settings when first imported.
ARGS = parse_arguments() if __name__ == "__main__" else None
LIVE = os.environ.get("VZC_LIVE") == "1"
sys.path.insert(0, HERE)
from console_test import CFG, Case, host_path, run  # noqa: E402

ADMIN = ["-u", "root@acme.test", "-w", "Root-Pass-1"]

# Accounts in every state a log-on can refuse, an ordinary user, and the
# administrator of another forest whose name matches this domain's.
NETWORK = {
    "directory": {
        "answers": {"down.test": 8250},
        "domains": [
            {"dns": "acme.test", "netbios": "ACME", "servers": ["dc1.acme.test"], "children": [
                {"class": "organizationalUnit", "name": "Staff"},
                {"class": "container", "name": "Users", "children": [
                    {"class": "user", "name": n} for n in
                    ("root", "erin", "frank", "gail", "hank", "ivan", "kiosk")]}]},
            {"dns": "other.test", "netbios": "OTHER", "children": [
                {"class": "user", "name": "root"}]}]},
    "accounts": {
        "domains": [{"name": "ACME", "dns": "acme.test", "controller": "DC1", "trusts": ["OTHER"]},
                    {"name": "OTHER", "dns": "other.test"}],
        "servers": [{"name": "DC1", "aliases": ["acme.test"], "domain": "ACME"}],
        "users": [
            {"name": "root", "domain": "ACME", "password": "Root-Pass-1", "privilege": "admin"},
            {"name": "erin", "domain": "ACME", "password": "Erin-Pass-2"},
            {"name": "frank", "domain": "ACME", "password": "Frank-Pass-3", "state": "disabled"},
            {"name": "gail", "domain": "ACME", "password": "Gail-Pass-4", "state": "locked"},
            {"name": "hank", "domain": "ACME", "password": "Hank-Pass-5", "state": "expired"},
            {"name": "ivan", "domain": "ACME", "password": "Ivan-Pass-6", "state": "must_change"},
            {"name": "kiosk", "domain": "ACME", "password": "Kiosk-Pass-7", "privilege": "admin",
             "interactiveLogon": False},
            {"name": "root", "domain": "OTHER", "password": "Other-Pass-8", "privilege": "admin"}]},
    # A share that refuses an account the server takes, and one whose server
    # finds no log-on server for this program's own identity.
    "shares": {"processUser": "ACME\\svc", "servers": {"FS1": {"shares": {
        "private": {"accounts": [{"user": "ACME\\erin", "password": "Erin-Pass-2", "status": 5}]},
        "public": {"accounts": [{"user": "ACME\\erin", "password": "Erin-Pass-2"}]},
        "home": {"accounts": [{"user": "ACME\\svc", "status": 1311}]}}}}},
}


def provider_refusing(text, top=False):
    """A network whose provider's listing fails with text as its error."""
    failure = {"open": {"code": 1208, "extended": {"code": 1, "text": text}}}
    provider = {"name": "Microsoft Windows Network", "netType": "0x00020000",
                "entries": [{"name": "ACME", "displayType": "domain"}]}
    if not top:
        provider["failures"] = failure
    return {"network": {"providers": [provider], **({"failures": failure} if top else {})}}


def short_name_only():
    """ACME's accounts without its DNS name: the platform reads only the
    short-name form of an account that logs on, and keeps no trust records."""
    accounts = json.loads(json.dumps(NETWORK["accounts"]))
    acme = accounts["domains"][0]
    del acme["dns"]
    acme["upnSuffixes"] = ["acme.test"]
    accounts["users"][0]["upn"] = "root@acme.test"
    return {"directory": NETWORK["directory"], "accounts": accounts}


# Networks of their own for situations the first one cannot hold.
NETS = {
    "no-ticket-provider": provider_refusing("No Kerberos credentials available (default cache: KCM:)"),
    "ldap-down-provider": provider_refusing("Can't contact LDAP server"),
    "trusts-refused": {"trusts": {"status": 5}},
    "trusts-none": {"trusts": {"status": 1311}},
    "short-name-only": short_name_only(),
}

SIM_CASES = [
    # (what, arguments, cause id, a word the person reads)
    ("wrong password", ["validate", "acme.test", "-u", "root@acme.test", "-w", "nope"], "bad-password",
     "password"),
    ("disabled", ["validate", "acme.test", "-u", "frank@acme.test", "-w", "Frank-Pass-3"],
     "account-disabled", "disabled"),
    ("locked", ["containers", "acme.test", "-u", "gail@acme.test", "-w", "Gail-Pass-4"], "account-locked",
     "locked out"),
    ("expired", ["validate", "acme.test", "-u", "hank@acme.test", "-w", "Hank-Pass-5"],
     "password-expired", "expired"),
    ("must change", ["path", "acme.test", "-u", "ivan@acme.test", "-w", "Ivan-Pass-6"],
     "password-must-change", "must be changed"),
    ("no interactive log-on", ["validate", "acme.test", "-u", "kiosk@acme.test", "-w", "Kiosk-Pass-7"],
     "logon-type", "log on interactively"),
    ("not an administrator", ["validate", "acme.test", "-u", "erin@acme.test", "-w", "Erin-Pass-2"],
     "not-administrator", "not an administrator"),
    ("another forest's account", ["validate", "acme.test", "-u", "root@other.test", "-w", "Other-Pass-8"],
     "other-account", "OTHER\\root"),
    ("down-level user name", ["validate", "acme.test", "-u", "ACME\\root", "-w", "Root-Pass-1"],
     "user-name-form", "user@domain"),
    ("server down", ["computers", "down.test"], "unreachable", "could not be reached"),
    ("no such domain", ["validate", "nowhere.test", *ADMIN], "no-such-domain", "No domain of that name"),
    ("no such object", ["computers", "LDAP://acme.test/OU=Nowhere,DC=acme,DC=test"], "no-such-object",
     "no object"),
    ("share refuses the account", ["share-check", "\\\\FS1\\private", "-u", "ACME\\erin", "-w", "Erin-Pass-2"],
     "share-refused", "share does not admit"),
    ("no such share", ["share-check", "\\\\FS1\\nope", "-u", "ACME\\erin", "-w", "Erin-Pass-2"],
     "no-such-object", "no share of that name"),
    ("share's password refused", ["share-check", "\\\\FS1\\public", "-u", "ACME\\erin", "-w", "nope"],
     "bad-password", "password"),
    ("no such server", ["share-check", "\\\\NOWHERE\\x", "-u", "ACME\\erin", "-w", "Erin-Pass-2"],
     "unreachable", "could not be reached"),
    ("own identity without a ticket", ["share-check", "\\\\FS1\\home"], "no-ticket", "kinit"),
]

# (what, network, arguments, cause id, a word the person reads)
NET_CASES = [
    ("provider without a ticket", "no-ticket-provider", ["domains"], "no-ticket", "kinit"),
    ("provider without a ticket, walked", "no-ticket-provider", ["domains", "--walk"], "no-ticket", "kinit"),
    ("provider without its directory", "ldap-down-provider", ["domains"], "unreachable", "could not be contacted"),
    ("provider without its directory, walked", "ldap-down-provider", ["domains", "--walk"], "unreachable",
     "port 389"),
    ("trusts refused to this program's identity", "trusts-refused", ["forest"], "access-denied", "Kerberos ticket"),
    ("computer in no domain", "trusts-none", ["forest"], "unreachable", "in no domain"),
    ("short name not learned", "short-name-only", ["validate", "acme.test", *ADMIN], "account-unconfirmed",
     "short name of acme.test"),
]


def write_network(folder, sections):
    for name, body in sections.items():
        with open(os.path.join(folder, name + ".json"), "w") as f:
            json.dump(body, f)


class Explanation(Case):
    def cause_lines(self, result, code):
        """The lines under the failure that a person reads: the cause, then
        its remedy, on standard error whatever the subcommand."""
        self.assertEqual(result.code, code, repr(result))
        self.assertEqual(result.out, "", repr(result))
        lines = re.search(r"\n  (.+)\n  Remedy: (.+)\n", result.err)
        self.assertIsNotNone(lines, repr(result))
        return lines.group(1), lines.group(2)

    def check(self, command, code, cause, word):
        """The person's text gives the cause (word in its lines) and its
        remedy, the same that the JSON names by the cause's id; command runs
        the situation with the options it is given first."""
        text, remedy = self.cause_lines(command(), code)
        self.assertIn(word, text + "\n" + remedy)
        result = command("--json")
        self.assertEqual(result.code, code, repr(result))
        given = json.loads(result.out)["status"].get("cause")
        self.assertIsNotNone(given, result.out)
        self.assertEqual(given["id"], cause, result.out)
        self.assertEqual((given["text"], given["remedy"]), (text, remedy), result.out)


@unittest.skipIf(LIVE or CFG.system, "the simulated network")
class Simulated(Explanation):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.net = os.path.join(cls.tmp.name, "net")
        os.mkdir(cls.net)
        write_network(cls.net, NETWORK)
        cls.bare = os.path.join(cls.tmp.name, "bare")
        os.mkdir(cls.bare)
        write_network(cls.bare, {"hosts": {}})
        cls.nets = {}
        for name, sections in NETS.items():
            cls.nets[name] = os.path.join(cls.tmp.name, name)
            os.mkdir(cls.nets[name])
            write_network(cls.nets[name], sections)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def on(self, net, *args):
        return run("--network", host_path(net), *args)

    def situation(self, *args):
        return lambda *options: self.on(self.net, *options, *args)

    def test_each_cause_from_its_situation(self):
        for what, args, cause, word in SIM_CASES:
            with self.subTest(what):
                self.check(self.situation(*args), 1, cause, word)

    def test_each_cause_on_a_network_of_its_own(self):
        for what, net, args, cause, word in NET_CASES:
            with self.subTest(what):
                self.check(lambda *o: self.on(self.nets[net], *o, *args), 1, cause, word)

    def test_share_check_says_what_it_saw(self):
        # Only a share that answered refused anyone; the document carries the
        # code the platform answered.
        for remote, code, headline in [("\\\\NOWHERE\\x", 53, "the server could not be reached"),
                                       ("\\\\FS1\\nope", 67, "the server has no share of that name"),
                                       ("\\\\FS1\\private", 5, "the connection was refused as ACME\\erin")]:
            with self.subTest(remote):
                args = ["share-check", remote, "-u", "ACME\\erin", "-w", "Erin-Pass-2"]
                r = self.on(self.net, *args)
                self.assertEqual(r.code, 1, repr(r))
                self.assertTrue(r.err.startswith(remote + ": " + headline + "\n"), r.err)
                self.assertIn("the platform answered code %d" % code, r.err)
                doc = json.loads(self.on(self.net, "--json", *args).out)
                self.assertEqual((doc["value"], doc["code"]), (0, code))

    def test_validation_not_judged_when_the_directory_is_not_reached(self):
        # The library answers VEREROZ_VALIDATION_FAILED; the person learns
        # that no password was judged.
        r = self.on(self.net, "validate", "nowhere.test", *ADMIN)
        self.assertEqual(r.code, 1, repr(r))
        self.assertIn("VEREROZ_VALIDATION_FAILED", r.err)
        self.assertIn("The credentials were not judged", r.err)
        r = self.on(self.net, "validate", "acme.test", "-u", "root@acme.test", "-w", "nope")
        self.assertNotIn("not judged", r.err)

    def test_success_names_no_cause(self):
        doc = json.loads(self.on(self.net, "--json", "validate", "acme.test", *ADMIN).out)
        self.assertEqual(doc["status"], {"code": 0, "name": "VEREROZ_SUCCESS"})

    def test_service_not_on_this_machine(self):
        # A machine with no network provider: the domains by name, and by a
        # walk. Their JSON has no status, so no cause's id: both causes are
        # service-unavailable, told apart by their text.
        for args, word in [(["domains"], "No Windows network provider answers"),
                           (["domains", "--walk"], "network service is not available")]:
            with self.subTest(args):
                text, _ = self.cause_lines(self.on(self.bare, *args), 1)
                self.assertIn(word, text)

    def test_no_cause_known_keeps_the_status_meaning(self):
        # An empty domain makes a path ADSI refuses outside the Win32 codes.
        r = self.on(self.net, "computers", "")
        self.assertEqual(r.code, 1, repr(r))
        self.assertNotIn("Remedy:", r.err, repr(r))
        self.assertIn("VEREROZ_FAILURE\n  The call failed and the library's records name no cause", r.err)
        # The document still carries a cause: that none is known.
        cause = json.loads(self.on(self.net, "--json", "computers", "").out)["status"]["cause"]
        self.assertEqual(cause["id"], "unknown")
        self.assertIn("name no cause", cause["text"])


@unittest.skipUnless(LIVE, "the lab's directory (lab/check runs this with --live)")
class Live(Explanation):
    """Situations of a real directory: no ticket, a certificate that is not
    trusted, a configuration that does not check certificates."""

    @classmethod
    def setUpClass(cls):
        seed = json.load(open(os.environ["VZ_LAB_SEED"]))
        cls.dns = seed["domain"]["dns"]
        admin = next(u for u in seed["users"] if "Domain Admins" in u.get("memberOf", []))
        cls.creds = ["-u", admin["name"] + "@" + cls.dns, "-w", admin["password"]]
        cls.tmp = tempfile.TemporaryDirectory()
        # An authority that issued nothing the lab's controller shows.
        cls.wrong_ca = os.path.join(cls.tmp.name, "ca.pem")
        subprocess.run([shutil.which("openssl") or "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-keyout", os.path.join(cls.tmp.name, "ca.key"), "-out", cls.wrong_ca, "-days", "1",
                        "-subj", "/CN=Not the lab's authority"], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_no_ticket(self):
        env = {"KRB5CCNAME": "FILE:" + os.path.join(self.tmp.name, "no-such-cache")}
        self.check(lambda *o: run(*o, "computers", self.dns, env=env), 1, "no-ticket", "kinit")

    def test_no_ticket_where_only_a_code_is_recorded(self):
        # The trusts and a share asked as this program's own identity leave
        # only a code; klist tells that no ticket is held.
        seed = json.load(open(os.environ["VZ_LAB_SEED"]))
        share = next(n for n, s in seed["fileServer"]["shares"].items() if "users" not in s)
        remote = "\\\\%s.%s\\%s" % (seed["domain"]["controller"], self.dns, share)
        env = {"KRB5CCNAME": "FILE:" + os.path.join(self.tmp.name, "no-such-cache")}
        for args in [["forest"], ["share-check", remote]]:
            with self.subTest(args[0]):
                self.check(lambda *o: run(*o, *args, env=env), 1, "no-ticket", "kinit")

    def test_log_on_without_a_kdc(self):
        # The directory takes the password; the log-on finds no KDC.
        conf = os.path.join(self.tmp.name, "krb5.conf")
        with open(conf, "w") as f:
            f.write("[libdefaults]\n default_realm = %s\n dns_lookup_kdc = false\n"
                    "[realms]\n %s = {\n  kdc = 127.0.0.1:1\n }\n" % (self.dns.upper(), self.dns.upper()))
        env = {"KRB5_CONFIG": conf, "VZ_PLATFORM_LDAP_MECHANISMS": "tls"}
        self.check(lambda *o: run(*o, "validate", self.dns, *self.creds, env=env), 1, "kdc-unreachable",
                   "KDC")

    def test_unknown_domain_is_not_a_refused_password(self):
        r = run("validate", "nosuch.example", *self.creds)
        self.assertEqual(r.code, 1, repr(r))
        self.assertIn("The credentials were not judged", r.err, repr(r))
        doc = json.loads(run("--json", "validate", "nosuch.example", *self.creds).out)
        self.assertIn(doc["status"]["cause"]["id"], ("no-such-domain", "name-unresolved", "unreachable"))

    def test_certificate_not_trusted(self):
        env = {"LDAPTLS_CACERT": self.wrong_ca, "VZ_PLATFORM_LDAP_MECHANISMS": "tls"}
        self.check(lambda *o: run(*o, "containers", self.dns, *self.creds, env=env), 1,
                   "untrusted-certificate", "certificate is not trusted")

    def test_configuration_that_does_not_check_certificates(self):
        env = {"LDAPTLS_REQCERT": "never", "VZ_PLATFORM_LDAP_MECHANISMS": "tls"}
        self.check(lambda *o: run(*o, "path", self.dns, *self.creds, env=env), 1, "unverified-tls",
                   "does not check")


def main():
    loader = unittest.defaultTestLoader
    module = sys.modules[__name__]
    suite = (loader.loadTestsFromNames(ARGS.tests, module) if ARGS.tests
             else loader.loadTestsFromModule(module))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
