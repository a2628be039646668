#!/usr/bin/env python3
"""Reads the export, import and resource tables of a PE file (PE32 for i386,
PE32+ for x86-64) and checks them against what vereroz.dll and vantrel.dll
must show to their callers.

  pe_tables.py exports   --dll D --table T --def F [--objects "a.obj;b.obj" --nm NM]
  pe_tables.py imports   --dll D [--vantrel-by-ordinal]
  pe_tables.py resources --dll D [--version X.Y.Z]
  pe_tables.py vantrel   --dll D

--machine (i386, the default, or x86-64) is the machine the file must be
built for. On i386 the definition file and the objects name the exports with
their stdcall argument bytes; x86-64 has one calling convention, and both
name them undecorated.

The exports are those of the library's export table T (vereroz.exports), all
of them: a DLL or definition file without one of them is a problem.

Every check prints one line per finding; the exit status is 1 when any finding
is a problem. --expect-problems K... turns the check around: it passes only
when exactly the problems with those keys are found (for the checker's own
fixture).
"""

import argparse
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import exports as export_table  # noqa: E402  (the build's reader of the table)

# What the DLL may import besides vantrel.dll: the system DLLs of the platform
# operations and of the C runtime. The compiler's own runtime DLLs never.
SYSTEM_DLLS = {
    "kernel32.dll", "msvcrt.dll", "ucrtbase.dll", "ntdll.dll", "user32.dll",
    "advapi32.dll", "mpr.dll", "netapi32.dll", "activeds.dll", "ole32.dll",
    "oleaut32.dll", "ws2_32.dll", "secur32.dll", "shell32.dll",
}
RUNTIME_DLL = re.compile(r"^(libgcc|libstdc\+\+|libwinpthread|libssp|libatomic|libgomp)", re.I)

RT_VERSION = 16
RT_MANIFEST = 24

# machine: (COFF machine type, optional header magic, thunk bytes)
MACHINES = {"i386": (0x14C, 0x10B, 4), "x86-64": (0x8664, 0x20B, 8)}


class PEError(Exception):
    pass


