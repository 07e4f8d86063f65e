#!/usr/bin/env python3
"""Fails when a source file includes a header it may not use.

Folders are layers, lowest first; a folder may include its own headers and
those of lower layers, never those of a folder beside it or above it:
  platform/text < ini < ui < ado < cell < office      (stand-ins)
  < dblib, archive < sheet, preview < summaryexport, workbook
  < statout, tools < quillon < demo
Inside a folder the libraries of its build files are layers too: a file of
one library may include the headers of the libraries it links (directly or
through them), never those of another library of the folder (platform/cell
may not use platform/cell/view, sheet not sheet/control, workbook_core not
workbook_exchange).  platform/testsupport and platform/bench serve the tests
and benchmarks of every folder and are no layer.

Fails closed: includes in quotes and in angle brackets are both resolved as
the compiler does (beside the file, then the project's include folders); a
source file in a folder missing from the table, a file of a folder with
several libraries that none of them lists, and a cycle of libraries are
violations too.  Usage: check-layers.py [source root]
"""

import os
import re
import subprocess
import sys

LAYERS = {
    'platform/text': 1, 'platform/ini': 2, 'platform/ui': 3, 'platform/ado': 4, 'platform/cell': 5,
    'platform/office': 6,
    'dblib': 10, 'archive': 10, 'sheet': 11, 'preview': 11, 'summaryexport': 12, 'workbook': 12,
    'statout': 13, 'tools': 13, 'quillon': 14, 'demo': 15,
}
# Used by tests, benchmarks and fuzzers of every folder only.
SUPPORT = {'platform/testsupport', 'platform/bench'}
# The folders the build gives to the compiler with -I, in its order.
INCLUDE_DIRS = ['', 'platform', 'platform/cell', 'platform/testsupport', 'demo/builder']
# Headers of plain data types that a library of the folder uses without
# linking their library: (user, header) -> why.
DATA_ONLY = {
    ('QuillonCharts', 'platform/cell/chart.h'): 'the chart module, loaded by the view, takes the chart data types',
}
SOURCE_SUFFIXES = ('.h', '.hh', '.hpp', '.c', '.cc', '.cpp', '.cxx', '.inc')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder(path):
    parts = path.split('/')
    if len(parts) < 2:
        return ''
    return '/'.join(parts[:2]) if parts[0] == 'platform' and len(parts) > 2 else parts[0]


def is_test_side(path):
    """Tests, benchmarks and fuzzers, which may use the support folders."""
    parts = path.split('/')[:-1]
    return any(p in ('tests', 'bench', 'fuzz') for p in parts)


def normal(path):
    out = []
    for part in path.split('/'):
        if part == '..':
            if out:
                out.pop()
        elif part not in ('', '.'):
            out.append(part)
    return '/'.join(out)


def resolve(including, name, quoted, files):
    candidates = [os.path.dirname(including)] if quoted else []
    candidates += INCLUDE_DIRS
    for base in candidates:
        target = normal(base + '/' + name)
        if target in files:
            return target
    return None


# ---- libraries from the build files ----------------------------------------

CALL = re.compile(r'\b(add_library|add_executable|target_link_libraries|quillon_add_test|'
                  r'quillon_add_benchmark|set)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)', re.S)
KEYWORDS = {'STATIC', 'SHARED', 'MODULE', 'OBJECT', 'INTERFACE', 'PUBLIC', 'PRIVATE', 'EXCLUDE_FROM_ALL'}


def cmake_targets(root, files):
    """{target: {'sources': set, 'links': set, 'dir': folder of its build file}}."""
    targets = {}
    for build in sorted(f for f in files if f.endswith(('CMakeLists.txt', '.cmake'))):
        here = os.path.dirname(build)
        # Folders as "/" + the path from the source root.
        variables = {'CMAKE_CURRENT_LIST_DIR': '/' + here, 'CMAKE_CURRENT_SOURCE_DIR': '/' + here,
                     'CMAKE_SOURCE_DIR': '/', 'PROJECT_SOURCE_DIR': '/'}
        with open(os.path.join(root, build), encoding='utf-8') as f:
            text = re.sub(r'#[^\n]*', '', f.read())

        def expand(token):
            return re.sub(r'\$\{(\w+)\}', lambda m: variables.get(m.group(1), '\0'), token.strip('"'))

        for command, args in CALL.findall(text):
            words = args.split()
            if not words:
                continue
            if command == 'set':
                if len(words) == 2:
                    variables[words[0]] = expand(words[1])
                continue
            entry = targets.setdefault(words[0], {'sources': set(), 'links': set(), 'dir': here})
            section = 'LIBS' if command == 'target_link_libraries' else 'SOURCES'
            for word in words[1:]:
                if word in ('SOURCES', 'LIBS'):
                    section = word
                    continue
                if word in KEYWORDS:
                    continue
                value = expand(word)
                if '\0' in value or '$<' in value:
                    continue
                if section == 'LIBS':
                    entry['links'].add(value)
                else:
                    path = normal(value if value.startswith('/') else here + '/' + value)
                    if path in files:
                        entry['sources'].add(path)
    return targets


