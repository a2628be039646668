#!/usr/bin/env python3
"""The library's export table: read from vereroz.exports, checked against the
declarations of vereroz.h, and written out as what the linkers and the
callers take.

  exports.py generate --table T --header H --out DIR [--stamp FILE] [--machine M]
      writes DIR/vereroz.def, DIR/vereroz.map and DIR/vereroz_exports.h,
      then touches FILE; the definition file is for the DLL of machine M
      (i386, the default, or x86-64)
  exports.py check --table T --header H
      the checks alone

--sources DIR also checks the record files: every source file of the library
that writes records declares the file its records name, and each export is
defined in a source file that declares the record file the table gives it.

Any disagreement is printed and ends the run with status 1, so that it fails
the build.
"""

import argparse
import os
import re
import sys

# The library's interface has this many exports at ordinals 1 to 14.
EXPORT_COUNT = 14


class TableError(Exception):
    pass


def read_table(path):
    """[(ordinal, name, argument bytes, source file)] in ordinal order."""
    rows = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            m = re.match(r"^(\d+)\s+([A-Za-z_]\w*)\s+(\d+)\s+(\S+)$", text)
            if not m:
                raise TableError("%s:%d: expected 'ordinal name argbytes file', got %r"
                                 % (path, number, text))
            rows.append((int(m.group(1)), m.group(2), int(m.group(3)), m.group(4)))
    problems = []
    ordinals = [r[0] for r in rows]
    names = [r[1] for r in rows]
    if sorted(ordinals) != list(range(1, EXPORT_COUNT + 1)):
        missing = sorted(set(range(1, EXPORT_COUNT + 1)) - set(ordinals))
        problems.append("the table holds ordinals %s, not 1 to %d (missing: %s)"
                        % (sorted(ordinals), EXPORT_COUNT, missing or "none"))
    for name in sorted(set(n for n in names if names.count(n) > 1)):
        problems.append("%s stands twice in the table" % name)
    for ordinal, name, argbytes, _ in rows:
        if argbytes % 4 != 0:
            problems.append("%s takes %d argument bytes, not a multiple of 4" % (name, argbytes))
    if problems:
        raise TableError("\n".join("%s: %s" % (path, p) for p in problems))
    return sorted(rows)


def read_header(path):
    """{name: (ordinal, argument count)} of the declarations marked
    '/* Ordinal N ... */' in the public header."""
    with open(path) as f:
        text = f.read()
    found = {}
    pattern = re.compile(r"/\*\s*Ordinal\s+(\d+)\b[^*]*\*/\s*[\w\s\*]*?\bVEREROZ_CALL\s+"
                         r"([A-Za-z_]\w*)\s*\(([^)]*)\)\s*;")
    for m in pattern.finditer(text):
        params = m.group(3).strip()
        count = 0 if params in ("", "void") else params.count(",") + 1
        found[m.group(2)] = (int(m.group(1)), count)
    return found


def check_header(rows, header_path):
    declared = read_header(header_path)
    problems = []
    for ordinal, name, argbytes, _ in rows:
        if name not in declared:
            problems.append("%s (ordinal %d) is not declared in the header" % (name, ordinal))
            continue
        h_ordinal, h_count = declared[name]
        if h_ordinal != ordinal:
            problems.append("the header gives %s ordinal %d, the table %d"
                            % (name, h_ordinal, ordinal))
        if 4 * h_count != argbytes:
            problems.append("the header declares %s with %d arguments, the table %d bytes"
                            % (name, h_count, argbytes))
    table_names = {r[1] for r in rows}
    for name, (ordinal, _) in sorted(declared.items(), key=lambda kv: kv[1]):
        if name not in table_names:
            problems.append("the header declares %s (ordinal %d), the table lacks it"
                            % (name, ordinal))
    if problems:
        raise TableError("\n".join("%s: %s" % (header_path, p) for p in problems))


RECORD_FILE = re.compile(r'^[ \t]*#[ \t]*define[ \t]+VZ_RECORD_FILE\b[ \t]*(.*?)[ \t]*$', re.M)
RECORD_WRITE = re.compile(r"\bVZ_LOG(?:A|W|F|FW)\s*\(")
LOCAL_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.M)


def read_sources(folder):
    """{file name: text without its comment lines and the record macros'
    own definitions} of the library's sources."""
    texts = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith((".cpp", ".h")):
            continue
        with open(os.path.join(folder, name)) as f:
            lines = f.read().split("\n")
        kept = [l for l in lines if not re.match(r"^\s*(//|#\s*define\s+VZ_LOG)", l)]
        texts[name] = "\n".join(kept)
    return texts


