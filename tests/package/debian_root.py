"""Minimal Debian roots of the machine's own release and package sources, made
once by debootstrap and kept in build/debian-root:

  bare_root()     a minimal Debian with git, as a new user's machine starts
  minimal_root()  that, with a C compiler, pkg-config and CMake (the package
                  test's consumers build with them)

Chroot(into, base) works in a fresh copy of one of them: apt answers from the
machine's own sources, and every package fetched is kept in
build/debian-root/archives for the next copy. Several tests may make or use
the roots at once: one makes them at a time.
"""
import contextlib
import fcntl
import glob
import os
import re
import shutil
import subprocess

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ROOT_CACHE = os.path.join(SOURCE, "build", "debian-root")
ARCHIVES = os.path.join(ROOT_CACHE, "archives")
TOOLS = ["gcc", "libc6-dev", "pkgconf", "cmake", "make"]


def debian_sources():
    """(mirror, suite, components) of each of the machine's Debian sources for
    its own release (suite CODENAME, CODENAME-updates, ...), the release
    itself first."""
    codename = ""
    with open("/etc/os-release", encoding="utf-8") as f:
        for line in f:
            if line.startswith("VERSION_CODENAME="):
                codename = line.split("=", 1)[1].strip().strip('"')
    found = []
    files = glob.glob("/etc/apt/sources.list") + glob.glob("/etc/apt/sources.list.d/*.list") + \
        glob.glob("/etc/apt/sources.list.d/*.sources")
    for path in sorted(files):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if path.endswith(".sources"):
            for stanza in re.split(r"\n\s*\n", text):
                fields = dict(re.findall(r"^([\w-]+):[ \t]*(.*)$", stanza, flags=re.M))
                if "deb" not in fields.get("Types", "").split():
                    continue
                for suite in fields.get("Suites", "").split():
                    for uri in fields.get("URIs", "").split():
                        found.append((uri, suite, fields.get("Components", "main")))
        else:
            for m in re.finditer(r"^deb\s+(?:\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.*)$", text,
                                 flags=re.M):
                found.append((m.group(1), m.group(2), m.group(3).strip()))
    mine = [s for s in found if s[1] == codename or s[1].startswith(codename + "-")]
    mine.sort(key=lambda s: s[1] != codename)
    if not mine or mine[0][1] != codename:
        raise AssertionError("no Debian source for %r in /etc/apt" % codename)
    return mine


@contextlib.contextmanager
def _one_maker():
    os.makedirs(ROOT_CACHE, exist_ok=True)
    with open(os.path.join(ROOT_CACHE, "lock"), "w", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def _link_all(pattern, into):
    """Each file of pattern into the folder into, where it is not yet: as a
    link, so that a reader never sees half a file."""
    os.makedirs(into, exist_ok=True)
    for f in glob.glob(pattern):
        target = os.path.join(into, os.path.basename(f))
        if not os.path.exists(target):
            try:
                os.link(f, target)
            except FileExistsError:
                pass
            except OSError:
                shutil.copy(f, target)


class Chroot:
    """A fresh copy of base at into, its apt set up; run() runs a shell
    command inside it as root. With proc, /proc is mounted there as on a
    machine (process substitution needs /dev/fd) until remove()."""

    def __init__(self, into, base, proc=False):
        self.root = into
        self.proc = os.path.join(into, "proc")
        self.remove()
        os.makedirs(os.path.dirname(into), exist_ok=True)
        subprocess.run(["cp", "-a", base, into], check=True)
        if proc:
            subprocess.run(["mount", "-t", "proc", "proc", self.proc], check=True)
        shutil.copy("/etc/resolv.conf", os.path.join(into, "etc", "resolv.conf"))
        # The machine's own suites, its updates and security ones among them.
        with open(os.path.join(into, "etc", "apt", "sources.list"), "w", encoding="utf-8") as f:
            f.writelines("deb %s %s %s\n" % s for s in debian_sources())
        # The packages already fetched, by earlier roots or by this machine's
        # own apt: apt checks each against the sources' hashes before use.
        for fetched in (ARCHIVES, "/var/cache/apt/archives"):
            _link_all(os.path.join(fetched, "*.deb"),
                      os.path.join(into, "var", "cache", "apt", "archives"))

    def run(self, cmd, timeout=900):
        env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
               "DEBIAN_FRONTEND": "noninteractive", "LC_ALL": "C.UTF-8", "HOME": "/root"}
        return subprocess.run(["chroot", self.root, "bash", "-c", cmd], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=timeout)

    def keep_fetched(self):
        _link_all(os.path.join(self.root, "var", "cache", "apt", "archives", "*.deb"), ARCHIVES)

    def remove(self):
        if os.path.ismount(self.proc):
            subprocess.run(["umount", "-l", self.proc], check=True)
        shutil.rmtree(self.root, ignore_errors=True)


def _checked(r, what):
    if r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s\n%s" % (what, r.returncode, r.stdout[-3000:],
                                                          r.stderr[-3000:]))


def bare_root():
    base = os.path.join(ROOT_CACHE, "bare")
    with _one_maker():
        if os.path.isdir(base):
            return base
        mirror, suite, _ = debian_sources()[0]
        making = base + ".new"
        shutil.rmtree(making, ignore_errors=True)
        r = subprocess.run(["debootstrap", "--variant=minbase", "--include=git", suite, making,
                            mirror], capture_output=True, text=True, timeout=1200)
        _checked(r, "debootstrap %s %s" % (suite, mirror))
        # The packages fetched are kept apart (ROOT_CACHE/archives), not in the root.
        _link_all(os.path.join(making, "var", "cache", "apt", "archives", "*.deb"), ARCHIVES)
        for deb in glob.glob(os.path.join(making, "var", "cache", "apt", "archives", "*.deb")):
            os.remove(deb)
        os.rename(making, base)
        return base


def minimal_root():
    bare = bare_root()
    base = os.path.join(ROOT_CACHE, "base")
    with _one_maker():
        if os.path.isdir(base):
            return base
        root = Chroot(base + ".new", bare)
        r = root.run("apt-get update -q && apt-get install -y -q --no-install-recommends "
                     + " ".join(TOOLS))
        root.keep_fetched()
        _checked(r, "installing %s in the minimal root" % " ".join(TOOLS))
        for deb in glob.glob(os.path.join(root.root, "var", "cache", "apt", "archives", "*.deb")):
            os.remove(deb)
        os.rename(root.root, base)
        return base
