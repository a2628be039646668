#!/usr/bin/env python3
"""The library as its users get it, checked from outside the build:

  package_test.py install --build B --version V --cc CC --pkg-config PC
      cmake --install into a temporary prefix; the consumer and
      examples/computers.c built with pkg-config and with find_package; the
      manual page and the bash completion against the console's own help
  package_test.py deb --build B --version V
      the Debian packages (packaging/build-debs, lintian included): which
      package holds what, the libraries' shlibs, symbols and ldconfig
      trigger; then, as root, all of them installed with apt into a minimal
      Debian root, used (console, consumer, example) and purged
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
import glob

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from example import Example  # noqa: E402
from debian_root import ROOT_CACHE, debian_sources, minimal_root  # noqa: E402

EXAMPLE = Example(os.path.join(SOURCE, "examples", "default"))
FINANCE = "LDAP://corp.example/OU=Finance,OU=Headquarters,DC=corp,DC=example"
EXAMPLE_PROGRAM = os.path.join(SOURCE, "examples", "computers.c")
SUBCOMMANDS = ["domains", "servers", "share-check", "forest", "validate", "path", "computers",
               "containers"]
ARGS = None
# Exit code of a run whose every test was skipped (ctest's SKIP_RETURN_CODE).
SKIPPED = 77


def run(cmd, env=None, cwd=None, timeout=600):
    full = dict(os.environ)
    # The simulation over its built-in example, chosen as a program must:
    # nothing chosen is the platform's own services.
    full.pop("VZ_PLATFORM_NETWORK", None)
    full["VZ_PLATFORM_BACKEND"] = "sim"
    full.update(env or {})
    full = {k: v for k, v in full.items() if v is not None}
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


def example_lines():
    """What examples/computers.c prints over the example network."""
    return ["%s %s" % (n, a) for n, a in EXAMPLE.computers(FINANCE)]


def help_options(console, *sub):
    """The long and short options the console's --help lists."""
    out = run([console] + list(sub) + ["--help"]).stdout
    opts = set(re.findall(r"^\s+((?:-\w,)?--[\w-]+)", out, flags=re.M))
    return {o for opt in opts for o in opt.split(",")} - {"-h", "--help"}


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
        # Samba's client is the module's alone, installed where the library looks.
        needed = ok(self, run(["readelf", "-d", os.path.join(lib, "libvereroz.so." + v)]),
                    "readelf")
        self.assertNotIn("libsmbclient", needed)
        module = ok(self, run(["readelf", "-d", os.path.join(lib, "vereroz-modules", "samba.so")]),
                    "readelf of the module")
        self.assertIn("libsmbclient.so", module)
        for header in ("vereroz.h", "vantrel.h"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, "include", "vereroz", header)))
        console = os.path.join(self.prefix, "bin", "vereroz")
        self.assertEqual(ok(self, run([console, "--version"]), "--version").strip(), "vereroz " + v)
        pc = run([ARGS.pkg_config, "--modversion", "vereroz"],
                 env={"PKG_CONFIG_PATH": os.path.join(lib, "pkgconfig")})
        self.assertEqual(ok(self, pc, "pkg-config --modversion").strip(), v)
        # The console's documents only: not the build's README nor the lab's.
        docs = os.path.join(self.prefix, "share", "doc", "vereroz")
        self.assertEqual(sorted(os.listdir(docs)), ["console.md", "network"])
        # The installed console finds the installed library.
        out = ok(self, run([console, "--network", EXAMPLE.folder, "domains"]), "console")
        self.assertEqual(out.split(), EXAMPLE.domains())

    def check_consumer(self, program, env=None):
        out = ok(self, run([program, FINANCE], env=env), program)
        self.assertEqual(out.splitlines(), EXAMPLE.consumer_lines([FINANCE]))

    def test_consumer_and_example_with_pkg_config(self):
        env = {"PKG_CONFIG_PATH": os.path.join(self.prefix, "lib", "pkgconfig")}
        flags = ok(self, run([ARGS.pkg_config, "--cflags", "--libs", "vereroz"], env=env),
                   "pkg-config").split()
        # The prefix installed to, as it was given.
        self.assertEqual(flags, ["-I" + os.path.join(self.prefix, "include"),
                                 "-L" + os.path.join(self.prefix, "lib"), "-lvereroz"])
        program = os.path.join(self.tmp, "consumer-pc")
        ok(self, run([ARGS.cc, "-std=c11", "-Wall", "-Wextra", "-pedantic", "-Werror",
                      os.path.join(HERE, "consumer", "consumer.c"), "-o", program] + flags),
           "building with pkg-config")
        self.check_consumer(program, {"LD_LIBRARY_PATH": os.path.join(self.prefix, "lib")})
        # The example as the README builds it: the run-time path from pkg-config.
        libdir = ok(self, run([ARGS.pkg_config, "--variable=libdir", "vereroz"], env=env),
                    "pkg-config --variable").strip()
        example = os.path.join(self.tmp, "computers-pc")
        ok(self, run([ARGS.cc, "-std=c11", "-Wall", "-Wextra", "-pedantic", "-Werror",
                      EXAMPLE_PROGRAM] + flags + ["-Wl,-rpath," + libdir, "-o", example]),
           "building the example with pkg-config")
        self.assertEqual(ok(self, run([example]), example).splitlines(), example_lines())
        self.check_nothing_chosen_is_not_the_example(example)

    def check_nothing_chosen_is_not_the_example(self, program):
        """With no backend chosen the installed library asks the real network
        (here a namespace without one), never the built-in example."""
        if os.geteuid() != 0:
            return
        r = run(["unshare", "--net", program], env={"VZ_PLATFORM_BACKEND": None}, timeout=120)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertNotIn("FIN-01", r.stdout)
        self.assertIn("GetAllComputersForObject failed with status 2", r.stdout)

    def test_consumer_and_example_with_find_package(self):
        build = os.path.join(self.tmp, "build")
        ok(self, run(["cmake", "-S", os.path.join(HERE, "consumer"), "-B", build,
                      "-DCMAKE_PREFIX_PATH=" + self.prefix, "-DCMAKE_C_COMPILER=" + ARGS.cc,
                      "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror"]), "configuring with find_package")
        ok(self, run(["cmake", "--build", build]), "building with find_package")
        # The imported target carries the library's place: no search path needed.
        self.check_consumer(os.path.join(build, "consumer"))
        example = os.path.join(build, "computers")
        self.assertEqual(ok(self, run([example]), example).splitlines(), example_lines())

    def test_readme_shows_the_example_whole(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            blocks = re.findall(r"```c\n(.*?)```", f.read(), flags=re.S)
        with open(EXAMPLE_PROGRAM, encoding="utf-8") as f:
            self.assertIn(f.read(), blocks)

    def test_manual_page_names_every_subcommand_and_option(self):
        console = os.path.join(self.prefix, "bin", "vereroz")
        page = os.path.join(self.prefix, "share", "man", "man1", "vereroz.1")
        # Not hyphenated, so that each option is one word of the text.
        r = run(["man", "--nh", "--nj", "--warnings", "-l", page], env={"MANWIDTH": "80"})
        text = ok(self, r, "man -l")
        self.assertEqual(r.stderr.strip(), "", "man warns")
        self.assertIn("vereroz " + version(), text)
        words = set(re.findall(r"-?-?[\w-]+", text.replace("\u2010", "-")))
        for sub in [None] + SUBCOMMANDS:
            with self.subTest(sub=sub):
                if sub:
                    self.assertIn(sub, words)
                for opt in help_options(console, *([sub] if sub else [])):
                    self.assertTrue(opt in words, "%s (of %s) is not in the manual page"
                                    % (opt, sub))
        for setting in ("VZ_PLATFORM_BACKEND", "VZ_PLATFORM_NETWORK", "VZ_PLATFORM_DOMAIN",
                        "EXIT STATUS", "FILES", "ENVIRONMENT"):
            self.assertIn(setting, text)

    def test_bash_completion_offers_every_subcommand_and_option(self):
        console = os.path.join(self.prefix, "bin", "vereroz")
        script = os.path.join(self.prefix, "share", "bash-completion", "completions", "vereroz")
        helpers = "/usr/share/bash-completion/bash_completion"
        self.assertTrue(os.path.isfile(helpers), "no bash-completion (scripts/install-deps "
                        "installs it)")

        def complete(*words):
            line = " ".join(("vereroz",) + words)
            prog = ('. %s; . %s; COMP_WORDS=(%s); COMP_CWORD=%d; COMP_LINE="%s"; '
                    'COMP_POINT=${#COMP_LINE}; _vereroz; printf "%%s\\n" "${COMPREPLY[@]}"'
                    % (helpers, script, line, len(words), line))
            return set(ok(self, run(["bash", "-c", prog]), "completion").split())

        self.assertEqual(complete("") & set(SUBCOMMANDS), set(SUBCOMMANDS))
        self.assertTrue(help_options(console) <= complete(""))
        for sub in SUBCOMMANDS:
            with self.subTest(sub=sub):
                missing = help_options(console, sub) - complete(sub, "-")
                self.assertEqual(missing, set(), "%s: not completed" % sub)
        self.assertEqual(complete("forest", "--format", ""), {"text", "dot", "svg"})
        self.assertEqual(complete("--network", "x", "co"), {"containers", "computers"})


def package_files(deb):
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True,
                             check=True).stdout
    return {line.split(None, 5)[5].split(" -> ")[0].lstrip(".") for line in listing.splitlines()
            if not line.endswith("/")}