def record_files(texts):
    """{source file: the record file it declares} of the files that write
    records; a file that writes records must declare one, once, and only
    source files declare."""
    direct = {name for name, text in texts.items() if RECORD_WRITE.search(text)}
    includes = {name: set(LOCAL_INCLUDE.findall(text)) & set(texts) for name, text in texts.items()}

    def writes(name, seen=()):
        if name in direct:
            return True
        return any(writes(h, seen + (name,)) for h in includes[name] if h not in seen)

    declared = {}
    problems = []
    for name, text in sorted(texts.items()):
        values = RECORD_FILE.findall(text)
        if name.endswith(".h"):
            if values:
                problems.append("%s declares a record file; only source files declare one, "
                                "the headers' records take their includer's" % name)
            continue
        if not writes(name):
            if values:
                problems.append("%s declares a record file but writes no records" % name)
            continue
        if not values:
            problems.append('%s writes records but declares no record file '
                            '(#define VZ_RECORD_FILE "...")' % name)
            continue
        if len(values) > 1:
            problems.append("%s declares its record file %d times" % (name, len(values)))
            continue
        m = re.match(r'^"([^"\\]+)"$', values[0])
        if not m:
            problems.append("%s declares its record file as %s, not as one quoted file name"
                            % (name, values[0]))
            continue
        declared[name] = m.group(1)
    return declared, problems


def check_sources(rows, folder):
    """Each export is defined in one source file, and the record file that
    file declares is the one the table gives the export; every record file
    declared is one the table gives, so a function moved to another file
    cannot change the file its records name."""
    texts = read_sources(folder)
    declared, problems = record_files(texts)
    table_files = {r[3] for r in rows}
    for name, record in sorted(declared.items()):
        if record not in table_files:
            problems.append("%s declares the record file %s, which no export of the table has "
                            "(the table's: %s)" % (name, record, ", ".join(sorted(table_files))))
    for ordinal, export, _, record in rows:
        pattern = re.compile(r"\bVZ_EXPORT\b[^;{]*\b%s\s*\(" % export)
        where = [name for name, text in sorted(texts.items()) if pattern.search(text)]
        if not where:
            problems.append("%s is defined in no source file of %s" % (export, folder))
        elif len(where) > 1:
            problems.append("%s is defined in %d files: %s" % (export, len(where), ", ".join(where)))
        elif declared.get(where[0]) != record:
            problems.append("%s is defined in %s, whose records name %s; the table gives %s"
                            % (export, where[0], declared.get(where[0], "no file"), record))
    if problems:
        raise TableError("\n".join(problems))


def def_text(rows, machine="i386"):
    lines = ["; Made by the build from vereroz.exports.", "LIBRARY vereroz.dll", "EXPORTS"]
    if machine == "x86-64":
        # One calling convention, no decoration: the names are the symbols.
        lines += ["  %s @%d" % (name, ordinal) for ordinal, name, _, _ in rows]
    else:
        lines += ["  %s@%d @%d" % (name, argbytes, ordinal) for ordinal, name, argbytes, _ in rows]
    return "\n".join(lines) + "\n"


def map_text(rows):
    names = "".join("    %s;\n" % name for _, name, _, _ in rows)
    return "/* Made by the build from vereroz.exports. */\n{\n  global:\n%s  local: *;\n};\n" % names


def header_text(rows):
    entries = "".join(" \\\n  X(%d, %s, %d, \"%s\")" % row for row in rows)
    return ("/* Made by the build from vereroz.exports: the exports by ordinal. */\n"
            "#ifndef VEREROZ_EXPORTS_H\n#define VEREROZ_EXPORTS_H\n\n"
            "/* X(ordinal, name, argument bytes, source file of its records) */\n"
            "#define VEREROZ_EXPORTS(X)%s\n\n"
            "#define VEREROZ_EXPORT_COUNT %d\n\n#endif\n" % (entries, len(rows)))


def write_if_changed(path, text):
    """Leaves a file that already says it untouched, so that its users are not
    built again."""
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w") as f:
        f.write(text)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("action", choices=["generate", "check"])
    p.add_argument("--table", required=True)
    p.add_argument("--header", required=True)
    p.add_argument("--out")
    p.add_argument("--sources")
    p.add_argument("--stamp")
    p.add_argument("--machine", choices=["i386", "x86-64"], default="i386")
    args = p.parse_args()
    try:
        rows = read_table(args.table)
        check_header(rows, args.header)
        if args.sources:
            check_sources(rows, args.sources)
    except (TableError, OSError) as e:
        print("exports: %s" % e, file=sys.stderr)
        return 1
    if args.action == "generate":
        os.makedirs(args.out, exist_ok=True)
        write_if_changed(os.path.join(args.out, "vereroz.def"), def_text(rows, args.machine))
        write_if_changed(os.path.join(args.out, "vereroz.map"), map_text(rows))
        write_if_changed(os.path.join(args.out, "vereroz_exports.h"), header_text(rows))
        if args.stamp:
            with open(args.stamp, "w"):
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