def reachable(targets, start):
    seen, todo = set(), [start]
    while todo:
        t = todo.pop()
        for dep in targets.get(t, {}).get('links', ()):
            if dep in targets and dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


# ---- the check --------------------------------------------------------------

def check(root, files, includes):
    """files: tracked paths; includes: [(file, line number, text of the line)].
    Returns the list of violations."""
    files = set(files)
    problems = []
    sources = sorted(f for f in files if f.endswith(SOURCE_SUFFIXES))
    for f in sources:
        if folder(f) not in LAYERS and folder(f) not in SUPPORT:
            problems.append(f'{f}: folder {folder(f) or "(root)"} is missing from the layer table')

    targets = cmake_targets(root, files)
    owners = {}
    for name, t in targets.items():
        for s in t['sources']:
            owners.setdefault(s, set()).add(name)
    libraries = {name for name, t in targets.items() if t['sources'] and folder(t['dir'] + '/x') in LAYERS}
    closure = {name: reachable(targets, name) for name in targets}
    for name in sorted(libraries):
        if name in closure[name]:
            problems.append(f'library {name} links itself through its dependencies')
    per_folder = {}
    for name in libraries:
        if not is_test_side(min(targets[name]['sources'])):
            per_folder.setdefault(folder(targets[name]['dir'] + '/x'), set()).add(name)

    resolved = []
    includers = {}
    for f, number, text in includes:
        m = INCLUDE.match(text)
        target = m and resolve(f, m.group(2), m.group(1) == '"', files)
        if target:
            resolved.append((f, number, target))
            includers.setdefault(target, set()).add(f)

    def owners_of(path):
        """The libraries of a file; a header unlisted goes with its source,
        a fragment (.inc) with the files that include it."""
        found = owners.get(path)
        if found:
            return found
        stem = os.path.splitext(path)[0]
        for suffix in ('.cpp', '.c', '.cc'):
            if stem + suffix in owners:
                return owners[stem + suffix]
        if path.endswith('.inc'):
            return set().union(*(owners.get(i, set()) for i in includers.get(path, ())))
        return set()

    for f in sources:
        if len(per_folder.get(folder(f), ())) > 1 and not is_test_side(f) and not owners_of(f):
            problems.append(f'{f}: no library of {folder(f)} lists it, so its layer is unknown')

    for f, number, target in resolved:
        src, dst = folder(f), folder(target)
        where = f'{f}:{number} includes {target}'
        if src not in LAYERS and src not in SUPPORT:
            continue   # reported above
        if dst in SUPPORT:
            if not (is_test_side(f) or src in SUPPORT):
                problems.append(f'{where}: only tests and benchmarks use {dst}')
            continue
        if dst not in LAYERS:
            problems.append(f'{where}: folder {dst or "(root)"} is missing from the layer table')
            continue
        if src in SUPPORT:
            if not dst.startswith('platform/'):
                problems.append(f'{where}: {src} may use the platform only')
            continue
        if src != dst:
            if LAYERS[dst] >= LAYERS[src]:
                problems.append(f'{where}: {src} may not use {dst}')
            continue
        if len(per_folder.get(src, ())) < 2:
            continue
        if is_test_side(f):
            continue   # tests, benchmarks and fuzzers use any library of their folder
        users = owners_of(f) & libraries
        used = owners_of(target) & libraries
        if not users or not used:
            continue   # an unlisted file is reported above
        for user in sorted(users):
            if not (used & ({user} | closure[user])) and (user, target) not in DATA_ONLY:
                problems.append(f'{where}: {user} does not link {" or ".join(sorted(used))}')
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    files = subprocess.run(['git', 'ls-files'], cwd=root, check=True, capture_output=True,
                           text=True).stdout.splitlines()
    includes = []
    for f in files:
        if not f.endswith(SOURCE_SUFFIXES):
            continue
        try:
            with open(os.path.join(root, f), encoding='utf-8', errors='replace') as source:
                for number, line in enumerate(source, 1):
                    if '#' in line and 'include' in line:
                        includes.append((f, number, line))
        except FileNotFoundError:
            continue   # deleted in the work tree
    problems = check(root, files, includes)
    for p in problems:
        print(p)
    if problems:
        return 1
    print('folder layers: no include from a folder to one beside or above it, '
          'nor between libraries of a folder that do not link each other')
    return 0


if __name__ == '__main__':
    sys.exit(main())