class PE:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise PEError("%s: not an MZ image" % path)
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise PEError("%s: no PE signature" % path)
        machine, nsect, _, _, _, optsize, self.characteristics = struct.unpack_from(
            "<HHIIIHH", d, pe + 4)
        self.machine = machine
        opt = pe + 24
        self.magic = struct.unpack_from("<H", d, opt)[0]
        if self.magic == 0x10B:
            self.thunk_bytes, dirs = 4, opt + 96
        elif self.magic == 0x20B:
            self.thunk_bytes, dirs = 8, opt + 112
        else:
            raise PEError("%s: optional header magic 0x%x is neither PE32 nor PE32+"
                          % (path, self.magic))
        ndirs = struct.unpack_from("<I", d, dirs - 4)[0]
        self.dirs = [struct.unpack_from("<II", d, dirs + 8 * i) for i in range(ndirs)]
        self.sections = []
        sect = opt + optsize
        for i in range(nsect):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", d, sect + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("latin-1"), va, max(vsize, rawsize),
                                  rawptr, rawsize))

    def offset(self, rva):
        for _, va, size, rawptr, rawsize in self.sections:
            if va <= rva < va + size:
                if rva - va >= rawsize:
                    raise PEError("RVA 0x%x lies in uninitialised data" % rva)
                return rawptr + rva - va
        raise PEError("RVA 0x%x outside every section" % rva)

    def u16(self, rva):
        return struct.unpack_from("<H", self.data, self.offset(rva))[0]

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def thunk(self, rva):
        """An import thunk: 32 bits in PE32, 64 in PE32+; the ordinal flag is its top bit."""
        if self.thunk_bytes == 8:
            v = struct.unpack_from("<Q", self.data, self.offset(rva))[0]
            return v, bool(v >> 63), v & 0x7FFFFFFF
        v = self.u32(rva)
        return v, bool(v >> 31), v & 0x7FFFFFFF

    def cstr(self, rva):
        o = self.offset(rva)
        return self.data[o:self.data.index(b"\0", o)].decode("latin-1")

    def directory(self, index):
        return self.dirs[index] if index < len(self.dirs) else (0, 0)

    def exports(self):
        """{ordinal: (name or None, rva, forwarder or None)} and the DLL name."""
        rva, size = self.directory(0)
        if rva == 0:
            return "", {}, []
        (_, _, _, _, name_rva, base, nfuncs, nnames, funcs, names,
         ords) = struct.unpack_from("<IIHHIIIIIII", self.data, self.offset(rva))
        table = {}
        aliases = []
        for i in range(nfuncs):
            f = self.u32(funcs + 4 * i)
            if f == 0:
                continue  # a gap in the ordinal range
            fwd = self.cstr(f) if rva <= f < rva + size else None
            table[base + i] = [None, f, fwd]
        for i in range(nnames):
            name = self.cstr(self.u32(names + 4 * i))
            ordinal = base + self.u16(ords + 2 * i)
            if ordinal not in table:
                table[ordinal] = [None, 0, None]
            if table[ordinal][0] is not None:
                aliases.append((name, ordinal))
                continue
            table[ordinal][0] = name
        return self.cstr(name_rva), {k: tuple(v) for k, v in table.items()}, aliases

    def imports(self):
        """[(dll, [('ord', n) | ('name', s)])]"""
        rva, _ = self.directory(1)
        result = []
        if rva == 0:
            return result
        while True:
            ilt, _, _, name_rva, iat = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if name_rva == 0:
                break
            entries = []
            thunk = ilt or iat
            while True:
                v, by_ordinal, hint_rva = self.thunk(thunk)
                if v == 0:
                    break
                if by_ordinal:
                    entries.append(("ord", v & 0xFFFF))
                else:
                    entries.append(("name", self.cstr(hint_rva + 2)))
                thunk += self.thunk_bytes
            result.append((self.cstr(name_rva), entries))
            rva += 20
        return result

    def resources(self):
        """[(type, name, language, data bytes)] of the resource tree."""
        root, _ = self.directory(2)
        out = []
        if root == 0:
            return out

        def entries(rva):
            _, _, _, _, named, ids = struct.unpack_from("<IIHHHH", self.data, self.offset(rva))
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, self.offset(rva + 16 + 8 * i))
                if ident & 0x80000000:
                    o = self.offset(root + (ident & 0x7FFFFFFF))
                    n = struct.unpack_from("<H", self.data, o)[0]
                    ident = self.data[o + 2:o + 2 + 2 * n].decode("utf-16-le")
                yield ident, target

        for rtype, t in entries(root):
            for rname, n in entries(root + (t & 0x7FFFFFFF)):
                for lang, leaf in entries(root + (n & 0x7FFFFFFF)):
                    data_rva, size = struct.unpack_from("<II", self.data,
                                                        self.offset(root + (leaf & 0x7FFFFFFF)))
                    o = self.offset(data_rva)
                    out.append((rtype, rname, lang, self.data[o:o + size]))
        return out


def parse_version_info(blob):
    """The fixed part and the StringFileInfo strings of a VS_VERSIONINFO block."""
    def node(off):
        length, vlen, vtype = struct.unpack_from("<HHH", blob, off)
        end = blob.index(b"\0\0", off + 6)
        while (end - off - 6) % 2:
            end = blob.index(b"\0\0", end + 1)
        key = blob[off + 6:end].decode("utf-16-le")
        value_off = (end + 2 + 3) & ~3
        return length, vlen, vtype, key, value_off

    length, vlen, _, key, voff = node(0)
    if key != "VS_VERSION_INFO":
        raise PEError("version block key is %r" % key)
    if length > len(blob):
        raise PEError("version block longer than its resource")
    fixed = struct.unpack_from("<13I", blob, voff) if vlen >= 52 else None
    strings = {}
    child = (voff + vlen + 3) & ~3
    while child < length:
        clen, _, _, ckey, coff = node(child)
        if clen == 0:
            break
        if ckey == "StringFileInfo":
            table = coff
            while table < child + clen:
                tlen, _, _, _, soff = node(table)
                s = soff
                while s < table + tlen:
                    slen, svlen, _, skey, sval = node(s)
                    if slen == 0:
                        break
                    text = blob[sval:sval + 2 * svlen].decode("utf-16-le").rstrip("\0")
                    strings[skey] = text
                    s = (s + slen + 3) & ~3
                table = (table + tlen + 3) & ~3
        child = (child + clen + 3) & ~3
    return fixed, strings


