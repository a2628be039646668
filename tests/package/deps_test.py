#!/usr/bin/env python3
"""debian/control's Build-Depends held to scripts/packages: the packages' own
build needs the release build's job ("build") less the toolchain, which goes
without saying there, its tests add the "check" job (<!nocheck>), and nothing
else is listed there."""
import os
import re
import subprocess
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def job(name):
    out = subprocess.run(["bash", "-c", '. scripts/lib/packages.sh && vz_packages "$1"', "-",
                          name], cwd=SOURCE, capture_output=True, text=True, check=True).stdout
    return set(out.split())


def build_depends():
    """(names without a build profile, names built only with the tests)."""
    with open(os.path.join(SOURCE, "debian", "control"), encoding="utf-8") as f:
        field = re.search(r"^Build-Depends:(.*(?:\n[ \t].*)*)", f.read(), flags=re.M).group(1)
    plain, tests = set(), set()
    for relation in filter(None, (r.strip() for r in field.split(","))):
        name = re.match(r"[\w.+-]+", relation).group(0)
        (tests if "<!nocheck>" in relation else plain).add(name)
    return plain, tests


class BuildDepends(unittest.TestCase):
    def test_build_depends_are_the_build_and_check_jobs(self):
        plain, tests = build_depends()
        self.assertEqual(plain - {"debhelper-compat"}, job("build") - job("toolchain"))
        self.assertEqual(tests, job("check") - job("build"))

    def test_each_job_includes_the_build(self):
        for name in ("demo", "test"):
            with self.subTest(job=name):
                self.assertTrue(job("build") <= job(name))
        self.assertTrue(job("check") <= job("test"))


if __name__ == "__main__":
    unittest.main()
