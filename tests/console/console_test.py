#!/usr/bin/env python3
"""Runs the vereroz console the way a person or a script does and checks what
it shows: on the small network in network/ (simulated backend), or, with
--system, against the platform's own answers (the real DLL under Wine)."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from xml.etree import ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
# Set by main() through the environment before this module is loaded for the
# run, so that the skip decorators see it.
CFG = argparse.Namespace(program=os.environ.get("VZC_PROGRAM"),
                         wine=os.environ.get("VZC_WINE") or None,
                         system=os.environ.get("VZC_SYSTEM") == "1")


class Result:
    def __init__(self, code, out, err):
        self.code = code
        self.out = out.decode("utf-8")
        self.err = err.decode("utf-8", "replace")

    def __repr__(self):
        return f"exit {self.code}\n--- stdout\n{self.out}--- stderr\n{self.err}"


def host_path(path):
    """A path as the program sees it (Wine maps the Unix root to Z:)."""
    path = os.path.abspath(path)
    return "Z:" + path.replace("/", "\\") if CFG.wine else path


def run(*args, stdin=b"", env=None, timeout=120, **popen):
    cmd = ([CFG.wine] if CFG.wine else []) + [CFG.program, *args]
    full_env = dict(os.environ)
    full_env.pop("VZ_PLATFORM_BACKEND", None)
    full_env.pop("VZ_PLATFORM_NETWORK", None)
    full_env["WINEDEBUG"] = "-all"
    full_env.update(env or {})
    # Files, not pipes: Wine's helper processes inherit the streams and would
    # hold a pipe open for seconds after the program has ended.
    with tempfile.TemporaryFile() as i, tempfile.TemporaryFile() as o, \
            tempfile.TemporaryFile() as e:
        i.write(stdin)
        i.seek(0)
        code = subprocess.run(cmd, stdin=i, stdout=o, stderr=e, env=full_env, timeout=timeout,
                              **popen).returncode
        o.seek(0)
        e.seek(0)
        return Result(code, o.read(), e.read())


NET = os.path.join(HERE, "network")
SUBCOMMANDS = ["domains", "servers", "share-check", "forest", "validate", "path", "computers",
               "containers"]
GLOBALS = ["--network", "--json", "--trace", "--ascii", "--library"]


def on_net(*args, **kw):
    return run("--network", host_path(NET), *args, **kw)


class Case(unittest.TestCase):
    def expect(self, result, code, out=None):
        self.assertEqual(result.code, code, repr(result))
        if out is not None:
            self.assertEqual(result.out, out, repr(result))

    def doc(self, result, code):
        self.assertEqual(result.code, code, repr(result))
        return json.loads(result.out)


class CommandLine(Case):
    """Arguments, help and version: the same whatever the backend."""

    def test_version(self):
        r = run("--version")
        self.expect(r, 0)
        self.assertRegex(r.out, r"^vereroz \d+\.\d+\.\d+\n$")

    def test_help_of_every_subcommand(self):
        for sub in SUBCOMMANDS:
            with self.subTest(sub=sub):
                r = run(sub, "--help")
                self.expect(r, 0)
                self.assertIn(f"Usage: vereroz {sub}", r.out)
                # The global options named on a line of their own, which
                # starts with a word: option lists are read from the lines
                # that start with an option, and these are not the
                # subcommand's.
                footer = [line for line in r.out.splitlines()
                          if line.startswith("Global options, also after the subcommand:")]
                self.assertEqual(len(footer), 1, r.out)
                for option in GLOBALS:
                    self.assertIn(option, footer[0])
                self.assertFalse(re.search(r"^\s+--(json|trace|ascii|network|library)\b", r.out,
                                           re.M), r.out)
        r = run("--help")
        self.expect(r, 0)
        self.assertIn("Exit codes:", r.out)

    def test_usage_errors(self):
        # One line saying what was wrong, then the pointer to the help.
        cases = [
            ([], "a subcommand is required; the subcommands: " + ", ".join(SUBCOMMANDS)),
            (["--json"], "a subcommand is required;"),
            (["servers"], "servers: DOMAIN is required"),                # a missing argument
            (["--network"], "--network: 1 required FILE-OR-FOLDER missing"),
            (["domains", "--no-such-flag"], "domains: The following argument was not expected: "
                                            "--no-such-flag"),
            (["--no-such-flag", "domians"], "unknown option '--no-such-flag' before the "
                                            "subcommand"),
            (["forest", "--format", "png"], "forest: --format: png not in {text,dot,svg}"),
            (["validate", "acme.test", "-w", "x"], "validate: --user is required"),
            (["validate", "acme.test", "-u", "a@b", "-W", "-w", "x"],
             "validate: --prompt excludes --password"),
            (["validate", "acme.test", "-u", "a@b", "-w"], "-w needs a value"),
            (["computers", "acme.test", "-u", "a@b"], "computers: --user, the password options, "
                                                      "--jobs and --format are taken only with "
                                                      "--subtree"),
            (["computers", "acme.test", "--jobs", "2"], "computers: --user, the password"),
            (["computers", "acme.test", "--subtree", "-w", "x"], "computers: --subtree needs "
                                                                "--user"),
            # A command that takes a password shows no value it refused.
            *((["computers", "acme.test", "--subtree", *bad],
               "computers: a value that an option does not take")
              for bad in (["--jobs", "0"], ["--jobs", "65"], ["--format", "dot"])),
            (["--json", "forest", "--format", "dot"],
             "--json and --format dot|svg cannot be combined"),
            (["validate", "acme.test", "-u", "a@b"], "no password given"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                r = run(*args)
                lines = r.err.splitlines()
                self.assertEqual(len(lines), 2, r.err)
                self.assertTrue(lines[0].startswith("vereroz: " + said), r.err)
                self.assertEqual(lines[1], "Run with --help for more information.")
                if "--json" in args:
                    self.assertUsageDocument(r, lines[0])
                else:
                    self.expect(r, 2, "")

    def test_every_usage_error_under_json_is_a_document(self):
        # Wherever the refusal is made (before the parse, by the parser,
        # before a password is read, when the network is chosen), a script
        # reads the same document, and the person the same two lines.
        with tempfile.TemporaryDirectory() as tmp:
            cases = [
                (["share-check", "\\\\ACME-FILES"], "share-check"),          # a server alone
                (["share-check", "ACME-FILES\\Docs", "-u", "ACME\\erin"], "share-check"),
                (["validate", "acme.test", "-u", "a@b"], "validate"),       # stdin closed
                (["validate", "acme.test", "-u", "a@b", "-y", os.path.join(tmp, "absent")],
                 "validate"),
                (["--network", host_path(os.path.join(tmp, "absent.json")), "domains"], "domains"),
                (["domains", "--no-such-flag"], "domains"),
                (["--no-such-flag", "domains"], "domains"),     # told as the subcommand's
                (["forrest"], None),
            ]
            # -w's value is taken before the parse: a --json after it is the value.
            cases = [(args, command, ("first", "last")) for args, command in cases]
            cases.append((["validate", "acme.test", "-u", "a@b", "-w"], None, ("first",)))
            for args, command, places in cases:
                for where in places:
                    # After the words the parser stops at, --json is still seen.
                    words = ["--json", *args] if where == "first" else [*args, "--json"]
                    with self.subTest(args=words):
                        r = run(*words, stdin=b"")
                        lines = r.err.splitlines()
                        self.assertEqual(len(lines), 2, repr(r))
                        doc = self.assertUsageDocument(r, lines[0])
                        self.assertEqual(doc["command"], command, r.out)

    def assertUsageDocument(self, r, line):
        """The document of a usage error: its cause says what the line says."""
        doc = self.doc(r, 2)
        self.assertEqual(doc["result"], False)
        self.assertEqual(doc["status"]["cause"]["id"], "usage", r.out)
        self.assertEqual("vereroz: " + doc["status"]["cause"]["text"], line)
        self.assertEqual(doc["status"]["cause"]["remedy"], "Run with --help for more information.")
        return doc

    def test_unknown_subcommand(self):
        # The word in the subcommand's place, the nearest subcommand when it
        # is near enough, and the list of them.
        cases = [
            (["forrest"], "forrest", "forest"),
            (["--network", host_path(NET), "forrest"], "forrest", "forest"),
            (["--json", "--ascii", "FORREST"], "FORREST", "forest"),    # case ignored
            (["vaildate", "acme.test", "-u", "a@b"], "vaildate", "validate"),  # a swap
            (["sharecheck", "\\\\ACME-FILES\\Docs"], "sharecheck", "share-check"),
            (["computer", "acme.test"], "computer", "computers"),
            (["contaners", "--json"], "contaners", "containers"),
            (["--trace", "--", "domians"], "domians", "domains"),
            (["pth"], "pth", "path"),
            (["ptah"], "ptah", "path"),                 # a swap is one slip
            (["pa"], "pa", None),               # two slips are too many in a short name
            (["vxlxdxte"], "vxlxdxte", None),   # three slips
            (["help"], "help", None),
        ]
        for args, word, nearest in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.expect(r, 2, None if "--json" in args else "")
                offer = f" (did you mean '{nearest}'?)" if nearest else ""
                self.assertEqual(r.err.splitlines()[0],
                                 f"vereroz: unknown subcommand '{word}'{offer}; the subcommands: "
                                 + ", ".join(SUBCOMMANDS))

    @unittest.skipIf(CFG.wine, "man finds a page beside a Linux program")
    @unittest.skipUnless(shutil.which("man"), "needs man-db")
    def test_manual_page_from_the_build_tree(self):
        # man looks in DIR/../share/man for each DIR on PATH.
        folder = os.path.dirname(CFG.program)
        env = {k: v for k, v in os.environ.items() if k != "MANPATH"}
        env.update(PATH=folder + os.pathsep + env.get("PATH", ""), MANWIDTH="80", MANPAGER="cat",
                   PAGER="cat")
        where = subprocess.run(["man", "-w", "vereroz"], env=env, capture_output=True, text=True)
        self.assertEqual(where.returncode, 0, where.stderr)
        self.assertEqual(os.path.realpath(where.stdout.strip()),
                         os.path.realpath(os.path.join(folder, "..", "share", "man", "man1",
                                                       "vereroz.1")))
        page = subprocess.run(["man", "vereroz"], env=env, capture_output=True, text=True)
        self.assertEqual(page.returncode, 0, page.stderr)
        self.assertIn("vereroz - ask the vereroz library", page.stdout)
        self.assertIn(run("--version").out.strip(), page.stdout)

    @unittest.skipIf(CFG.wine or CFG.system, "shell examples on the simulated network")
    @unittest.skipUnless(shutil.which("man") and shutil.which("dot"), "needs man-db and Graphviz")
    def test_examples_on_the_example_network_run(self):
        # The manual page's and docs/console.md's examples that claim the
        # example network, run as typed; each prints or writes something.
        folder = os.path.dirname(CFG.program)
        page = os.path.join(folder, "..", "share", "man", "man1", "vereroz.1")
        text = subprocess.run(["man", "--nh", "--nj", "-l", page], capture_output=True, text=True,
                              env=dict(os.environ, MANWIDTH="80"), check=True).stdout
        text = text[text.index("\nEXAMPLES\n"):text.index("\nSEE ALSO\n")]
        source = os.path.join(HERE, "..", "..")
        with open(os.path.join(source, "docs", "console.md"), encoding="utf-8") as f:
            guide = f.read()
        examples = os.path.abspath(os.path.join(source, "examples", "default"))
        commands = [line.strip() for line in re.sub(r"\\\n\s*", "", text).splitlines()
                    if line.strip().startswith("VZ_PLATFORM_BACKEND=sim ")]
        commands += [line.strip().replace("examples/default", examples)
                     for line in guide.splitlines()
                     if line.startswith("    vereroz --network examples/default ")]
        self.assertTrue(commands)
        env = {k: v for k, v in os.environ.items() if not k.startswith("VZ_PLATFORM_")}
        env["PATH"] = folder + os.pathsep + env.get("PATH", "")
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "pw.txt"), "w") as f:
                f.write("Corp!Admin1\n")
            os.chmod(os.path.join(tmp, "pw.txt"), 0o600)
            for command in commands:
                with self.subTest(command=command):
                    r = subprocess.run(["bash", "-c", command], cwd=tmp, env=env,
                                       input="Corp!Admin1\n", capture_output=True, text=True,
                                       timeout=120)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    written = re.search(r">\s*(\S+)$", command)
                    if written:
                        with open(os.path.join(tmp, written.group(1))) as f:
                            shown = f.read()
                        self.assertIn("<svg", shown)
                    else:
                        self.assertTrue(r.stdout.strip(), r.stderr)

    def test_missing_library_and_export(self):
        r = run("--library", host_path(os.path.join(HERE, "no-such-library")), "domains")
        self.expect(r, 3)
        self.assertIn("no library at", r.err)
        # A library without the exports (the event log) is refused by name.
        other = "vantrel.dll" if CFG.wine else "libvantrel.so"
        r = run("--library", host_path(os.path.join(os.path.dirname(CFG.program), other)),
                "--json", "servers", "ACME")
        self.expect(r, 3)
        self.assertRegex(r.err, r"has no export (EnumServers|FreeNetResources)")
        self.assertIn("error", json.loads(r.out))

    def test_bad_network_description(self):
        with tempfile.TemporaryDirectory() as tmp:
            broken = os.path.join(tmp, "broken.json")
            with open(broken, "w") as f:
                f.write('{"servers": {')
            empty = os.path.join(tmp, "empty")
            os.mkdir(empty)
            cases = [(os.path.join(tmp, "absent.json"), "no network description"),
                     (broken, "is not valid JSON"),
                     (empty, "holds no section file")]
            for path, message in cases:
                with self.subTest(path=os.path.basename(path)):
                    r = run("--network", host_path(path), "servers", "ACME")
                    self.expect(r, 2, "")
                    self.assertIn(message, r.err)
                    self.assertEqual(r.err.splitlines()[1], "Run with --help for more information.")
                    doc = self.doc(run("--json", "--network", host_path(path), "servers", "ACME"), 2)
                    self.assertIn(message, doc["status"]["cause"]["text"])

    @unittest.skipIf(CFG.system, "the simulated network refuses descriptions")
    def test_refused_network_description(self):
        # Well-formed JSON the simulation refuses: the file, the place in it
        # and the reason, for every command; never an empty network.
        def folder_of(name, section):
            folder = os.path.join(tmp, name)
            os.mkdir(folder)
            for key, body in section.items():
                with open(os.path.join(folder, key + ".json"), "w") as f:
                    json.dump(body, f)
            return folder

        with tempfile.TemporaryDirectory() as tmp:
            directory = {"directory": {"domains": [{"netbios": "ACME"}]}}
            folder = folder_of("net", directory)
            provider = folder_of("mpr", {"network": {"providers": [{"name": "P"}]}})
            single = os.path.join(tmp, "single.json")
            with open(single, "w") as f:
                json.dump(directory, f)
            sep = "\\" if CFG.wine else "/"
            cases = [(folder, "net%sdirectory.json: directory: domains[0]" % sep, "dns"),
                     (provider, "mpr%snetwork.json: network.providers[0]" % sep, "netType"),
                     (single, "single.json: directory: domains[0]", "dns")]
            for path, where, why in cases:
                for args in (["domains"], ["--json", "forest"], ["computers", "acme.test"]):
                    with self.subTest(path=os.path.basename(path), args=args):
                        r = run("--network", host_path(path), *args)
                        self.expect(r, 2, None if "--json" in args else "")
                        if "--json" in args:
                            cause = json.loads(r.out)["status"]["cause"]
                            self.assertEqual(cause["id"], "usage")
                            self.assertIn(where, cause["text"])
                        self.assertIn("network description refused", r.err)
                        self.assertIn(where, r.err)
                        self.assertIn(why, r.err)
            # The trace holds the platform's record, among the library's own.
            r = run("--network", host_path(folder), "--trace", "domains")
            self.expect(r, 2, "")
            self.assertRegex(r.err,
                             r"\[ERROR\] Platform: network description refused: .*domains\[0\]")
            self.assertRegex(r.err, r"\[INFO\] Enum Domains")


class Passwords(Case):
    """Where a password comes from, and that it is never shown."""

    def test_refused_prompt_reads_nothing(self):
        # No password given, standard input is not a terminal and is empty:
        # refused before the library is loaded.
        for stdin, message in [(b"", "no password given"), (b"\n", "empty password is refused")]:
            with self.subTest(stdin=stdin):
                r = run("--trace", "validate", "acme.test", "-u", "root@acme.test", stdin=stdin)
                self.expect(r, 2, "")
                self.assertIn(message, r.err)
                self.assertNotIn("[INFO]", r.err)

    def test_unreadable_password_file(self):
        r = run("validate", "acme.test", "-u", "root@acme.test", "-y",
                host_path(os.path.join(HERE, "no-such-file")))
        self.expect(r, 2, "")
        self.assertIn("cannot read the password file", r.err)

    def test_password_file_not_a_file(self):
        # Refused at once, before anything is read: a pipe without a writer
        # would hold the console for ever, a directory reads as nothing.
        with tempfile.TemporaryDirectory() as tmp:
            kinds = [("directory", tmp)]
            if not CFG.wine:
                fifo = os.path.join(tmp, "fifo")
                os.mkfifo(fifo)
                kinds += [("named pipe", fifo), ("device", "/dev/null")]
            for kind, path in kinds:
                with self.subTest(kind=kind):
                    r = on_net("validate", "acme.test", "-u", "root@acme.test", "-y",
                               host_path(path), timeout=20)
                    self.expect(r, 2, "")
                    self.assertIn("the password file " + host_path(path) +
                                  " is not a regular file", r.err)

    @unittest.skipIf(CFG.wine, "Windows shows no Unix permissions")
    def test_password_file_others_may_read(self):
        with tempfile.TemporaryDirectory() as tmp:
            pw = os.path.join(tmp, "pw")
            with open(pw, "w") as f:
                f.write("Root-Pass-1\n")
            for mode, warned in [(0o600, False), (0o400, False), (0o640, True), (0o604, True),
                                 (0o644, True)]:
                with self.subTest(mode=oct(mode)):
                    os.chmod(pw, mode)
                    r = on_net("validate", "acme.test", "-u", "root@acme.test", "-y", pw)
                    self.expect(r, 0)
                    warning = "vereroz: warning: others than its owner may read the password " \
                              "file " + pw
                    self.assertEqual(warning in r.err, warned, repr(r))

    @unittest.skipIf(CFG.system, "needs the simulated shares")
    def test_share_check_sources(self):
        remote = "\\\\ACME-FILES\\Docs"
        with tempfile.TemporaryDirectory() as tmp:
            crlf = os.path.join(tmp, "crlf")
            with open(crlf, "wb") as f:
                f.write(b"Erin-Pass-2\r\nsecond line\n")
            cases = [
                (["-w", "Erin-Pass-2"], b"", 0),
                (["--password=Erin-Pass-2"], b"", 0),
                (["-y", host_path(crlf)], b"", 0),
                ([], b"Erin-Pass-2\n", 0),                  # prompt, stdin not a terminal
                (["-W"], b"Erin-Pass-2", 0),                # last line without newline
                (["-w", "Erin-Pass-9"], b"", 1),
            ]
            for extra, stdin, code in cases:
                with self.subTest(extra=extra, stdin=stdin):
                    r = on_net("share-check", remote, "-u", "ACME\\erin", *extra, stdin=stdin)
                    self.expect(r, code)
                    self.assertNotIn("Pass", r.out + r.err)

    @unittest.skipIf(CFG.system, "needs the simulated shares")
    def test_password_never_shown_nor_recorded(self):
        secret = "Erin-Pass-2"
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "records.log")
            for extra in [[], ["--json"]]:
                r = on_net("--trace", *extra, "share-check", "\\\\ACME-FILES\\Docs", "-u",
                           "ACME\\erin", "-w", secret, env={"VANTREL_LOG": host_path(log)})
                self.expect(r, 0)
                self.assertNotIn(secret, r.out + r.err)
            # A refused attempt writes a record: it must not carry the password.
            r = on_net("--trace", "share-check", "\\\\ACME-FILES\\Docs", "-u", "ACME\\erin",
                       "-w", "Wrong-" + secret, env={"VANTREL_LOG": host_path(log)})
            self.expect(r, 1)
            self.assertIn("[ERROR] ConnectToSharedResource: Error: 86", r.err)
            # The directory calls name the password in their records.
            for args in [["validate", "acme.test"], ["path", "acme.test"]]:
                r = on_net(*args, "-u", "erin@acme.test", "-w", secret,
                           env={"VANTREL_LOG": host_path(log)})
                self.assertIn(r.code, (0, 1), repr(r))
                self.assertNotIn(secret, r.out + r.err)
            with open(log, encoding="utf-8", errors="replace") as f:
                records = f.read()
            self.assertIn("ConnectToSharedResource", records)
            self.assertIn("(***********)", records)
            self.assertNotIn(secret, records)

    def test_password_typed_without_its_option_is_not_shown(self):
        secret = "Erin-Pass-2"
        not_shown = "not shown"
        cases = [(["validate", "acme.test", "-u", "erin@acme.test", secret], not_shown),
                 (["path", "acme.test", secret, "-u", "erin@acme.test"], not_shown),
                 (["containers", "acme.test", "-u", "erin@acme.test", "--pasword", secret],
                  not_shown),
                 (["share-check", "\\\\ACME-FILES\\Docs", "-u", "ACME\\erin", secret],
                  not_shown),
                 (["validate", "acme.test", "-u", "erin@acme.test", "--json=" + secret],
                  not_shown),
                 # The subcommand mistyped: only the word in its place is shown.
                 (["valdate", "acme.test", "-u", "erin@acme.test", secret],
                  "unknown subcommand 'valdate'"),
                 (["-y", secret, "valdate", "acme.test"], "unknown option '-y'"),
                 (["-w" + secret, "valdate", "acme.test"], "unknown option '-w'"),
                 (["--pasword=" + secret, "valdate"], "unknown option '--pasword'")]
        for i, (args, said) in enumerate(cases):
            with self.subTest(case=i):
                r = on_net(*args)
                # A --json given, even with a value, asks for the document.
                self.expect(r, 2, None if any(a.startswith("--json") for a in args) else "")
                self.assertIn(said, r.err)
                if said == not_shown:
                    self.assertIn("vereroz: %s: " % args[0], r.err)
                self.assertNotIn(secret, r.err + r.out)
        # Commands without a password say what they did not expect.
        r = on_net("servers", "ACME", "Extra")
        self.expect(r, 2, "")
        self.assertIn("not expected: Extra", r.err)

    @unittest.skipIf(CFG.wine or CFG.system, "a terminal of our own needs a Linux pty")
    def test_terminal_prompt_does_not_echo(self):
        import pty
        import select
        master, slave = pty.openpty()
        env = dict(os.environ, VZ_PLATFORM_BACKEND="", WINEDEBUG="-all")
        proc = subprocess.Popen([CFG.program, "--network", NET, "share-check",
                                 "\\\\ACME-FILES\\Docs", "-u", "ACME\\erin", "-W"],
                                stdin=slave, stdout=subprocess.PIPE, stderr=slave, env=env)
        os.close(slave)
        seen = b""
        while b"Password for ACME\\erin: " not in seen:
            ready, _, _ = select.select([master], [], [], 30)
            self.assertTrue(ready, seen)
            seen += os.read(master, 1024)
        os.write(master, b"Erin-Pass-2\n")
        out, _ = proc.communicate(timeout=300)
        try:
            while select.select([master], [], [], 0.2)[0]:
                seen += os.read(master, 1024)
        except OSError:
            pass
        os.close(master)
        self.assertEqual(proc.returncode, 0, out)
        self.assertIn(b"connection was made", out)
        self.assertNotIn(b"Erin-Pass-2", seen)


class UserFiles(Case):
    """Files a person names: refused at once and by name when they are no
    regular file or too large, never read for ever or waited on."""

    def test_files_refused_by_name(self):
        def description(tmp):
            return ["--network", host_path(tmp), "domains"]

        def password(path):
            return ["--network", host_path(NET), "validate", "acme.test", "-u",
                    "root@acme.test", "-y", host_path(path)]

        def fifo(tmp):
            path = os.path.join(tmp, "fifo.json")
            os.mkfifo(path)
            return path

        def folder_as_section(tmp):
            net = os.path.join(tmp, "net")
            shutil.copytree(NET, net)
            os.remove(os.path.join(net, "hosts.json"))
            os.mkdir(os.path.join(net, "hosts.json"))
            return net

        def sparse(tmp, name, size):
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.truncate(size)
            return path

        def deep(tmp):
            # 16 MB of nesting under a section: the simulation's own bound.
            path = os.path.join(tmp, "deep.json")
            levels = 8 * 1000 * 1000 - 8
            with open(path, "w") as f:
                f.write('{"network":' + "[" * levels + "]" * levels + "}")
            return path

        def nul_password(tmp):
            # Its first bytes are the right password: a cut one would pass.
            path = os.path.join(tmp, "pw")
            with open(path, "wb") as f:
                f.write(b"Root-Pass-1\0more\n")
            os.chmod(path, 0o600)
            return path

        sep = "\\" if CFG.wine else "/"
        unix, sim = not CFG.wine, not CFG.system
        cases = [
            # (what, where it runs, the arguments made in tmp, what the refusal says)
            ("a device", unix, lambda tmp: description("/dev/zero"),
             "the network description /dev/zero is not a regular file"),
            ("a named pipe without a writer", unix, lambda tmp: description(fifo(tmp)),
             "fifo.json is not a regular file"),
            ("a folder as a section file", True, lambda tmp: description(folder_as_section(tmp)),
             "net%shosts.json is not a regular file" % sep),
            ("an over-size file", True,
             lambda tmp: description(sparse(tmp, "big.json", (16 << 20) + 1)),
             "big.json is larger than 16 MiB"),
            ("16 MB of nesting", sim, lambda tmp: description(deep(tmp)),
             "deep.json: network[0][0][0][0][0][0][0][0] ... "),
            ("a password file with a NUL", True, lambda tmp: password(nul_password(tmp)),
             "pw holds a NUL byte"),
            ("an over-size password file", True,
             lambda tmp: password(sparse(tmp, "pw", 4097)), "pw is larger than 4 KiB"),
        ]
        for what, runs, make, refusal in cases:
            if not runs:
                continue
            with self.subTest(what=what), tempfile.TemporaryDirectory() as tmp:
                args = make(tmp)
                began = time.monotonic()
                r = run(*args, timeout=60)
                took = time.monotonic() - began
                self.expect(r, 2, "")
                self.assertIn(refusal, r.err)
                self.assertLess(len(r.err), 400, r.err[:400])
                if not CFG.wine:
                    self.assertLess(took, 1, repr(r))

    def test_typed_password_with_a_nul_is_refused(self):
        # Its first bytes are the right password: a cut one would pass.
        r = on_net("validate", "acme.test", "-u", "root@acme.test", "-W",
                   stdin=b"Root-Pass-1\0more\n")
        self.expect(r, 2, "")
        self.assertIn("the password given holds a NUL byte", r.err)


@unittest.skipIf(CFG.system, "needs the simulated network")
class Neighbourhood(Case):
    """Domains, servers and shares of the small network."""

    def test_domains_list(self):
        # The provider's top level, whatever each entry is.
        self.expect(on_net("domains"), 0, "ACME\nGARAGE\n\\\\STRAY\n")
        # The walk from the top of the network keeps the domains of the
        # provider's own network only.
        doc = self.doc(on_net("--json", "domains", "--walk"), 0)
        self.assertEqual(doc, {"command": "domains", "walk": True, "result": True,
                               "domains": ["ACME", "GARAGE"], "status": None, "note": None,
                               "noteCause": None})

    def test_servers_list(self):
        # Paged answers joined, Windows 9x machines left out, workstations
        # left out by the browser.
        self.expect(on_net("servers", "ACME"), 0, "ACME-DC1\nACME-FILES\nACME-PRINT\n")
        r = on_net("servers", "GARAGE")
        self.expect(r, 0, "(no servers in GARAGE)\n")
        # An unreachable browser and an unknown domain are true answers with
        # no servers too: the person learns that, and how to tell them apart.
        for name in ["OFFLINE", "NOSUCH"]:
            with self.subTest(name):
                doc = self.doc(on_net("--json", "servers", name), 0)
                note = doc.pop("note")
                # The simulation states no cause: the note says what the list may mean.
                self.assertEqual(doc, {"command": "servers", "domain": name, "result": True,
                                       "servers": [], "status": None, "noteCause": None})
                for word in ["no domain or workgroup named " + name, "browse service",
                             "stated no cause", "vereroz domains", "--trace servers " + name]:
                    self.assertIn(word, note)
                self.assertIn(note, on_net("servers", name).err)
        self.assertIsNone(self.doc(on_net("--json", "servers", "ACME"), 0)["note"])
        doc = self.doc(on_net("--json", "servers", "acme"), 0)
        self.assertEqual(doc["servers"], ["ACME-DC1", "ACME-FILES", "ACME-PRINT"])

    def test_share_check_answers(self):
        docs = "\\\\ACME-FILES\\Docs"
        cases = [
            (["-u", "ACME\\erin", "-w", "Erin-Pass-2"], 0,
             docs + ": the connection was made as ACME\\erin; cancelled " + docs + " afterwards\n"),
            ([], 0, docs + ": the connection was made as the current user; cancelled " + docs +
             " afterwards\n"),
            (["-u", "ACME\\frank", "-w", "Frank-Pass-3"], 1, None),   # disabled
            (["-u", "ACME\\nobody", "-w", "x"], 1, None),
        ]
        for extra, code, out in cases:
            with self.subTest(extra=extra):
                r = on_net("share-check", docs, *extra)
                # A refusal is told on standard error, nothing on standard output.
                self.expect(r, code, out if code == 0 else "")
                if code == 1:
                    self.assertIn("the connection was refused", r.err)
        # A server that does not answer is not said to have refused anyone;
        # the document carries the code the platform answered and its cause.
        r = on_net("share-check", "\\\\ACME-PRINT\\queue", "-c", "Q:")
        self.expect(r, 1, "")
        self.assertTrue(r.err.startswith("\\\\ACME-PRINT\\queue: the server could not be reached\n"), r.err)
        self.assertIn("the platform answered code 53", r.err)
        doc = self.doc(on_net("--json", "share-check", "\\\\ACME-PRINT\\queue", "-c", "Q:"), 1)
        cause = doc["status"].pop("cause")
        self.assertEqual(doc, {"command": "share-check", "remote": "\\\\ACME-PRINT\\queue",
                               "connection": "Q:", "cancelled": False, "cancelCause": None,
                               "user": None, "result": False, "value": 0, "code": 53, "status": {}})
        self.assertEqual(cause["id"], "unreachable")
        ok = self.doc(on_net("--json", "share-check", docs, "-u", "ACME\\erin", "-w", "Erin-Pass-2"), 0)
        self.assertEqual((ok["code"], ok["status"], ok["cancelled"], ok["cancelCause"]),
                         (None, None, True, None))

    def test_cancel_of_a_connection_that_did_not_exist(self):
        # The library ignores its cancel's answer; the platform states that
        # no connection had the name, and the console says so. A refused
        # check cancels a connection it never made: that is not its cause.
        docs = "\\\\ACME-FILES\\Docs"
        cases = [
            (["-c", "\\\\nothere\\x"], 0, "\\\\nothere\\x", False),
            (["-c", docs.lower()], 0, docs.lower(), True),     # names ignore case
            (["-u", "ACME\\nobody", "-w", "x", "-c", "\\\\nothere\\x"], 1, "\\\\nothere\\x", False),
        ]
        for extra, code, name, cancelled in cases:
            with self.subTest(extra=extra):
                r = on_net("share-check", docs, *extra)
                self.assertEqual(r.code, code, repr(r))
                said = "no connection named " + name + " existed, so none was cancelled"
                if code == 0:
                    self.assertEqual(r.out, docs + ": the connection was made as the current "
                                     "user; " + (f"cancelled {name} afterwards" if cancelled
                                                 else said) + "\n")
                else:
                    self.assertNotIn(said, r.out + r.err)
                doc = self.doc(on_net("--json", "share-check", docs, *extra), code)
                self.assertEqual(doc["cancelled"], code == 0 and cancelled)
                stated = doc["cancelCause"]
                if code == 0 and not cancelled:
                    self.assertEqual(stated["id"], "no-such-connection")
                    self.assertIn(name, stated["text"])
                else:
                    self.assertIsNone(stated)
                if code == 1:
                    self.assertEqual(doc["status"]["cause"]["id"], "bad-password")

    def test_malformed_share_name_is_a_usage_error(self):
        # Refused before a password is asked for or the library is loaded,
        # without showing what was typed.
        for remote in ["ACME-FILES\\Docs", "\\ACME-FILES\\Docs\\", "\\\\\\ACME-FILES\\Docs",
                       "\\\\", "//ACME-FILES/Docs", "\\\\ACME-FILES\\\\Docs",
                       "\\\\ACME-FILES", "\\\\ACME-FILES\\"]:   # a server alone names no share
            for extra in [[], ["--json"]]:
                with self.subTest(remote=remote, extra=extra):
                    r = on_net(*extra, "share-check", remote, "-u", "ACME\\erin", stdin=b"")
                    self.expect(r, 2, None if extra else "")
                    self.assertIn("is not a share's name", r.err)
                    self.assertNotIn("ACME", r.err + r.out)
                    if extra:
                        self.assertEqual(json.loads(r.out)["status"]["cause"]["id"], "usage")
        # One trailing backslash is the platform's too: asked, not refused.
        for remote in ["\\\\ACME-FILES\\Docs\\", "\\\\ACME-FILES\\Docs\\Reports\\"]:
            with self.subTest(remote=remote):
                r = on_net("share-check", remote, "-u", "ACME\\erin", "-w", "wrong")
                self.assertNotEqual(r.code, 2, r.err)
                self.assertNotIn("is not a share's name", r.err)

    def test_trace_prints_records_as_they_happen(self):
        r = on_net("--trace", "share-check", "\\\\ACME-PRINT\\queue")
        self.expect(r, 1)
        self.assertRegex(r.err, r"\[ERROR\] ConnectToSharedResource: Error: 53 \(vereroz\.cpp:\d+\)\n")
        # Without --trace nothing of the log reaches the person.
        r = on_net("share-check", "\\\\ACME-PRINT\\queue")
        self.assertNotIn("[ERROR]", r.err)


ROOT = ["-u", "root@acme.test", "-w", "Root-Pass-1"]


@unittest.skipIf(CFG.system, "needs the simulated network")
class Streams(Case):
    """One rule for every subcommand: the answer on standard output, the
    verdict of a failure on standard error, a document on standard output
    under --json."""

    def test_failure_verdicts_on_standard_error(self):
        with tempfile.TemporaryDirectory() as tmp:
            bare = os.path.join(tmp, "bare.json")      # no network provider
            with open(bare, "w") as f:
                json.dump({"hosts": {}}, f)
            lone = os.path.join(tmp, "lone.json")      # a computer in no domain
            with open(lone, "w") as f:
                json.dump({"trusts": {"status": 1311}}, f)
            cases = [
                (bare, ["domains"]),
                (NET, ["share-check", "\\\\ACME-PRINT\\queue"]),
                (lone, ["forest"]),
                (NET, ["validate", "down.test", *ROOT]),
                (NET, ["path", "acme.test", "-u", "root@acme.test", "-w", "Root-Pass-9"]),
                (NET, ["computers", "down.test"]),
                (NET, ["containers", "down.test", *ROOT]),
            ]
            # servers answers false only when memory runs out; its empty
            # list's note goes to standard error (test_servers_list).
            self.assertEqual(sorted({args[0] for _, args in cases} | {"servers"}),
                             sorted(SUBCOMMANDS))
            for net, args in cases:
                with self.subTest(args=args):
                    r = run("--network", host_path(net), *args)
                    self.expect(r, 1, "")
                    self.assertIn("\n  ", r.err)      # the verdict and its indented lines
                    r = run("--network", host_path(net), "--json", *args)
                    doc = self.doc(r, 1)
                    self.assertEqual((doc["command"], doc["result"]), (args[0], False))


@unittest.skipIf(CFG.system, "needs the simulated network")
class Directory(Case):
    """Credential checks and paths in the small directory."""

    def test_validate(self):
        cases = [
            ("acme.test", ROOT, 0, "VEREROZ_SUCCESS"),
            ("LDAP://acme.test", ROOT, 0, "VEREROZ_SUCCESS"),
            ("acme.test", ["-u", "erin@acme.test", "-w", "Erin-Pass-2"], 1,
             "VEREROZ_VALIDATION_FAILED"),                       # not an administrator
            ("acme.test", ["-u", "root@acme.test", "-w", "Root-Pass-9"], 1,
             "VEREROZ_VALIDATION_FAILED"),
            ("acme.test", ["-u", "frank@acme.test", "-w", "Frank-Pass-3"], 1,
             "VEREROZ_VALIDATION_FAILED"),                       # disabled
            ("down.test", ROOT, 1, "VEREROZ_SERVER_UNREACHABLE"),
        ]
        for domain, creds, code, status in cases:
            with self.subTest(domain=domain, user=creds[1], password=creds[3]):
                doc = self.doc(on_net("--json", "validate", domain, *creds), code)
                self.assertEqual(doc["status"]["name"], status)
                self.assertEqual(doc["result"], code == 0)
        self.expect(on_net("validate", "acme.test", *ROOT), 0,
                    "root@acme.test is an administrator of acme.test (VEREROZ_SUCCESS)\n")
        r = on_net("validate", "down.test", *ROOT)
        self.expect(r, 1, "")
        self.assertTrue(r.err.startswith(
            "root@acme.test was not validated for down.test: VEREROZ_SERVER_UNREACHABLE\n  "), r)

    def test_path(self):
        cases = [
            ("acme.test", "LDAP://DC=acme,DC=test"),
            ("ldap://acme.test/OU=Staff,DC=acme,DC=test", "LDAP://OU=Staff,DC=acme,DC=test"),
        ]
        for target, path in cases:
            with self.subTest(target=target):
                self.expect(on_net("path", target, *ROOT), 0, path + "\n")
                doc = self.doc(on_net("--json", "path", target, *ROOT), 0)
                self.assertEqual(doc["path"], path)
                self.assertEqual(doc["status"], {"code": 0, "name": "VEREROZ_SUCCESS"})
        r = on_net("path", "acme.test", "-u", "root@acme.test", "-w", "Root-Pass-9")
        self.expect(r, 1, "")
        self.assertIn("VEREROZ_SERVER_UNREACHABLE", r.err)

    def test_password_from_file_and_prompt(self):
        with tempfile.TemporaryDirectory() as tmp:
            pw = os.path.join(tmp, "pw")
            with open(pw, "w") as f:
                f.write("Root-Pass-1\n")
            for extra, stdin in [(["-y", host_path(pw)], b""), (["-W"], b"Root-Pass-1\n"),
                                 ([], b"Root-Pass-1\r\n")]:
                with self.subTest(extra=extra):
                    r = on_net("--trace", "validate", "acme.test", "-u", "root@acme.test",
                               *extra, stdin=stdin)
                    self.expect(r, 0)
                    self.assertIn("[INFO] ValidateDomainUser: User : (root@acme.test) "
                                  "Password : (***********)", r.err)
                    self.assertNotIn("Root-Pass-1", r.out + r.err)


FOREST = """\
acme.test (ACME)  [tree root, two-way trust, native mode, transitive, uplevel]
└── ops.acme.test (OPS)  [primary, native mode]
    └── edge.ops.acme.test (EDGE)  [native mode, parent-child, transitive, uplevel]
