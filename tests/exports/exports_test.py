#!/usr/bin/env python3
"""The export table's build step run on the project's table, header and
sources, each changed as a slip would change it: every slip must fail the
step and be named."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def run(table, header, sources, out):
    return subprocess.run([sys.executable, ARGS.tool, "generate", "--table", table, "--header",
                           header, "--sources", sources, "--out", out],
                          capture_output=True, text=True)


class ExportTable(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.sources = os.path.join(self.dir, "src")
        shutil.copytree(ARGS.sources, self.sources,
                        ignore=shutil.ignore_patterns("*.rc", "CMakeLists.txt"))
        self.table = os.path.join(self.sources, "vereroz.exports")
        shutil.copy(ARGS.table, self.table)
        self.header = os.path.join(self.sources, "vereroz.h")
        self.out = os.path.join(self.dir, "out")

    def edit(self, path, old, new):
        with open(path) as f:
            text = f.read()
        changed = re.sub(old, new, text, count=1, flags=re.M)
        self.assertNotEqual(changed, text, "the edit %r found nothing in %s" % (old, path))
        with open(path, "w") as f:
            f.write(changed)

    def test_the_project_passes_and_every_file_names_all_fourteen(self):
        r = run(self.table, self.header, self.sources, self.out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.out, "vereroz.def")) as f:
            self.assertEqual(len(re.findall(r"^  \w+@\d+ @\d+$", f.read(), re.M)), 14)
        with open(os.path.join(self.out, "vereroz.map")) as f:
            self.assertEqual(len(re.findall(r"^    \w+;$", f.read(), re.M)), 14)
        with open(os.path.join(self.out, "vereroz_exports.h")) as f:
            self.assertEqual(len(re.findall(r"X\(\d+, \w+, \d+, \"\w+\.cpp\"\)", f.read())), 14)

    def test_slips_fail_the_step(self):
        cases = [
            ("a deleted table line", "table", r"^14 .*\n", "",
             "not 1 to 14 (missing: [14])"),
            ("a deleted table line in the middle", "table", r"^7 .*\n", "",
             "missing: [7]"),
            ("argument bytes", "table", r"^(2\s+EnumServers\s+)8", r"\g<1>12",
             "the header declares EnumServers with 2 arguments, the table 12 bytes"),
            ("two names at one ordinal", "table", r"^3(\s+FreeNetResources)", r"2\1",
             "not 1 to 14"),
            ("a name twice", "table", r"^(3\s+)FreeNetResources", r"\1EnumDomains",
             "EnumDomains stands twice in the table"),
            ("a renamed export", "table", r"DeletObjectInfoList", "DeleteObjectInfoList",
             "the header declares DeletObjectInfoList (ordinal 9), the table lacks it"),
            ("a record file", "table", r"^(1\s+EnumDomains\s+4\s+)vereroz.cpp",
             r"\1instads.cpp",
             "EnumDomains is defined in vereroz.cpp, whose records name vereroz.cpp; "
             "the table gives instads.cpp"),
            ("an export's file declaring another record file", "validate.cpp",
             r'VZ_RECORD_FILE "instads.cpp"', 'VZ_RECORD_FILE "vereroz.cpp"',
             "ValidateDomainUser is defined in validate.cpp, whose records name vereroz.cpp; "
             "the table gives instads.cpp"),
            ("a record file no export has", "binding.cpp", r'VZ_RECORD_FILE "instads.cpp"',
             'VZ_RECORD_FILE "binding.cpp"',
             "binding.cpp declares the record file binding.cpp, which no export of the table has"),
            ("a file writing records without a record file", "containers.cpp",
             r'^#define VZ_RECORD_FILE .*\n', "",
             "containers.cpp writes records but declares no record file"),
            ("a record file declared twice", "computers.cpp", r'^(#define VZ_RECORD_FILE .*\n)',
             r"\1\1", "computers.cpp declares its record file 2 times"),
            ("an export defined in two files", "object_path.cpp", r"\A",
             "VZ_EXPORT int32_t WINAPI IsConnection(uint32_t) { return 0; }\n",
             "IsConnection is defined in 2 files: object_path.cpp, vereroz.cpp"),
            ("a header ordinal", "header", r"/\* Ordinal 13 \*/", "/* Ordinal 12 */",
             "the header gives GetAllComputersForObject ordinal 12, the table 13"),
            ("a header argument", "header", r"IsConnection\(uint32_t dwUnused\)",
             "IsConnection(uint32_t dwUnused, uint32_t more)",
             "the header declares IsConnection with 2 arguments, the table 4 bytes"),
        ]
        for what, which, old, new, said in cases:
            with self.subTest(what):
                self.setUp()
                self.edit(os.path.join(self.sources, "vereroz.exports" if which == "table"
                                       else "vereroz.h" if which == "header" else which),
                          old, new)
                r = run(self.table, self.header, self.sources, self.out)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(said, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.out, "vereroz.def")))


def main():
    global ARGS
    p = argparse.ArgumentParser()
    for name in ("--tool", "--table", "--header", "--sources"):
        p.add_argument(name, required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
