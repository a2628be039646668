#!/usr/bin/env python3
"""The library as its users get it, checked from outside the build:

  package_test.py install --build B --version V --cc CC --pkg-config PC
      cmake --install into a temporary prefix; the consumer built with
      pkg-config and with find_package
  package_test.py deb --build B --version V
      the Debian package: control data, file list, the console run from it
  package_test.py bundle --build B --version V --cc CC --wine W --nm NM [--machine M]
      the Windows zip of machine M (i386, the default, or x86-64): its files,
      the consumer linked with each import library and run under Wine, the PE
      checks on the DLLs inside it
  package_test.py demo
      scripts/demo from a clean clone

Each compares what the programs print with the example network's own files.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from example import Example  # noqa: E402

EXAMPLE = Example(os.path.join(SOURCE, "examples", "default"))
FINANCE = "LDAP://corp.example/OU=Finance,OU=Headquarters,DC=corp,DC=example"
ARGS = None


def run(cmd, env=None, cwd=None, timeout=600):
    full = dict(os.environ)
    # The library's own choice: the simulation over its built-in example.
    for k in ("VZ_PLATFORM_BACKEND", "VZ_PLATFORM_NETWORK"):
        full.pop(k, None)
    full.update(env or {})
    r = subprocess.run(cmd, env=full, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    return r


def ok(test, r, what):
    test.assertEqual(r.returncode, 0, "%s failed (%d):\n%s\n%s" % (what, r.returncode, r.stdout,
                                                                   r.stderr))
    return r.stdout


def cpack(build, generator, into):
    r = run(["cpack", "-G", generator, "-B", into, "--config",
             os.path.join(build, "CPackConfig.cmake")], cwd=build)
    if r.returncode != 0:
        raise AssertionError("cpack -G %s failed:\n%s\n%s" % (generator, r.stdout, r.stderr))
    made = [f for f in os.listdir(into) if f.endswith("." + generator.lower())]
    if len(made) != 1:
        raise AssertionError("cpack made %s" % made)
    return os.path.join(into, made[0])


def version():
    return ARGS.version


class Install(unittest.TestCase):
    def setUp(self):
        self.assertTrue(shutil.which(ARGS.pkg_config), "no pkg-config (scripts/install-deps "
                        "installs it)")
        self.tmp = tempfile.mkdtemp(prefix="vz-install-")
        self.prefix = os.path.join(self.tmp, "prefix")
        ok(self, run(["cmake", "--install", ARGS.build, "--prefix", self.prefix]),
           "cmake --install")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_files_and_versions(self):
        v = version()
        major = v.split(".")[0]
        lib = os.path.join(self.prefix, "lib")
        for name in ("vereroz", "vantrel"):
            real = os.path.join(lib, "lib%s.so.%s" % (name, v))
            self.assertTrue(os.path.isfile(real) and not os.path.islink(real), real)
            self.assertEqual(os.readlink(os.path.join(lib, "lib%s.so.%s" % (name, major))),
                             "lib%s.so.%s" % (name, v))
            dyn = ok(self, run(["readelf", "-d", real]), "readelf")
            self.assertIn("Library soname: [lib%s.so.%s]" % (name, major), dyn)
        for header in ("vereroz.h", "vantrel.h"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, "include", "vereroz", header)))
        console = os.path.join(self.prefix, "bin", "vereroz")
        self.assertEqual(ok(self, run([console, "--version"]), "--version").strip(), "vereroz " + v)
        pc = run([ARGS.pkg_config, "--modversion", "vereroz"],
                 env={"PKG_CONFIG_PATH": os.path.join(lib, "pkgconfig")})
        self.assertEqual(ok(self, pc, "pkg-config --modversion").strip(), v)
        # The installed console finds the installed library.
        out = ok(self, run([console, "--network", EXAMPLE.folder, "domains"]), "console")
        self.assertEqual(out.split(), EXAMPLE.domains())

    def check_consumer(self, program, env=None):
        out = ok(self, run([program, FINANCE], env=env), program)
        self.assertEqual(out.splitlines(), EXAMPLE.consumer_lines([FINANCE]))

    def test_consumer_with_pkg_config(self):
        env = {"PKG_CONFIG_PATH": os.path.join(self.prefix, "lib", "pkgconfig")}
        flags = ok(self, run([ARGS.pkg_config, "--cflags", "--libs", "vereroz"], env=env),
                   "pkg-config").split()
        program = os.path.join(self.tmp, "consumer-pc")
        ok(self, run([ARGS.cc, "-std=c11", "-Wall", "-Wextra", "-pedantic", "-Werror",
                      os.path.join(HERE, "consumer", "consumer.c"), "-o", program] + flags),
           "building with pkg-config")
        self.check_consumer(program, {"LD_LIBRARY_PATH": os.path.join(self.prefix, "lib")})

    def test_consumer_with_find_package(self):
        build = os.path.join(self.tmp, "build")
        ok(self, run(["cmake", "-S", os.path.join(HERE, "consumer"), "-B", build,
                      "-DCMAKE_PREFIX_PATH=" + self.prefix, "-DCMAKE_C_COMPILER=" + ARGS.cc,
                      "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror"]), "configuring with find_package")
        ok(self, run(["cmake", "--build", build]), "building with find_package")
        # The imported target carries the library's place: no search path needed.
        self.check_consumer(os.path.join(build, "consumer"))


class Deb(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vz-deb-")
        cls.deb = cpack(ARGS.build, "DEB", cls.tmp)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def field(self, name):
        return ok(self, run(["dpkg-deb", "-f", self.deb, name]), "dpkg-deb -f").strip()

    def files(self):
        listing = ok(self, run(["dpkg-deb", "-c", self.deb]), "dpkg-deb -c")
        return {line.split(None, 5)[5].split(" -> ")[0].lstrip(".") for line in
                listing.splitlines()}

    def test_control(self):
        self.assertEqual(self.field("Package"), "vereroz")
        self.assertEqual(self.field("Version"), version())
        self.assertEqual(self.field("Architecture"),
                         ok(self, run(["dpkg", "--print-architecture"]), "dpkg").strip())
        depends = {d.split()[0] for d in self.field("Depends").split(", ")}
        # Every library a program or library of the package needs, and that the
        # package does not hold itself, comes from a package it depends on.
        root = os.path.join(self.tmp, "root")
        ok(self, run(["dpkg-deb", "-x", self.deb, root]), "dpkg-deb -x")
        own = {os.path.basename(f) for f in self.files()}
        needed = set()
        for f in self.files():
            path = root + f
            if os.path.isfile(path) and not os.path.islink(path) and f.startswith(("/usr/bin/",
                                                                                 "/usr/lib/")):
                with open(path, "rb") as h:
                    if h.read(4) != b"\x7fELF":
                        continue
                dyn = ok(self, run(["readelf", "-d", path]), "readelf")
                needed |= set(re.findall(r"Shared library: \[([^\]]+)\]", dyn)) - own
        self.assertIn("libldap-2.5.so.0", needed)
        for lib in sorted(needed):
            owner = ok(self, run(["dpkg", "-S", "*/" + lib]), "dpkg -S " + lib)
            packages = {line.split(":")[0] for line in owner.splitlines()}
            self.assertTrue(packages & depends, "%s (from %s) is not among the dependencies %s"
                            % (lib, sorted(packages), sorted(depends)))

    def test_files_and_console(self):
        v = version()
        files = self.files()
        for f in ("/usr/bin/vereroz", "/usr/lib/libvereroz.so.%s" % v, "/usr/lib/libvereroz.so.1",
                  "/usr/lib/libvantrel.so.%s" % v, "/usr/lib/libvereroz.so",
                  "/usr/include/vereroz/vereroz.h", "/usr/include/vereroz/vantrel.h",
                  "/usr/lib/pkgconfig/vereroz.pc", "/usr/lib/cmake/vereroz/vereroz-config.cmake",
                  "/usr/share/doc/vereroz/README.md", "/usr/share/doc/vereroz/console.md"):
            self.assertIn(f, files)
        root = os.path.join(self.tmp, "console-root")
        ok(self, run(["dpkg-deb", "-x", self.deb, root]), "dpkg-deb -x")
        out = ok(self, run([root + "/usr/bin/vereroz", "--network", EXAMPLE.folder, "domains"]),
                 "the packaged console")
        self.assertEqual(out.split(), EXAMPLE.domains())


class Bundle(unittest.TestCase):
    FILES = {"README.txt", "bin/vereroz.dll", "bin/vantrel.dll", "bin/vereroz.exe",
             "include/vereroz/vereroz.h", "lib/vereroz.def", "lib/libvereroz.dll.a",
             "lib/vereroz.lib"}

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vz-bundle-")
        cls.zip = cpack(ARGS.build, "ZIP", cls.tmp)
        with zipfile.ZipFile(cls.zip) as z:
            cls.names = [n for n in z.namelist() if not n.endswith("/")]
            z.extractall(os.path.join(cls.tmp, "unpacked"))
        top = {n.split("/")[0] for n in cls.names}
        cls.root = os.path.join(cls.tmp, "unpacked", sorted(top)[0])
        cls.top = top

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_files(self):
        bits = "64" if ARGS.machine == "x86-64" else "32"
        self.assertEqual(self.top, {"vereroz-%s-win%s" % (version(), bits)})
        self.assertEqual({n.split("/", 1)[1] for n in self.names}, self.FILES)

    def test_pe_tables_of_the_bundled_dlls(self):
        pe = [sys.executable, os.path.join(SOURCE, "tests", "pe", "pe_tables.py"), "--machine",
              ARGS.machine]
        dll = os.path.join(self.root, "bin", "vereroz.dll")
        vantrel = os.path.join(self.root, "bin", "vantrel.dll")
        table = os.path.join(SOURCE, "vereroz", "vereroz.exports")
        for check in (["exports", "--dll", dll, "--table", table,
                       "--def", os.path.join(self.root, "lib", "vereroz.def")],
                      ["imports", "--dll", dll, "--vantrel-by-ordinal"],
                      ["resources", "--dll", dll, "--version", version()],
                      ["resources", "--dll", vantrel, "--version", version()],
                      ["vantrel", "--dll", vantrel]):
            with self.subTest(check=check[0]):
                ok(self, run(pe + check), "pe_tables.py " + check[0])

    def test_msvc_import_library(self):
        # Short import records: the symbol a compiler asks for (on i386 the
        # decorated one), bound to the undecorated export of vereroz.dll.
        out = ok(self, run([ARGS.nm, os.path.join(self.root, "lib", "vereroz.lib")]), "nm")
        for name, argbytes in (("EnumDomains", 4), ("GetAllComputersForObject", 12)):
            if ARGS.machine == "x86-64":
                self.assertRegex(out, re.compile(r"\b__imp_%s$" % name, re.M))
            else:
                self.assertRegex(out, r"__imp__%s@%d\b" % (name, argbytes))

    def test_consumer_under_wine(self):
        for lib in ("libvereroz.dll.a", "vereroz.lib"):
            with self.subTest(lib=lib):
                program = os.path.join(self.root, "bin", "consumer-%s.exe" % lib.split(".")[0])
                ok(self, run([ARGS.cc, "-std=c11", "-Wall", "-Wextra", "-Werror",
                              "-I", os.path.join(self.root, "include"),
                              os.path.join(HERE, "consumer", "consumer.c"),
                              os.path.join(self.root, "lib", lib), "-o", program]),
                   "linking with " + lib)
                # The DLL loads and its imports resolve; the answers are those of
                # Wine's network, which has no domains to give.
                r = run([ARGS.wine, program, FINANCE], timeout=300)
                self.assertIn(r.returncode, (0, 1), r.stderr)
                self.assertRegex(r.stdout, r"^(domain |EnumDomains answered false)")


class Demo(unittest.TestCase):
    def test_demo_from_a_clean_clone(self):
        with tempfile.TemporaryDirectory(prefix="vz-demo-") as tmp:
            clone = os.path.join(tmp, "vereroz")
            ok(self, run(["git", "clone", "--quiet", SOURCE, clone]), "git clone")
            r = run([os.path.join(clone, "scripts", "demo")], timeout=1200)
            out = ok(self, r, "scripts/demo")
        sections = re.split(r"^== ", out, flags=re.M)
        domains = next(s for s in sections if s.startswith("The domains"))
        self.assertEqual([line for line in domains.splitlines()[2:] if line], EXAMPLE.domains())
        rows = re.findall(r"^(\S+) +(\d+\.\d+\.\d+\.\d+)$", out, flags=re.M)
        self.assertEqual(sorted(rows), sorted(EXAMPLE.all_computers("corp.example")))
        self.assertIn("Administrator@corp.example is an administrator of corp.example", out)
        self.assertTrue(out.rstrip().endswith("over the example network in examples/default/."))


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("what", choices=["install", "deb", "bundle", "demo"])
    p.add_argument("--build")
    p.add_argument("--version", help="the project's version")
    p.add_argument("--cc")
    p.add_argument("--pkg-config", default="pkg-config")
    p.add_argument("--wine", default="wine")
    p.add_argument("--nm", default="nm")
    p.add_argument("--machine", choices=["i386", "x86-64"], default="i386")
    ARGS, rest = p.parse_known_args()
    case = {"install": Install, "deb": Deb, "bundle": Bundle, "demo": Demo}[ARGS.what]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