toys.test (TOYS)  [tree root, transitive, uplevel]
vendor.test (VENDOR)  [outside the forest, trusted by this domain, forest, transitive, uplevel]
OLDNT  [outside the forest, trusts this domain, external, non-transitive, downlevel]
"""

CONTAINERS = """\
acme.test
├── Staff (organizationalUnit)
│   └── Laptops (organizationalUnit)
├── Users (container)
└── LostAndFound (lostAndFound)
    └── Recovered (organizationalUnit)
"""

CONTAINERS_ASCII = """\
acme.test
|-- Staff (organizationalUnit)
|   `-- Laptops (organizationalUnit)
|-- Users (container)
`-- LostAndFound (lostAndFound)
    `-- Recovered (organizationalUnit)
"""

STAFF = "LDAP://acme.test/OU=Staff,DC=acme,DC=test"

# PC1 and PC22 (a class in another case; the first of its two addresses);
# GHOST does not resolve, Zoe is a user, LT1 lies in a nested unit.
STAFF_COMPUTERS = """\
COMPUTER  ADDRESS
--------  ------------
PC1       10.1.0.21
PC22      172.16.200.3
"""


@unittest.skipIf(CFG.system, "needs the simulated network")
class Trees(Case):
    """The forest, the container tree and the computer table."""

    def test_forest(self):
        # EDGE comes before its parent in the trust records: placed all the same.
        self.expect(on_net("forest"), 0, FOREST)
        doc = self.doc(on_net("--json", "forest"), 0)
        roots = doc["forest"]
        self.assertEqual([r["netbios"] for r in roots], ["ACME", "TOYS", "VENDOR", "OLDNT"])
        ops = roots[0]["children"][0]
        self.assertEqual((ops["dns"], ops["flags"], ops["index"], ops["parentIndex"]),
                         ("ops.acme.test", 0x19, 2, 0))
        self.assertEqual(ops["children"][0]["netbios"], "EDGE")
        self.assertIsNone(roots[3]["dns"])
        # The kinds of each trust: the library's list leaves type and
        # attributes 0, the platform states them beside its answer (the
        # description's, else its defaults: 2 with a DNS name, 1 without;
        # 0x20 within the forest but for its own domain).
        kinds = {d["netbios"]: (d["trustType"], d["trustAttributes"], d["kinds"])
                 for d in [roots[0], ops, ops["children"][0], *roots[1:]]}
        self.assertEqual(kinds, {
            "ACME": (2, 0x20, ["tree-root", "transitive", "uplevel"]),
            "OPS": (2, 0, []),  # its own domain
            "EDGE": (2, 0x20, ["parent-child", "transitive", "uplevel"]),
            "TOYS": (2, 0x20, ["tree-root", "transitive", "uplevel"]),
            "VENDOR": (2, 8, ["forest", "transitive", "uplevel"]),
            "OLDNT": (1, 0, ["external", "non-transitive", "downlevel"])})
        self.assertIsNone(doc["status"])

    def test_global_options_after_the_subcommand(self):
        # As each subcommand's help says they may be given.
        net = ["--network", host_path(NET)]
        self.expect(run("containers", "acme.test", *ROOT, "--ascii", *net), 0, CONTAINERS_ASCII)
        doc = self.doc(run("domains", *net, "--json"), 0)
        self.assertEqual(doc["domains"], ["ACME", "GARAGE", "\\\\STRAY"])
        r = run("domains", "--trace", *net)
        self.assertRegex(r.err, r"\[INFO\] Enum Domains")
        r = run("servers", "ACME", *net, "--library",
                host_path(os.path.join(HERE, "no-such-library")))
        self.expect(r, 3, "")
        self.assertIn("no library at", r.err)

    def test_forest_without_trusts(self):
        with tempfile.TemporaryDirectory() as tmp:
            net = os.path.join(tmp, "net.json")
            with open(net, "w") as f:
                json.dump({"trusts": {"status": 1311}}, f)
            r = run("--network", host_path(net), "forest")
            self.expect(r, 1, "")
            self.assertIn("GetAllDomainControllerInForest answered false", r.err)
            doc = self.doc(run("--network", host_path(net), "--json", "forest"), 1)
            cause = doc.pop("status")["cause"]
            self.assertEqual(doc, {"command": "forest", "result": False, "forest": []})
            self.assertEqual(cause["id"], "unreachable")
            self.assertIn("in no domain", cause["text"])

    def test_containers(self):
        self.expect(on_net("containers", "acme.test", *ROOT), 0, CONTAINERS)
        self.expect(on_net("--ascii", "containers", "acme.test", *ROOT), 0, CONTAINERS_ASCII)
        r = on_net("containers", STAFF, "--paths", *ROOT)
        self.expect(r, 0, STAFF + "\n└── Laptops (organizationalUnit)  "
                    "LDAP://acme.test/OU=Laptops,OU=Staff,DC=acme,DC=test\n")
        doc = self.doc(on_net("--json", "containers", "acme.test", *ROOT), 0)
        self.assertEqual(doc["status"], {"code": 0, "name": "VEREROZ_SUCCESS"})

        def shape(nodes):
            return [(n["name"], n["class"], shape(n["children"])) for n in nodes]
        self.assertEqual(shape(doc["containers"]), [
            ("Staff", "organizationalUnit", [("Laptops", "organizationalUnit", [])]),
            ("Users", "container", []),
            ("LostAndFound", "lostAndFound", [("Recovered", "organizationalUnit", [])])])
        self.assertEqual(doc["containers"][0]["path"], STAFF)

    def test_computers(self):
        r = on_net("computers", STAFF)
        self.expect(r, 0, STAFF_COMPUTERS)
        # The library leaves GHOST out; the console names it after the answer.
        self.assertEqual(r.err, "1 computer has no address: GHOST\n")
        r = on_net("computers", "acme.test")
        self.expect(r, 0, "(no computers directly beneath acme.test)\n")
        self.assertEqual(r.err, "")
        doc = self.doc(on_net("--json", "computers", STAFF), 0)
        self.assertEqual(doc["computers"], [{"name": "PC1", "address": "10.1.0.21"},
                                            {"name": "PC22", "address": "172.16.200.3"}])
        self.assertEqual((doc["unresolved"], doc["unresolvedCount"]), (["GHOST"], 1))
        doc = self.doc(on_net("--json", "computers", "acme.test"), 0)
        self.assertEqual((doc["unresolved"], doc["unresolvedCount"]), ([], 0))

    def test_computers_without_an_address_are_all_counted(self):
        # More unresolved names than the console keeps records of a call
        # (256), and than it names: each is counted, those past the names
        # shown as "and N more". A name described with an error or no
        # address is left out as one not described.
        cases = [(2, ["NOADDR", "BROKEN"], "2 computers have no address: NOADDR, BROKEN\n"),
                 (300, None, None)]
        for count, names, line in cases:
            with self.subTest(count=count), tempfile.TemporaryDirectory() as tmp:
                net = os.path.join(tmp, "net")
                shutil.copytree(NET, net)
                names = names or [f"GONE{i}" for i in range(count)]
                with open(os.path.join(net, "hosts.json")) as f:
                    hosts = json.load(f)
                hosts["hosts"] += [{"name": "noaddr.acme.test", "addresses": []},
                                   {"name": "broken.acme.test", "error": 11002}]
                with open(os.path.join(net, "hosts.json"), "w") as f:
                    json.dump(hosts, f)
                with open(os.path.join(net, "directory.json")) as f:
                    directory = json.load(f)
                directory["domains"][0]["children"].append(
                    {"class": "organizationalUnit", "name": "Gone", "children": [
                        {"class": "computer", "name": "PC1"},
                        *({"class": "computer", "name": n} for n in names)]})
                with open(os.path.join(net, "directory.json"), "w") as f:
                    json.dump(directory, f)
                gone = "LDAP://acme.test/OU=Gone,DC=acme,DC=test"
                doc = self.doc(run("--network", host_path(net), "--json", "computers", gone), 0)
                self.assertEqual(doc["computers"], [{"name": "PC1", "address": "10.1.0.21"}])
                self.assertEqual(doc["unresolvedCount"], count)
                kept = doc["unresolved"]
                self.assertEqual(kept, names[:len(kept)])
                r = run("--network", host_path(net), "computers", gone)
                self.expect(r, 0)
                if line is not None:
                    self.assertEqual(kept, names)
                    self.assertEqual(r.err, line)
                else:
                    self.assertLess(len(kept), count)
                    self.assertEqual(r.err, f"{count} computers have no address: " +
                                     ", ".join(kept) + f" and {count - len(kept)} more\n")

    def test_directory_failures_by_name(self):
        cases = [
            (["computers", "elsewhere.test"], "VEREROZ_REFERRAL"),
            (["computers", "down.test"], "VEREROZ_SERVER_UNREACHABLE"),
            (["computers", "LDAP://acme.test/OU=Nowhere,DC=acme,DC=test"], "VEREROZ_FAILURE"),
            (["containers", "acme.test", "-u", "root@acme.test", "-w", "Root-Pass-9"],
             "VEREROZ_VALIDATION_FAILED"),
            (["containers", "down.test", *ROOT], "VEREROZ_SERVER_UNREACHABLE"),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                r = on_net(*args)
                self.expect(r, 1, "")
                self.assertIn(": " + status + "\n  ", r.err)
                doc = self.doc(on_net("--json", *args), 1)
                self.assertEqual(doc["status"]["name"], status)
                self.assertEqual(doc[args[0]], [])

    def test_trace_leaves_the_answer_alone(self):
        r = on_net("--trace", "computers", STAFF)
        self.expect(r, 0, STAFF_COMPUTERS)
        self.assertRegex(r.err, r"\[INFO\] GetIPAddressOfComputer: IP Address of \"PC1\" = "
                                r"10\.1\.0\.21 \(instads\.cpp:\d+\)\n")
        self.assertRegex(r.err, r"\[WARNING\] GetAllComputers: GetIPAddressOfComputer Failed ")
        # The platform states why GHOST has no address, where it looked it up.
        self.assertRegex(r.err, r"\[WARNING\] Cause: name-unresolved \(resolver\): GHOST does "
                                r"not resolve \(no host of that name, 11001; a short name is tried "
                                r"under this machine's search domains: acme\.test\) "
                                r"\(resolver\.cpp:\d+\)\n")
        # The trace's last record is whole, and the note of the computers left
        # out follows it.
        trace, note = r.err.rstrip("\n").rsplit("\n", 1)
        self.assertEqual(note, "1 computer has no address: GHOST")
        self.assertTrue(trace.endswith(")"), r.err)

    @unittest.skipIf(CFG.wine, "a terminal of our own needs a Linux pty")
    def test_progress_on_a_terminal(self):
        import pty
        master, slave = pty.openpty()
        proc = subprocess.Popen([CFG.program, "--network", NET, "containers", "acme.test", *ROOT],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        # Drain the terminal while the program runs: a slow run writes more
        # progress than a terminal buffers, and would block on it.
        chunks = []

        def drain():
            try:
                while True:
                    chunk = os.read(master, 4096)
                    if not chunk:
                        return
                    chunks.append(chunk)
            except OSError:
                pass

        import threading
        reader = threading.Thread(target=drain)
        reader.start()
        out, _ = proc.communicate(timeout=300)
        reader.join(timeout=30)
        os.close(master)
        seen = b"".join(chunks)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(out.decode("utf-8"), CONTAINERS)
        self.assertRegex(seen.decode(), r"vereroz: \d+ records so far")
        # The line is wiped before the answer is printed.
        self.assertTrue(seen.endswith(b"\r"), seen)


def dot_parts(dot):
    """The node labels by id and the edges (from, to, attributes) of DOT text."""
    labels = {m[0]: m[1] for m in re.findall(r'^\s+(\w+) \[label="((?:[^"\\]|\\.)*)"', dot, re.M)}
    edges = re.findall(r'^\s+(\w+) -> (\w+)(?: \[([^\]]*)\])?;', dot, re.M)
    return labels, edges


def svg_texts(svg):
    """Every text the SVG draws, in order."""
    root = ElementTree.fromstring(svg)
    return [t.text or "" for t in root.iter("{http://www.w3.org/2000/svg}text")]


def graphviz(dot, fmt="svg"):
    """The host's Graphviz run on DOT text: (exit code, output, warnings)."""
    r = subprocess.run(["dot", "-T" + fmt], input=dot.encode("utf-8"), capture_output=True,
                       timeout=120)
    return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8", "replace")


ODD = ['Say "hi"', "back\\slash", "Zürich ☃ 東京"]


def odd_network(tmp, wide=0):
    """The small network with a domain and units named with quotes, backslashes and non-ASCII
    text, and optionally an OU of `wide` units each holding one unit."""
    net = os.path.join(tmp, "net")
    shutil.copytree(NET, net)
    with open(os.path.join(net, "trusts.json")) as f:
        trusts = json.load(f)
    trusts["domains"].append({"netbios": ODD[0], "dns": ODD[2], "flags": "DS_DOMAIN_DIRECT_OUTBOUND"})
    with open(os.path.join(net, "trusts.json"), "w") as f:
        json.dump(trusts, f)
    with open(os.path.join(net, "directory.json")) as f:
        directory = json.load(f)
    kids = directory["domains"][0]["children"]
    kids.append({"class": "organizationalUnit", "name": ODD[0], "children": [
        {"class": "organizationalUnit", "name": ODD[1]},
        {"class": "container", "name": ODD[2]}]})
    if wide:
        kids.append({"class": "organizationalUnit", "name": "Wide", "children": [
            {"class": "organizationalUnit", "name": f"U{i}", "children": [
                {"class": "container", "name": f"C{i}"}]} for i in range(wide)]})
    with open(os.path.join(net, "directory.json"), "w") as f:
        json.dump(directory, f)
    return net


def walk_paths(nodes):
    """The containers of a `containers --json` answer, each before those beneath it."""
    return [p for n in nodes for p in [n["path"], *walk_paths(n["children"])]]


def wide_network(tmp, units=12, per_unit=3):
    """The example network with nested units of computers: more containers
    than jobs, so that answers come back out of order."""
    net = os.path.join(tmp, "net")
    shutil.copytree(NET, net)
    with open(os.path.join(net, "hosts.json")) as f:
        hosts = json.load(f)
    with open(os.path.join(net, "directory.json")) as f:
        directory = json.load(f)
    parent = directory["domains"][0]["children"]
    for u in range(units):
        kids = [{"class": "computer", "name": f"W{u}C{c}"} for c in range(per_unit)]
        hosts["hosts"] += [{"name": f"w{u}c{c}.acme.test", "addresses": [f"10.9.{u}.{c + 1}"]}
                           for c in range(per_unit)]
        unit = {"class": "organizationalUnit", "name": f"Unit{u}", "children": kids}
        parent.append(unit)
        if u % 3 != 2:  # some nested, some side by side
            parent = kids
    for name, doc in (("hosts.json", hosts), ("directory.json", directory)):
        with open(os.path.join(net, name), "w") as f:
            json.dump(doc, f)
    return net


@unittest.skipIf(CFG.system, "needs the simulated network")
class Inventory(Case):
    """computers --subtree: the walk, then every container's computers."""

    def sequential(self, net, target):
        """The inventory as one `computers` call per container of the walk."""
        tree = self.doc(run("--network", host_path(net), "--json", "containers", target, *ROOT),
                        0)
        computers, unresolved, failed = [], [], []
        for path in [target, *walk_paths(tree["containers"])]:
            r = run("--network", host_path(net), "--json", "computers", path)
            doc = json.loads(r.out)
            if r.code != 0:
                failed.append((path, doc["status"]["name"]))
            computers += [dict(c, container=path) for c in doc["computers"]]
            unresolved += [n for n in doc["unresolved"] if n not in unresolved]
        return computers, unresolved, failed

    def inventory(self, net, *args, code=0):
        return self.doc(run("--network", host_path(net), "--json", "computers", "acme.test",
                            "--subtree", *ROOT, *args), code)

    def test_equals_the_sequential_calls(self):
        with tempfile.TemporaryDirectory() as tmp:
            for net in (NET, wide_network(tmp)):
                computers, unresolved, _ = self.sequential(net, "acme.test")
                self.assertGreater(len(computers), 2)
                for jobs in ("1", "8", "64"):
                    with self.subTest(net=net, jobs=jobs):
                        doc = self.inventory(net, "--jobs", jobs)
                        self.assertEqual(doc["computers"], computers)
                        self.assertEqual(doc["failedContainers"], [])
                        self.assertEqual((doc["unresolved"], doc["unresolvedCount"]),
                                         (unresolved, len(unresolved)))
                # The table and the CSV show the same rows; no progress off
                # a terminal, only the names left out.
                rows = [(c["name"], c["address"], c["container"]) for c in computers]
                r = run("--network", host_path(net), "computers", "acme.test", "--subtree",
                        *ROOT)
                self.expect(r, 0)
                self.assertEqual([tuple(line.split()) for line in r.out.splitlines()[2:]], rows)
                self.assertEqual(r.err, "1 computer has no address: GHOST\n")
                r = run("--network", host_path(net), "computers", "acme.test", "--subtree",
                        "--format", "csv", *ROOT)
                import csv
                import io
                lines = list(csv.reader(io.StringIO(r.out)))
                self.assertEqual(lines[0], ["name", "address", "container"])
                self.assertEqual([tuple(line) for line in lines[1:]], rows)

    def test_a_failing_container_leaves_the_others(self):
        # Laptops' listing fails on its first Next: the inventory names it
        # with its status, and answers every other container as alone.
        with tempfile.TemporaryDirectory() as tmp:
            net = wide_network(tmp, units=4)
            with open(os.path.join(net, "directory.json")) as f:
                directory = json.load(f)
            laptops = directory["domains"][0]["children"][0]["children"][4]
            self.assertEqual(laptops["name"], "Laptops")
            laptops["fail"] = {"Next": {"at": 1, "hr": 8250}}
            with open(os.path.join(net, "directory.json"), "w") as f:
                json.dump(directory, f)
            computers, unresolved, failed = self.sequential(net, "acme.test")
            laptops_path = "LDAP://acme.test/OU=Laptops,OU=Staff,DC=acme,DC=test"
            self.assertEqual(failed, [(laptops_path, "VEREROZ_ENUMERATION_FAILED")])
            for jobs in ("1", "8"):
                with self.subTest(jobs=jobs):
                    doc = self.inventory(net, "--jobs", jobs, code=1)
                    self.assertEqual(doc["computers"], computers)
                    self.assertEqual([(f["container"], f["name"])
                                      for f in doc["failedContainers"]], failed)
                    self.assertIn("id", doc["failedContainers"][0]["cause"])
                    self.assertEqual(doc["status"]["name"], "VEREROZ_SUCCESS")
            r = run("--network", host_path(net), "computers", "acme.test", "--subtree", *ROOT)
            self.expect(r, 1)
            self.assertIn("no computers listed for " + laptops_path +
                          ": VEREROZ_ENUMERATION_FAILED", r.err)

    def test_walk_refused(self):
        doc = self.doc(on_net("--json", "computers", "down.test", "--subtree", *ROOT), 1)
        self.assertEqual((doc["status"]["name"], doc["computers"], doc["containersAsked"]),
                         ("VEREROZ_SERVER_UNREACHABLE", [], 0))

    @unittest.skipIf(CFG.wine, "a terminal of our own needs a Linux pty")
    def test_progress_on_a_terminal(self):
        import pty
        master, slave = pty.openpty()
        proc = subprocess.Popen([CFG.program, "--network", NET, "computers", "acme.test",
                                 "--subtree", *ROOT], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        out, _ = proc.communicate(timeout=120)
        seen = b""
        try:
            while True:
                chunk = os.read(master, 4096)
                if not chunk:
                    break
                seen += chunk
        except OSError:
            pass
        os.close(master)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(out.decode().splitlines()[2].split()[0], "PC1")
        self.assertRegex(seen.decode(), r"vereroz: \d+ of 6 containers asked")


@unittest.skipIf(CFG.system, "needs the simulated network")
class Pictures(Case):
    """The forest and the container tree as Graphviz pictures."""

    def test_forest_dot_is_clean_and_shows_the_trusts(self):
        r = on_net("forest", "--format", "dot")
        self.expect(r, 0)
        code, _, warnings = graphviz(r.out)
        self.assertEqual((code, warnings), (0, ""))
        labels, edges = dot_parts(r.out)
        first = {v.split("\\n")[0]: k for k, v in labels.items()}
        for name in ["acme.test", "ops.acme.test", "edge.ops.acme.test", "toys.test",
                     "vendor.test", "OLDNT"]:
            self.assertIn(name, first)
        ops, acme = first["ops.acme.test"], first["acme.test"]
        self.assertIn("this computer's domain", labels[ops])
        self.assertIn("tree root", labels[first["toys.test"]])
        # Each trust's kinds under its names.
        self.assertTrue(labels[first["edge.ops.acme.test"]].endswith("\\n[parent-child, transitive, uplevel]"),
                        labels[first["edge.ops.acme.test"]])
        self.assertTrue(labels[first["OLDNT"]].endswith("\\n[external, non-transitive, downlevel]"),
                        labels[first["OLDNT"]])
        self.assertTrue(labels[first["vendor.test"]].endswith("\\n[forest, transitive, uplevel]"),
                        labels[first["vendor.test"]])
        self.assertNotIn("[", labels[ops])
        trusts = {(a, b): attrs for a, b, attrs in edges if "trust" in attrs}
        self.assertEqual(set(trusts), {(ops, acme), (ops, first["vendor.test"]),
                                       (first["OLDNT"], ops)})
        self.assertIn("dir=both", trusts[(ops, acme)])
        parents = {(a, b) for a, b, attrs in edges if "dir=none" in attrs}
        self.assertEqual(parents, {(acme, ops), (ops, first["edge.ops.acme.test"])})
        start = r.out.index("cluster_outside")
        outside = r.out[start:r.out.index("  }", start)]
        self.assertIn(first["vendor.test"] + " [", outside)
        self.assertNotIn(ops + " [", outside)

    @unittest.skipIf(CFG.wine, "Graphviz is a program of the host")
    def test_forest_svg_holds_every_domain_and_arrow(self):
        r = on_net("forest", "--format", "svg")
        self.expect(r, 0)
        texts = svg_texts(r.out)
        for name in ["acme.test", "ACME", "ops.acme.test", "EDGE", "toys.test", "VENDOR", "OLDNT"]:
            self.assertIn(name, texts)
        self.assertEqual((texts.count("trusts"), texts.count("two-way trust")), (2, 1))

    def test_odd_names_survive(self):
        with tempfile.TemporaryDirectory() as tmp:
            net = odd_network(tmp)
            forest = run("--network", host_path(net), "forest", "--format", "dot")
            self.expect(forest, 0)
            tree = run("--network", host_path(net), "containers", "acme.test", "--format", "dot",
                       *ROOT)
            self.expect(tree, 0)
        for dot in [forest.out, tree.out]:
            code, svg, warnings = graphviz(dot)
            self.assertEqual((code, warnings), (0, ""))
            drawn = " ".join(svg_texts(svg))
            self.assertIn(ODD[0], drawn)
            self.assertIn(ODD[2], drawn)
        self.assertIn(ODD[1], " ".join(svg_texts(graphviz(tree.out)[1])))

    def test_wide_and_deep_trees_collapse(self):
        with tempfile.TemporaryDirectory() as tmp:
            net = odd_network(tmp, wide=30)

            def picture(*limits):
                r = run("--network", host_path(net), "containers",
                        "LDAP://acme.test/OU=Wide,DC=acme,DC=test", "--format", "dot", *limits,
                        *ROOT)
                self.expect(r, 0)
                return r
            everything = picture("--max-width", "0", "--max-depth", "0")
            wide = picture("--max-width", "10")
            deep = picture("--max-depth", "1")
        labels, _ = dot_parts(everything.out)
        self.assertEqual(len(labels), 1 + 60)
        self.assertNotIn("collapsed", everything.err)
        labels, _ = dot_parts(wide.out)
        self.assertEqual(sorted(v for v in labels.values() if "more" in v), ["40 more objects"])
        self.assertEqual(len(labels), 1 + 20 + 1)
        self.assertIn("40 objects collapsed", wide.err)
        labels, _ = dot_parts(deep.out)
        self.assertEqual(sum(v == "1 object below" for v in labels.values()), 30)
        self.assertIn("30 objects collapsed", deep.err)

    @unittest.skipIf(CFG.wine, "Graphviz is a program of the host")
    def test_four_thousand_containers_render_in_seconds(self):
        with tempfile.TemporaryDirectory() as tmp:
            net = os.path.join(tmp, "net")
            shutil.copytree(NET, net)
            with open(os.path.join(net, "directory.json")) as f:
                directory = json.load(f)
            directory["domains"][0]["children"] = [
                {"class": "organizationalUnit", "name": f"OU{i}", "children": [
                    {"class": "container", "name": f"C{j}", "children": [
                        {"class": "organizationalUnit", "name": f"X{k}"} for k in range(3)]}
                    for j in range(33)]} for i in range(31)]
            with open(os.path.join(net, "directory.json"), "w") as f:
                json.dump(directory, f)
            began = time.monotonic()
            r = run("--network", host_path(net), "containers", "acme.test", "--format", "svg",
                    "--max-width", "0", "--max-depth", "0", *ROOT)
            took = time.monotonic() - began
        self.expect(r, 0)
        self.assertEqual(r.out.count('class="node"'), 1 + 31 + 31 * 33 + 31 * 33 * 3)
        self.assertLess(took, 60)

    def test_svg_without_graphviz(self):
        with tempfile.TemporaryDirectory() as empty:
            env = None if CFG.wine else {"PATH": empty}
            r = on_net("forest", "--format", "svg", env=env)
        self.expect(r, 2, "")
        self.assertIn("SVG needs Graphviz", r.err)

    def test_picture_options_refused(self):
        for args in [["--json", "forest", "--format", "dot"], ["forest", "--format", "png"],
                     ["containers", "acme.test", "--format", "dot", "--max-width", "x", *ROOT]]:
            with self.subTest(args=args):
                r = on_net(*args)
                self.expect(r, 2, None if "--json" in args else "")
                if "--json" in args:
                    self.assertEqual(json.loads(r.out)["status"]["cause"]["id"], "usage")


@unittest.skipUnless(CFG.system, "the platform's own answers")
class PlatformAnswers(Case):
    """The real DLL under Wine: every call comes back with an answer the
    console can show, whatever the machine lacks."""

    def test_every_subcommand_answers(self):
        creds = ["-u", "admin@example.test", "-w", "Not-Used-1"]
        cases = [
            ["domains"], ["domains", "--walk"], ["servers", "WORKGROUP"], ["forest"],
            ["share-check", "\\\\nowhere\\share"],
            ["validate", "example.test", *creds], ["path", "example.test", *creds],
            ["computers", "example.test"], ["containers", "example.test", *creds],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = run("--json", *args, timeout=300)
                self.assertIn(r.code, (0, 1), repr(r))
                doc = json.loads(r.out)
                self.assertEqual(doc["command"], args[0])
                self.assertIsInstance(doc["result"], bool)
                if "status" in doc and doc["status"] is not None:
                    self.assertTrue(doc["status"]["name"].startswith("VEREROZ_"), repr(r))
                self.assertNotIn("Not-Used-1", r.out + r.err)

    def test_trace_through_the_event_log_dll(self):
        # The sink is found at its ordinal in vantrel.dll, the copy the DLL imports.
        r = run("--trace", "domains", timeout=300)
        self.assertIn(r.code, (0, 1), repr(r))
        self.assertRegex(r.err, r"\[INFO\] Enum Domains: Called\.\.\. \(vereroz\.cpp:\d+\)\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine", default="")
    parser.add_argument("--system", action="store_true")
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    os.environ["VZC_PROGRAM"] = os.path.abspath(args.program)
    os.environ["VZC_WINE"] = args.wine
    os.environ["VZC_SYSTEM"] = "1" if args.system else ""
    sys.path.insert(0, HERE)
    import console_test
    loader = unittest.defaultTestLoader
    suite = (loader.loadTestsFromNames(args.tests, console_test) if args.tests
             else loader.loadTestsFromModule(console_test))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
