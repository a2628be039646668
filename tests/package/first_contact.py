#!/usr/bin/env python3
"""The README's two commands as a new user meets them: on a bare Debian (a
minimal root with git, a fresh copy each run) a clean clone runs scripts/demo,
first cut short and then whole; then the packages' build needs
(debian/control's Build-Depends) are installed and the release build is
configured with its tests; then the test command's packages
(scripts/install-deps, lab/install-deps) are installed, every preset is
configured and dpkg-checkbuilddeps is satisfied. A configure that fails names
what it missed and, where a build of this machine found it, its package.

  first_contact.py --build B    (as root; otherwise skipped)
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from debian_root import ROOT_CACHE, Chroot, bare_root  # noqa: E402

PRESETS = ["host", "release", "asan", "fuzz", "tsan", "win32", "win32-sim", "win64", "win64-sim"]
CLONE = "/srv/vereroz"
ARGS = None
SKIPPED = 77


def build_depends(control):
    """debian/control's Build-Depends as one relation, build profiles left out
    (the package's build with its tests needs all of them)."""
    with open(control, encoding="utf-8") as f:
        text = f.read()
    field = re.search(r"^Build-Depends:(.*(?:\n[ \t].*)*)", text, flags=re.M).group(1)
    return ", ".join(re.sub(r"\s*<[^>]*>", "", d).strip() for d in field.split(",") if d.strip())


def missed(cache_text, log):
    """The names CMake said it was missing, and the cache entries a configure
    left NOTFOUND that a build of this machine found: each with its package."""
    said = set()
    for m in re.finditer(r"\(missing: ([^)]*)\)", log):
        said |= set(m.group(1).split())
    notfound = set(re.findall(r"^(\w+)(?::\w+)?=\S*-NOTFOUND$", cache_text, flags=re.M))
    found = packages_of(said | notfound)
    return {n: found.get(n, "?") for n in sorted(said | set(found))}


def packages_of(names):
    """For each name that a configured build of this machine found, the
    Debian package of that file (dpkg -S)."""
    found = {}
    for cache in glob.glob(os.path.join(SOURCE, "build", "*", "CMakeCache.txt")) + \
            ([os.path.join(ARGS.build, "CMakeCache.txt")] if ARGS.build else []):
        with open(cache, encoding="utf-8", errors="replace") as f:
            for m in re.finditer(r"^(\w+):\w+=(/\S+)$", f.read(), flags=re.M):
                name, path = m.groups()
                # A folder (an include directory) belongs to many packages.
                if name in names and name not in found and os.path.isfile(path):
                    r = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
                    if r.returncode == 0:
                        found[name] = r.stdout.split(":")[0]
    return found


class FirstContact(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A folder of its own: another run (another build's tests) may be under way.
        os.makedirs(ROOT_CACHE, exist_ok=True)
        cls.place = tempfile.mkdtemp(prefix="first-contact-", dir=ROOT_CACHE)
        cls.root = Chroot(os.path.join(cls.place, "root"), bare_root(), proc=True)
        r = subprocess.run(["git", "clone", "--quiet", SOURCE, cls.root.root + CLONE],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("git clone failed: " + r.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.root.keep_fetched()
        cls.root.remove()
        os.rmdir(cls.place)

    def inside(self, cmd, what, timeout=1800):
        start = time.monotonic()
        r = self.root.run("cd %s && %s" % (CLONE, cmd), timeout=timeout)
        print("first contact: %s: %.0f s" % (what, time.monotonic() - start), flush=True)
        self.root.keep_fetched()
        self.assertEqual(r.returncode, 0, "%s failed (%d) on a bare Debian:\n%s\n%s"
                         % (what, r.returncode, r.stdout[-4000:], r.stderr[-4000:]))
        return r.stdout

    def configure(self, preset, *extra):
        build = "build/first-contact-" + preset
        r = self.root.run("cd %s && cmake --preset %s -B %s %s"
                          % (CLONE, preset, build, " ".join(extra)), timeout=600)
        if r.returncode == 0:
            return
        cache = os.path.join(self.root.root + CLONE, build, "CMakeCache.txt")
        text = open(cache, encoding="utf-8", errors="replace").read() \
            if os.path.exists(cache) else ""
        lacking = missed(text, r.stdout + r.stderr)
        self.fail("cmake --preset %s failed on a bare Debian after its packages were installed; "
                  "missing: %s\n%s"
                  % (preset, ", ".join("%s (package %s)" % kv for kv in lacking.items())
                     or "?", (r.stdout + r.stderr)[-3000:]))

    def test_readme_commands_on_a_bare_debian(self):
        # Cut short wherever it is (in apt, then in the build), then whole.
        for seconds in (10, 15):
            start = time.monotonic()
            r = self.root.run("cd %s && timeout -s INT %d scripts/demo" % (CLONE, seconds))
            said = (r.stdout + r.stderr).strip().splitlines() or [""]
            print("first contact: scripts/demo cut short: %.0f s, status %d, at %r"
                  % (time.monotonic() - start, r.returncode, said[-1][-100:]))
        out = self.inside("scripts/demo", "scripts/demo after a run cut short")
        self.assertTrue(out.rstrip().endswith("over the example network in examples/default/."),
                        out[-2000:])
        self.assertIn("Administrator@corp.example is an administrator of corp.example", out)

        self.inside("apt-get satisfy -y -q --no-install-recommends '%s'"
                    % build_depends(os.path.join(SOURCE, "debian", "control")),
                    "installing the Build-Depends")
        self.configure("release", "-DVZ_TESTS=ON")

        self.inside("scripts/install-deps && lab/install-deps", "the test command's packages")
        for preset in PRESETS:
            with self.subTest(preset=preset):
                self.configure(preset)
        self.inside("dpkg-checkbuilddeps", "dpkg-checkbuilddeps")
        self.report_sizes()

    def report_sizes(self):
        """What the README's figures are measured from: the packages installed
        over the bare root (as fetched), and the disk taken."""
        listing = self.inside(r"dpkg-query -W -f '${Package}_${Version}_${Architecture}\n'",
                              "dpkg-query")
        archives = os.path.join(self.root.root, "var", "cache", "apt", "archives")
        fetched = sum(os.path.getsize(os.path.join(archives, name.replace(":", "%3a") + ".deb"))
                      for name in listing.split()
                      if os.path.exists(os.path.join(archives, name.replace(":", "%3a") + ".deb")))
        # Each folder on its own: du counts a folder once, under the first it names.
        du = [self.inside("du -sxm " + d, "du").split()[0]
              for d in ("/", CLONE + "/build", "/var/cache/apt/archives")]
        print("first contact: packages installed over the bare root: %d MB as fetched; disk: "
              "root %s MB, of which the clone's builds %s MB and apt's cache %s MB"
              % (fetched // 10**6, du[0], du[1], du[2]), flush=True)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--build")
    ARGS = p.parse_args()
    if os.geteuid() != 0:
        print("first_contact: needs root (debootstrap, chroot); skipped")
        sys.exit(SKIPPED)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(FirstContact)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
