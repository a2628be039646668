#!/usr/bin/env python3
"""scripts/check-owners over small trees: what it must name and what it must
leave alone."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-owners")


def Run(files):
    with tempfile.TemporaryDirectory() as root:
        for d in ("platform/live", "vereroz"):
            os.makedirs(os.path.join(root, d))
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        p = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return p.returncode, p.stdout


class CheckOwners(unittest.TestCase):
    # (file, text, the finding named, or None when the tree passes)
    CASES = [
        ("platform/live/a.cpp", "void F(addrinfo* r) {\n  freeaddrinfo(r);\n}\n",
         "platform/live/a.cpp:2: freeaddrinfo"),
        ("platform/live/ldap/b.cpp", "x;\nldap_msgfree(m);\n", "platform/live/ldap/b.cpp:2: ldap_msgfree"),
        ("platform/live/c.cpp", "ber_free (b, 0);\n", "platform/live/c.cpp:1: ber_free"),
        ("platform/live/krb/d.cpp", "krb5_free_principal(ctx, p);\n",
         "platform/live/krb/d.cpp:1: krb5_free_principal"),
        ("platform/live/e.cpp", "res_nclose(&state);\n", "platform/live/e.cpp:1: res_nclose"),
        ("platform/live/f.cpp", "if (x) close(fd);\n", "platform/live/f.cpp:1: close"),
        ("platform/live/g.cpp", "::close(fd);\n", "platform/live/g.cpp:1: close"),
        ("platform/live/h.cpp", "gss_release_name(&m, &n);\n", "platform/live/h.cpp:1: gss_release_name"),
        ("vereroz/i.cpp", "NetApiBufferFree(p);\n", "vereroz/i.cpp:1: NetApiBufferFree"),
        ("vereroz/j.h", "/* one */\nSysFreeString(s);\n", "vereroz/j.h:2: SysFreeString"),
        # The owners' own definitions, skipped trees, look-alikes, comments, text.
        ("platform/live/owners.h", "ldap_msgfree(m);\n", None),
        ("platform/live/net_owners.h", "freeaddrinfo(a);\n", None),
        ("vereroz/handles.h", "NetApiBufferFree(p);\n", None),
        ("platform/live/samba/k.cpp", "close(fd);\n", None),
        ("platform/live/l.cpp", "auto close = s.find(']');\nf.close();\np->close();\nclosesocket(s);\n", None),
        ("platform/live/m.cpp", "// freeaddrinfo(r) is the owner's\n/* close(fd) */\n", None),
        ("platform/live/n.cpp", 'const char* t = "close(fd)";\n', None),
        ("platform/live/o.txt", "close(fd);\n", None),
    ]

    def test_cases(self):
        for rel, text, finding in self.CASES:
            with self.subTest(file=rel, text=text):
                rc, out = Run({rel: text})
                if finding is None:
                    self.assertEqual(rc, 0, out)
                    self.assertEqual(out.count("by hand"), 0, out)
                else:
                    self.assertEqual(rc, 1, out)
                    self.assertEqual(out.splitlines()[0].split(": given back")[0], finding)

    def test_names_every_finding(self):
        rc, out = Run({"platform/live/a.cpp": "freeaddrinfo(r);\nclose(fd);\n",
                       "vereroz/b.cpp": "x;\n\nWNetCloseEnum(h);\n"})
        self.assertEqual(rc, 1)
        named = [line.split(": given back")[0] for line in out.splitlines()]
        self.assertEqual(named, ["platform/live/a.cpp:1: freeaddrinfo", "platform/live/a.cpp:2: close",
                                 "vereroz/b.cpp:3: WNetCloseEnum"])

    def test_refuses_a_root_without_the_trees(self):
        with tempfile.TemporaryDirectory() as root:
            p = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        self.assertEqual(p.returncode, 2)


if __name__ == "__main__":
    unittest.main()
