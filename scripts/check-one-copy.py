#!/usr/bin/env python3
"""Fails when code of a shared library of the project is linked a second time
into another library or program of the build.

Usage: check-one-copy.py <build dir> <library>...   (e.g. platform_ado)

A library whose statics are process-wide (the data-access layer's file VFS
and value conversions, the program directory of the path helpers) must exist
once in a process.  The functions it defines once (nm type T of
lib<name>.so: not inline, not templates) are therefore looked for in every
other executable and shared object under the build directory, in their full
symbol tables (a copy hidden by a version script or --exclude-libs is still
listed there).  Any such definition is a second copy.  Data is left out: a
program refers to a library's data through a copy relocation, which nm lists
as a definition of the program.
"""

import concurrent.futures
import os
import subprocess
import sys

STRONG = {'T'}
# Defined by the toolchain in every shared object.
TOOLCHAIN = {'_init', '_fini', '_edata', '_end', '__bss_start'}


def defined_symbols(path, dynamic):
    args = ['nm', '--defined-only', '--format=posix']
    if dynamic:
        args.append('--dynamic')
    out = subprocess.run(args + [path], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    symbols = []
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            symbols.append((parts[0], parts[1]))
    return symbols


def is_elf_binary(path):
    if path.endswith(('.o', '.a')) or os.path.islink(path):
        return False
    try:
        with open(path, 'rb') as f:
            head = f.read(18)
    except OSError:
        return False
    # ET_EXEC (2) or ET_DYN (3): programs, position-independent programs and
    # shared objects.
    return len(head) == 18 and head[:4] == b'\x7fELF' and head[16] in (2, 3)


def binaries(build_dir):
    for root, dirs, files in os.walk(build_dir):
        dirs[:] = [d for d in dirs if d != 'CMakeFiles']
        for name in files:
            path = os.path.join(root, name)
            if is_elf_binary(path):
                yield path


def strong_definitions(library):
    symbols = defined_symbols(library, dynamic=True)
    if symbols is None:
        return None
    return {name for name, kind in symbols if kind in STRONG and name not in TOOLCHAIN}


def demangle(names):
    out = subprocess.run(['c++filt'], input='\n'.join(names), capture_output=True, text=True)
    return out.stdout.splitlines() if out.returncode == 0 else list(names)


def check(build_dir, names):
    owners = {}
    failures = []
    for name in names:
        found = [p for p in binaries(build_dir) if os.path.basename(p) == 'lib%s.so' % name]
        if len(found) != 1:
            failures.append('lib%s.so: %s in %s' % (
                name, 'not found' if not found else 'found %d times' % len(found), build_dir))
            continue
        symbols = strong_definitions(found[0])
        if not symbols:
            failures.append('%s: no definitions read' % found[0])
            continue
        owners[os.path.realpath(found[0])] = (name, symbols)
    others = [p for p in sorted(binaries(build_dir)) if os.path.realpath(p) not in owners]

    def defined_in(path):
        symbols = defined_symbols(path, dynamic=False) or defined_symbols(path, dynamic=True) or []
        return {sym for sym, _ in symbols}

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        definitions = list(pool.map(defined_in, others))
    for path, defined in zip(others, definitions):
        for name, library_symbols in owners.values():
            copies = sorted(defined & library_symbols)
            if copies:
                shown = demangle(copies[:5])
                failures.append('%s holds a copy of lib%s.so (%d definitions, e.g. %s)' % (
                    os.path.relpath(path, build_dir), name, len(copies), '; '.join(shown)))
    return failures


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    failures = check(argv[1], argv[2:])
    for failure in failures:
        print(failure)
    if not failures:
        print('one copy of %s' % ', '.join('lib%s.so' % n for n in argv[2:]))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