class Deb(unittest.TestCase):
    PACKAGES = {"libvereroz1", "libvantrel1", "libvereroz-dev", "vereroz", "libvereroz1-dbgsym",
                "libvantrel1-dbgsym", "vereroz-dbgsym"}

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vz-deb-")
        # The tests of the tree are these; the package's build leaves them out.
        r = run([os.path.join(SOURCE, "packaging", "build-debs"), cls.tmp],
                env={"DEB_BUILD_OPTIONS": "nocheck"}, timeout=1500)
        if r.returncode != 0:
            raise AssertionError("packaging/build-debs failed (lintian included):\n%s\n%s"
                                 % (r.stdout, r.stderr))
        cls.debs = {}
        for deb in sorted(glob.glob(os.path.join(cls.tmp, "*.deb")) +
                          glob.glob(os.path.join(cls.tmp, "*.ddeb"))):
            name = subprocess.run(["dpkg-deb", "-f", deb, "Package"], capture_output=True,
                                  text=True, check=True).stdout.strip()
            cls.debs[name] = deb

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def field(self, package, name):
        return ok(self, run(["dpkg-deb", "-f", self.debs[package], name]), "dpkg-deb -f").strip()

    def control(self, package, member):
        into = os.path.join(self.tmp, "control-" + package)
        if not os.path.isdir(into):
            ok(self, run(["dpkg-deb", "-e", self.debs[package], into]), "dpkg-deb -e")
        path = os.path.join(into, member)
        return open(path, encoding="utf-8").read() if os.path.exists(path) else ""

    def test_packages_and_what_each_holds(self):
        self.assertEqual(set(self.debs), self.PACKAGES)
        arch = ok(self, run(["dpkg", "--print-architecture"]), "dpkg").strip()
        triplet = ok(self, run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]), "triplet").strip()
        lib = "/usr/lib/" + triplet
        v = version()
        for package in self.PACKAGES:
            self.assertEqual(self.field(package, "Version"), v, package)
            self.assertEqual(self.field(package, "Architecture"), arch, package)
        want = {
            "libvereroz1": {lib + "/libvereroz.so." + v, lib + "/libvereroz.so.1",
                            lib + "/vereroz-modules/samba.so"},
            "libvantrel1": {lib + "/libvantrel.so." + v, lib + "/libvantrel.so.1"},
            "libvereroz-dev": {"/usr/include/vereroz/vereroz.h", "/usr/include/vereroz/vantrel.h",
                               lib + "/libvereroz.so", lib + "/libvantrel.so",
                               lib + "/pkgconfig/vereroz.pc",
                               lib + "/cmake/vereroz/vereroz-config.cmake"},
            "vereroz": {"/usr/bin/vereroz", "/usr/share/man/man1/vereroz.1.gz",
                        "/usr/share/bash-completion/completions/vereroz",
                        "/usr/share/doc/vereroz/console.md"},
        }
        for package, files in want.items():
            with self.subTest(package=package):
                files = files | {"/usr/share/doc/%s/%s" % (package, f)
                                 for f in ("copyright", "changelog.gz")}
                held = package_files(self.debs[package])
                self.assertTrue(files <= held, files - held)
                if package.startswith("lib") and not package.endswith("-dev"):
                    self.assertEqual(held, files)   # nothing else in a runtime package
                # The documents beside the network description's are those wanted.
                doc = "/usr/share/doc/%s/" % package
                self.assertEqual({f for f in held if f.startswith(doc) and
                                  not f.startswith(doc + "network/")},
                                 {f for f in files if f.startswith(doc)})
        # The console loads the library by file: it cannot be found by dpkg-shlibdeps.
        self.assertIn("libvereroz1 (= %s)" % v, self.field("vereroz", "Depends"))
        self.assertIn("libvantrel1", self.field("libvereroz1", "Depends"))
        # The library loads Samba's client through its module alone: the module's
        # own needs are the package's, the library's are not.
        self.assertRegex(self.field("libvereroz1", "Depends"), r"(^|, )libsmbclient[0-9]* \(")

    def test_runtime_libraries(self):
        with open(os.path.join(SOURCE, "vereroz", "vereroz.exports"), encoding="utf-8") as f:
            exports = {line.split()[1] for line in f if line[:1].isdigit()}
        for package, soname, names in (("libvereroz1", "libvereroz.so.1", exports),
                                       ("libvantrel1", "libvantrel.so.1", {"LogEventA",
                                                                           "LogEventW"})):
            with self.subTest(package=package):
                self.assertIn("activate-noawait ldconfig", self.control(package, "triggers"))
                self.assertEqual(self.control(package, "postinst"), "")
                self.assertRegex(self.control(package, "shlibs"),
                                 r"^%s 1 %s \(>= " % (soname.split(".so")[0], package))
                symbols = self.control(package, "symbols")
                self.assertTrue(symbols.startswith("%s %s #MINVER#" % (soname, package)), symbols)
                self.assertTrue(names <= set(re.findall(r"^ (\w+)@Base", symbols, flags=re.M)))
                # Stripped, its debug information in the -dbgsym package by build id.
                root = os.path.join(self.tmp, "x-" + package)
                ok(self, run(["dpkg-deb", "-x", self.debs[package], root]), "dpkg-deb -x")
                real = os.path.realpath(glob.glob(root + "/usr/lib/*/" + soname)[0])
                # In the system's folder: no search path of its own.
                dynamic = ok(self, run(["readelf", "-d", real]), "readelf -d")
                self.assertEqual(re.findall(r"\((?:RUNPATH|RPATH)\).*", dynamic), [])
                sections = ok(self, run(["readelf", "-S", "-n", real]), "readelf")
                self.assertNotIn(".debug_info", sections)
                self.assertNotIn(".symtab", sections)
                build_id = re.search(r"Build ID: ([0-9a-f]+)", sections).group(1)
                self.assertIn("/usr/lib/debug/.build-id/%s/%s.debug" % (build_id[:2], build_id[2:]),
                              package_files(self.debs[package + "-dbgsym"]))

    def test_installed_used_and_removed_in_a_minimal_debian(self):
        if os.geteuid() != 0:
            self.skipTest("needs root (debootstrap, chroot)")
        root = os.path.join(self.tmp, "root")
        ok(self, run(["cp", "-a", minimal_root(), root]), "copying the minimal root")
        shutil.copy("/etc/resolv.conf", os.path.join(root, "etc", "resolv.conf"))
        # The machine's own suites, its updates and security ones among them:
        # the packages were built against those.
        with open(os.path.join(root, "etc", "apt", "sources.list"), "w", encoding="utf-8") as f:
            f.writelines("deb %s %s %s\n" % s for s in debian_sources())
        work = os.path.join(root, "srv", "vz")
        os.makedirs(work)
        for deb in self.debs.values():
            shutil.copy(deb, work)
        shutil.copytree(EXAMPLE.folder, os.path.join(work, "example"))
        shutil.copytree(os.path.join(HERE, "consumer"), os.path.join(work, "consumer"))
        shutil.copy(EXAMPLE_PROGRAM, os.path.join(work, "computers.c"))
        archives = os.path.join(root, "var", "cache", "apt", "archives")
        for cached in glob.glob(os.path.join(ROOT_CACHE, "archives", "*.deb")):
            shutil.copy(cached, archives)

        def inside(cmd, what, timeout=900):
            env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive",
                   "VZ_PLATFORM_BACKEND": "sim",
                   "LC_ALL": "C.UTF-8", "HOME": "/root"}
            r = subprocess.run(["chroot", root, "sh", "-ec", cmd], env=env, capture_output=True,
                               text=True, timeout=timeout)
            return ok(self, r, what)

        names = sorted(self.debs)
        inside("apt-get update -q", "apt-get update")
        inside("apt-get install -y -q --no-install-recommends %s"
               % " ".join("/srv/vz/" + os.path.basename(self.debs[n]) for n in names),
               "apt-get install")
        os.makedirs(os.path.join(ROOT_CACHE, "archives"), exist_ok=True)
        for fetched in glob.glob(os.path.join(archives, "*.deb")):
            shutil.copy(fetched, os.path.join(ROOT_CACHE, "archives"))
        installed = set()
        for n in names:
            installed |= set(inside("dpkg -L " + n, "dpkg -L").split())

        self.assertEqual(inside("vereroz --version", "vereroz --version").strip(),
                         "vereroz " + version())
        out = inside("vereroz --network /srv/vz/example domains", "the installed console")
        self.assertEqual(out.split(), EXAMPLE.domains())
        self.assertIn("libvereroz.so.1", inside("ldconfig -p", "ldconfig -p"))
        inside("cd /srv/vz && cc -std=c11 -Wall -Werror computers.c "
               "$(pkg-config --cflags --libs vereroz) -o computers-pc", "pkg-config build")
        # /usr/include and the system's libdir are pkg-config's own: left out.
        self.assertEqual([inside("pkg-config %s vereroz" % o, "pkg-config " + o).strip()
                          for o in ("--cflags", "--libs")], ["", "-lvereroz"])
        inside("cmake -S /srv/vz/consumer -B /srv/vz/b -DVZ_EXAMPLES=/srv/vz "
               "-DCMAKE_C_FLAGS='-Wall -Werror' && cmake --build /srv/vz/b", "find_package build")
        for program in ("/srv/vz/computers-pc", "/srv/vz/b/computers"):
            self.assertEqual(inside(program, program).splitlines(), example_lines())
        self.assertEqual(inside("/srv/vz/b/consumer " + FINANCE, "consumer").splitlines(),
                         EXAMPLE.consumer_lines([FINANCE]))

        inside("apt-get purge -y -q %s" % " ".join(names), "apt-get purge")
        left = inside("dpkg-query -W -f '${Package} ${db:Status-Status}\\n' %s 2>/dev/null "
                      "|| true" % " ".join(names), "dpkg-query")
        self.assertEqual([l for l in left.splitlines() if not l.endswith(" not-installed")], [])
        files = [f for f in installed if os.path.lexists(root + f) and not os.path.isdir(root + f)]
        self.assertEqual(files, [])
        self.assertNotIn("libvereroz", inside("ldconfig -p", "ldconfig -p"))