class Report:
    def __init__(self):
        self.problems = []

    def problem(self, key, text):
        self.problems.append(key)
        print("PROBLEM [%s] %s" % (key, text))

    def note(self, text):
        print("ok      %s" % text)


def read_def(path):
    """[(name, argument bytes or None, ordinal or None, line number)]"""
    entries = []
    in_exports = False
    with open(path) as f:
        for number, line in enumerate(f, 1):
            text = line.split(";", 1)[0].strip()
            if not text:
                continue
            if text.upper().startswith("EXPORTS"):
                in_exports = True
                continue
            if not in_exports or text.upper().startswith(("LIBRARY", "NAME")):
                continue
            m = re.match(r"^([A-Za-z_][A-Za-z0-9_]*)(?:@(\d+))?\s*(?:@\s*(\d+))?(.*)$", text)
            if not m:
                entries.append((text, None, None, number))
                continue
            entries.append((m.group(1), int(m.group(2)) if m.group(2) else None,
                            int(m.group(3)) if m.group(3) else None, number))
    return entries


def decorated_symbols(nm, objects):
    """{name: argument bytes} of the stdcall functions the objects define."""
    found = {}
    for obj in objects:
        out = subprocess.run([nm, "--defined-only", obj], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in "Tt":
                m = re.match(r"^_([A-Za-z_][A-Za-z0-9_]*)@(\d+)$", parts[2])
                if m:
                    found.setdefault(m.group(1), set()).add(int(m.group(2)))
    return found


def defined_symbols(nm, objects):
    """The names of the functions the objects define, as the linker sees them."""
    found = set()
    for obj in objects:
        out = subprocess.run([nm, "--defined-only", obj], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] == "T":
                found.add(parts[2])
    return found


def open_pe(r, args):
    """The DLL, its machine checked against --machine."""
    pe = PE(args.dll)
    want_machine, want_magic, _ = MACHINES[args.machine]
    if (pe.machine, pe.magic) != (want_machine, want_magic):
        r.problem("machine", "machine type 0x%x with optional header 0x%x, not %s (0x%x, 0x%x)"
                  % (pe.machine, pe.magic, args.machine, want_machine, want_magic))
    else:
        r.note("machine %s (0x%x, optional header 0x%x)" % (args.machine, pe.machine, pe.magic))
    return pe


def load_table(path):
    """The table's exports as [(name, ordinal, argument count)] and by name."""
    rows = export_table.read_table(path)
    exports = [(name, ordinal, argbytes // 4) for ordinal, name, argbytes, _ in rows]
    return exports, {name: (ordinal, args) for name, ordinal, args in exports}


def check_exports(r, args):
    exports, by_name = load_table(args.table)
    pe = open_pe(r, args)
    decorated = args.machine == "i386"
    dll_name, table, aliases = pe.exports()
    expected_file = args.dll.replace("\\", "/").rsplit("/", 1)[-1]
    if dll_name.lower() != expected_file.lower():
        r.problem("dllname", "export directory names %r, the file is %r" % (dll_name, expected_file))

    # The definition file must give every export of the table, each at its own
    # ordinal (on i386 with its own argument bytes, on x86-64 undecorated), and
    # nothing else.
    built = {}
    for name, argbytes, ordinal, line in read_def(args.deffile):
        if name not in by_name:
            r.problem("def-unknown:" + name, "line %d of the definition file: %r is not an export "
                      "of the library" % (line, name))
            continue
        want_ordinal, want_args = by_name[name]
        if ordinal != want_ordinal:
            r.problem("def-ordinal:" + name, "definition file gives %s ordinal %s, not %d"
                      % (name, ordinal, want_ordinal))
        if decorated and argbytes != 4 * want_args:
            r.problem("def-argbytes:" + name, "definition file gives %s@%s, not @%d"
                      % (name, argbytes, 4 * want_args))
        if not decorated and argbytes is not None:
            r.problem("def-decorated:" + name, "definition file gives %s@%d, a stdcall "
                      "decoration x86-64 does not have" % (name, argbytes))
        if name in built:
            r.problem("def-twice:" + name, "%s stands twice in the definition file" % name)
        built[name] = want_ordinal
    for name, ordinal, _ in exports:
        if name not in built:
            r.problem("def-missing:" + name, "%s (ordinal %d) is not in the definition file"
                      % (name, ordinal))

    for ordinal, (name, rva, fwd) in sorted(table.items()):
        if fwd is not None:
            r.problem("forwarded:%s" % (name or ordinal), "ordinal %d is forwarded to %s"
                      % (ordinal, fwd))
        if name is None:
            r.problem("noname:%d" % ordinal, "ordinal %d is exported without a name" % ordinal)
        elif name not in by_name:
            r.problem("extra:" + name, "%s (ordinal %d) is not an export of the library"
                      % (name, ordinal))
        elif by_name[name][0] != ordinal:
            r.problem("misplaced:" + name, "%s stands at ordinal %d, not %d"
                      % (name, ordinal, by_name[name][0]))
        else:
            r.note("%-32s ordinal %2d" % (name, ordinal))
    for name, ordinal in aliases:
        r.problem("alias:" + name, "%s is a second name for ordinal %d" % (name, ordinal))
    for name, ordinal, _ in exports:
        if table.get(ordinal, (None,))[0] != name:
            r.problem("missing:" + name, "%s is not exported at ordinal %d" % (name, ordinal))

    objects = [o for o in (args.objects or "").split(";") if o]
    if objects and not decorated:
        symbols = defined_symbols(args.nm, objects)
        for name, _, _ in exports:
            if name not in symbols:
                r.problem("undefined:" + name, "the objects define no function %s" % name)
            else:
                r.note("%-32s %s in the objects" % (name, name))
    elif objects:
        symbols = decorated_symbols(args.nm, objects)
        for name, _, args_count in exports:
            want = 4 * args_count
            have = symbols.get(name, set())
            if have != {want}:
                r.problem("argbytes:" + name, "the compiled %s takes %s argument bytes, not %d "
                          "(stdcall decoration in the objects)"
                          % (name, ", ".join(map(str, sorted(have))) or "no stdcall", want))
            else:
                r.note("%-32s _%s@%d in the objects" % (name, name, want))


def check_imports(r, args):
    pe = open_pe(r, args)
    seen_vantrel = set()
    for dll, entries in pe.imports():
        low = dll.lower()
        if low == "vantrel.dll":
            for kind, what in entries:
                if kind != "ord" and args.vantrel_by_ordinal:
                    r.problem("vantrel-by-name:" + what, "vantrel.dll is imported by name (%s)" % what)
                    continue
                if kind == "ord":
                    seen_vantrel.add(what)
                    if what not in (2, 3):
                        r.problem("vantrel-ordinal:%d" % what, "vantrel.dll ordinal %d imported"
                                  % what)
            r.note("vantrel.dll: %s" % ", ".join("%s %s" % e for e in entries))
        elif RUNTIME_DLL.match(dll):
            r.problem("runtime:" + low, "the compiler's runtime %s is imported" % dll)
        elif low not in SYSTEM_DLLS and not low.startswith("api-ms-win-"):
            r.problem("import:" + low, "%s is not a system DLL" % dll)
        else:
            r.note("%s (%d functions)" % (dll, len(entries)))
    if args.vantrel_by_ordinal and seen_vantrel != {2, 3}:
        r.problem("vantrel-ordinals", "vantrel.dll ordinals imported: %s; LogEventA (2) and "
                  "LogEventW (3) expected" % sorted(seen_vantrel))


def check_resources(r, args):
    pe = open_pe(r, args)
    versions = []
    for rtype, rname, lang, blob in pe.resources():
        if rtype == RT_VERSION:
            versions.append((rname, lang, blob))
        elif rtype == RT_MANIFEST:
            if b"assembly" not in blob:
                r.problem("manifest", "the manifest resource holds no assembly")
            r.note("manifest %s/%s" % (rname, lang))
        else:
            r.problem("resource:%s" % rtype, "resource of type %s (name %s) besides the version"
                      % (rtype, rname))
    if len(versions) != 1:
        r.problem("version-count", "%d version resources" % len(versions))
        return
    fixed, strings = parse_version_info(versions[0][2])
    if fixed is None or fixed[0] != 0xFEEF04BD:
        r.problem("version-fixed", "no VS_FIXEDFILEINFO in the version block")
    else:
        ms, ls = fixed[2], fixed[3]
        r.note("file version %d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
        if fixed[9] != 2:  # VFT_DLL
            r.problem("version-type", "file type %d, not a DLL" % fixed[9])
        if args.version:
            want = [int(x) for x in args.version.split(".")] + [0]
            for key, (hi, lo) in (("file", (2, 3)), ("product", (4, 5))):
                have = [fixed[hi] >> 16, fixed[hi] & 0xFFFF, fixed[lo] >> 16, fixed[lo] & 0xFFFF]
                if have != want:
                    r.problem("version-%s-number" % key, "%s version %s, not %s"
                              % (key, ".".join(map(str, have)), ".".join(map(str, want))))
    file_name = args.dll.replace("\\", "/").rsplit("/", 1)[-1]
    if strings.get("OriginalFilename", "").lower() != file_name.lower():
        r.problem("version-name", "OriginalFilename %r for %s"
                  % (strings.get("OriginalFilename"), file_name))
    for key in ("FileVersion", "ProductName", "FileDescription"):
        if not strings.get(key):
            r.problem("version-" + key, "version block lacks %s" % key)
    if args.version:
        for key in ("FileVersion", "ProductVersion"):
            if strings.get(key) != args.version + ".0":
                r.problem("version-" + key, "%s %r, not %r"
                          % (key, strings.get(key), args.version + ".0"))
    r.note("version strings: %s" % ", ".join("%s=%s" % kv for kv in sorted(strings.items())))


def check_vantrel(r, args):
    pe = open_pe(r, args)
    _, table, _ = pe.exports()
    names = {name: o for o, (name, _, _) in table.items() if name}
    for name, ordinal in (("LogEventA", 2), ("LogEventW", 3), ("VantrelAddSink", 10)):
        if names.get(name) != ordinal:
            r.problem("vantrel:" + name, "%s at ordinal %s, not %d" % (name, names.get(name), ordinal))
        else:
            r.note("%s ordinal %d" % (name, ordinal))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("check", choices=["exports", "imports", "resources", "vantrel"])
    p.add_argument("--dll", required=True)
    p.add_argument("--table")
    p.add_argument("--def", dest="deffile")
    p.add_argument("--version", help="the project's version: the resource must give X.Y.Z.0")
    p.add_argument("--objects")
    p.add_argument("--nm", default="i686-w64-mingw32-nm")
    p.add_argument("--vantrel-by-ordinal", action="store_true")
    p.add_argument("--machine", choices=sorted(MACHINES), default="i386")
    p.add_argument("--expect-problems", nargs="*")
    args = p.parse_args()
    r = Report()
    try:
        {"exports": check_exports, "imports": check_imports, "resources": check_resources,
         "vantrel": check_vantrel}[args.check](r, args)
    except (PEError, OSError, struct.error, ValueError, subprocess.CalledProcessError,
            export_table.TableError) as e:
        r.problem("unreadable", str(e))
    if args.expect_problems is not None:
        want, got = sorted(args.expect_problems), sorted(r.problems)
        if want != got:
            print("FAILED: expected problems %s, found %s" % (want, got))
            return 1
        print("as expected: %s" % ", ".join(got))
        return 0
    return 1 if r.problems else 0


if __name__ == "__main__":
    sys.exit(main())