class Bundle(unittest.TestCase):
    FILES = {"README.txt", "LICENSE.txt", "bin/vereroz.dll", "bin/vantrel.dll", "bin/vereroz.exe",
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
    def test_a_failed_first_run_is_shown_and_mended_by_the_next(self):
        with tempfile.TemporaryDirectory(prefix="vz-demo-") as tmp:
            clone = os.path.join(tmp, "vereroz")
            ok(self, run(["git", "clone", "--quiet", SOURCE, clone]), "git clone")
            demo = os.path.join(clone, "scripts", "demo")
            # A configure that fails leaves a cache behind that names the bad compiler.
            r = run([demo], env={"CXX": "/nonexistent/c++"}, timeout=600)
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            self.assertIn("demo: configuring the host build failed; the end of its log:", r.stderr)
            self.assertIn("/nonexistent/c++", r.stderr)
            self.assertIn("demo: the whole log: less build/demo-configure.log", r.stderr)
            # A cache of another tree (a moved clone) serves no configure.
            with open(os.path.join(clone, "build", "host", "CMakeCache.txt"), "w") as f:
                f.write("CMAKE_CACHEFILE_DIR:INTERNAL=%s/elsewhere\n"
                        "CMAKE_HOME_DIRECTORY:INTERNAL=%s/elsewhere\n" % (tmp, tmp))
            out = ok(self, run([demo], timeout=1200), "scripts/demo after a failed run")
            self.assertIn("configuring it afresh", out)
            self.assertTrue(out.rstrip().endswith("over the example network in examples/default/."))
            # Only what it shows was built: the test tree was not configured.
            self.assertFalse(os.path.exists(os.path.join(clone, "build", "host", "tests")))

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
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if result.skipped and len(result.skipped) == result.testsRun else 0)


if __name__ == "__main__":
    main()
