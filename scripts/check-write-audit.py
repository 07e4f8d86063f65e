#!/usr/bin/env python3
"""Fails when the programs wrote a kept file other than whole.

The test programs run with platform/testsupport/writeaudit.c preloaded,
which records every call that changes a file by name, with the build's own
return addresses of its stack.  This reads those records, finds the source
line of each call (addr2line) and judges the calls the programs' code made;
the tests' own fixture writes (code under tests/, platform/testsupport/) are
left out, and so are SQLite's files (written in place with their journal by
design), lock files and devices.  Per process, in the order of the calls:
  truncated in place     an existing file opened with O_TRUNC or truncated
  written in place       an existing file opened for writing without it
  created in place       a new file created under the name it keeps (never
                         renamed away nor removed by the programs later)
  deleted before replaced a file removed, then made again or renamed onto
                         by the same command
  installed outside the home  a file renamed over another by code other
                         than text/savefile (which syncs file and folder)
A file that the process later renames away is a temporary: writing it is
how a whole file is made.  ALLOWED lists the writes that are no kept file
written in place; EXPECTED lists the faults known today, which are reported
but do not fail.
Usage: check-write-audit.py <audit folder> <source root> <build root>
"""

import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys

HOME = 'platform/text/savefile.cpp'
TEST_SIDE = re.compile(r'(^|/)(tests|bench|fuzz)/|^platform/testsupport/|^demo/builder/')
# LLVM's reader of line tables is three times as fast as binutils'.
ADDR2LINE = shutil.which('llvm-addr2line') or 'addr2line'
# Code that writes the files its caller names (a file name, a paint device
# made on one): called by a test directly, it writes the test's fixture.
DELEGATES = ('archive/', 'preview/gridutils.cpp:PrintGrid')
# The program's own temporary folder (Temp beside the program), emptied and
# filled again by each unpacking.
SCRATCH = re.compile(r'/Temp/')
TOP_FOLDERS = {'platform', 'dblib', 'archive', 'sheet', 'preview', 'summaryexport', 'workbook', 'statout',
               'tools', 'quillon', 'demo'}

# (source file on the stack, or "file:function"; finding, "*" for any) -> why
# it is no kept file written other than whole.
ALLOWED = {
    ('dblib/fennick.cpp:CallInsertLogRec', '*'): 'the outside audit-log library appends to its own log',
    ('dblib/signingdevice.cpp', '*'): 'the PKCS#11 module (SoftHSM in the tests) keeps its own token store',
    ('preview/exporters.cpp:keepCopy', 'deleted before replaced'):
        'the home\'s own empty temporary, replaced by a hard link to the old text file it keeps',
    ('quillon/unitsave.cpp:RemoveUnitSavePlan', 'deleted before replaced'):
        'the plan of a finished unit save goes; the next save\'s plan is a new one, not its replacement',
    ('workbook/reportset.cpp:MaskEveryReportSet', 'deleted before replaced'):
        'a journal no transaction owns, removed under the set\'s write lock; SQLite makes its next one anew',
    ('workbook/reportset.cpp', 'written in place'):
        'the 15 header bytes of a database file changed in place (the marker), no new space',
}

# Faults known today, being mended: (source file on the stack, finding) ->
# what it is.  Remove an entry once its fault is gone; an entry no longer
# seen is reported.
EXPECTED = {}


def read_logs(audit_dir):
    """{(program, pid): [event]} in the order each process made its calls."""
    processes = collections.defaultdict(list)
    for program in sorted(os.listdir(audit_dir)):
        folder = os.path.join(audit_dir, program)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), encoding='utf-8', errors='surrogateescape') as f:
                for line in f:
                    event = parse_line(line)
                    if event:
                        processes[(program, event['pid'])].append(event)
    return processes


def parse_line(line):
    """One record as a dict, None when cut short (a process killed while
    writing it)."""
    parts = line.rstrip('\n').split('\t')
    if len(parts) != 9:
        return None
    op, pid, result, flags, before, before2, path, path2, frames = parts
    return {'op': op, 'pid': pid, 'ok': result == '0', 'flags': int(flags, 16), 'before': before,
            'before2': before2, 'path': os.path.normpath(path),
            'path2': os.path.normpath(path2) if path2 != '-' else None,
            'frames': [x for x in frames.split(';') if x]}


def relative_source(path, source_root, build_root):
    """The source file's path inside the tree, or None (system, generated)."""
    if not path or path.startswith('??'):
        return None
    path = os.path.normpath(path)
    if path.startswith(build_root + '/') or '/build/' in path and not os.path.isfile(path):
        return None
    parts = path.split('/')
    for i in range(len(parts)):
        if parts[i] in TOP_FOLDERS:
            rel = '/'.join(parts[i:])
            if os.path.isfile(os.path.join(source_root, rel)):
                return rel
    return None


def resolve(frames, source_root, build_root):
    """{"module@offset": [(function, source file or None)]}, innermost first
    (the module's path inside the build root)."""
    by_module = collections.defaultdict(set)
    for frame in frames:
        if frame != 'sqlite':
            module, offset = frame.rsplit('@', 1)
            by_module[module].add(offset)

    def one(module):
        offsets = sorted(by_module[module])
        try:
            out = subprocess.run([ADDR2LINE, '-e', os.path.join(build_root, module), '-a', '-f', '-i', '-C'] + offsets,
                                 capture_output=True, text=True, errors='replace', check=False).stdout
        except OSError:
            return {}
        lines = out.splitlines()
        result = {}
        current = None
        i = 0
        while i < len(lines):
            if re.fullmatch(r'0x[0-9a-f]+', lines[i]):
                current = '%s@0x%x' % (module, int(lines[i], 16))
                result[current] = []
                i += 1
                continue
            function = lines[i]
            location = lines[i + 1] if i + 1 < len(lines) else ''
            location = re.sub(r':\d+.*$|:\?$', '', location)
            if current:
                result[current].append((function, relative_source(location, source_root, build_root)))
            i += 2
        return result

    resolved = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for part in pool.map(one, sorted(by_module)):
            resolved.update(part)
    return resolved


def short_name(function):
    """The function's own name: "ActImport" of "workbook::ActImport(...)::{lambda()#1}"."""
    return function.split('(')[0].split('::')[-1]


def describe(event, resolved):
    """Who made the call: 'test', 'program' or 'other'; the programs' frames
    (function, file), innermost first, up to the first test frame; and the
    call's site: that test frame (or the outermost one known), the same for
    the calls of one command a test gave.  Code that writes the files its
    caller names (DELEGATES), driven by a test directly, writes the test's
    fixture."""
    chain = []
    site = event['frames'][-1] if event['frames'] else None
    for frame in event['frames']:
        if frame == 'sqlite':
            continue
        module, offset = frame.rsplit('@', 1)
        for function, source in resolved.get('%s@0x%x' % (module, int(offset, 16)), []):
            if source is None:
                continue
            if TEST_SIDE.search(source):
                delegated = all(s.startswith(DELEGATES) or '%s:%s' % (s, short_name(f)) in DELEGATES
                                for f, s in chain)
                return ('test' if delegated else 'program'), chain, frame
            chain.append((function, source))
    return ('program' if chain else 'other'), chain, site


def allowed_place(path):
    """Files no kept file lives in: locks, the program's Temp folder, the
    user's caches, Qt's own record of the file dialogs, devices."""
    home = os.path.expanduser('~')
    return (path.endswith('.lock') or SCRATCH.search(path) is not None
            or path.startswith(('/dev/', '/proc/', '/sys/', '/run/'))
            or path.startswith(os.path.join(home, '.cache') + '/')
            or path == os.path.join(home, '.config', 'QtProject.conf'))


def findings_of(events, resolved):
    """[(finding, path, chain)] of one process."""
    O_WRITE, O_CREAT, O_EXCL, O_TRUNC = 0o3, 0o100, 0o200, 0o1000
    done = [e for e in events if e['ok']]
    for e in done:
        e['actor'], e['chain'], e['site'] = describe(e, resolved)
    # Where each path is renamed away or removed by the programs, by position.
    renamed_away = collections.defaultdict(list)
    removed = collections.defaultdict(list)
    for i, e in enumerate(done):
        if e['op'] in ('rename', 'link'):
            renamed_away[e['path']].append(i)
        if e['op'] == 'unlink' and e['actor'] == 'program':
            removed[e['path']].append(i)

    def later(marks, path, i):
        return any(j > i for j in marks.get(path, ()))

    found = []
    for i, e in enumerate(done):
        path = e['path']
        if (e['actor'] != 'program' or 'sqlite' in e['frames'] or allowed_place(path)
                or (e['path2'] and allowed_place(e['path2']))
                or any(source == HOME for _, source in e['chain'])):
            continue
        # A temporary (renamed away later) or scratch (removed later).
        passing = later(renamed_away, path, i) or later(removed, path, i)
        if e['op'] == 'open' and not passing:
            if e['before'] == 'file' and e['flags'] & O_TRUNC:
                found.append(('truncated in place', path, e['chain']))
            elif e['before'] == 'file' and e['flags'] & O_WRITE:
                found.append(('written in place', path, e['chain']))
            elif e['before'] == 'none' and e['flags'] & O_CREAT and not e['flags'] & O_EXCL:
                found.append(('created in place', path, e['chain']))
        elif e['op'] in ('truncate', 'ftruncate') and not passing:
            found.append(('truncated in place', path, e['chain']))
        elif e['op'] == 'unlink' and e['before'] == 'file':
            # Made again by the same command: removed before its replacement.
            for f in done[i + 1:]:
                if f['site'] != e['site']:
                    break
                made = f['op'] == 'open' and f['path'] == path and f['flags'] & O_CREAT
                if made or (f['op'] in ('rename', 'link') and f['path2'] == path):
                    found.append(('deleted before replaced', path, e['chain']))
                    break
        elif (e['op'] == 'rename' and e['before'] == 'file' and e['before2'] == 'file'
              and not later(renamed_away, e['path2'], i) and not later(removed, e['path2'], i)):
            found.append(('installed outside the home', e['path2'], e['chain']))
    return found


def judged(finding, chain, table):
    """The entry of table naming a frame of chain ("file" or
    "file:function") with this finding."""
    for function, source in chain:
        for key in (source, '%s:%s' % (source, short_name(function))):
            for kind in (finding, '*'):
                if (key, kind) in table:
                    return (key, kind)
    return None


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    audit_dir, source_root, build_root = (os.path.abspath(a) for a in sys.argv[1:])
    if not os.path.isdir(audit_dir):
        print('no records in %s: the test programs did not run under the audit' % audit_dir)
        return 1
    processes = read_logs(audit_dir)
    # SQLite's own calls are never judged: their stacks need no reading.
    resolved = resolve({f for events in processes.values() for e in events if 'sqlite' not in e['frames']
                        for f in e['frames']}, source_root, build_root)
    faults = collections.OrderedDict()
    seen = set()
    excused = set()
    for (program, _), events in sorted(processes.items()):
        for finding, path, chain in findings_of(events, resolved):
            excuse = judged(finding, chain, ALLOWED)
            if excuse:
                excused.add(excuse)
                continue
            entry = judged(finding, chain, EXPECTED)
            if entry:
                seen.add(entry)
            # Grouped by the call's own place; one path and stack shown.
            key = (entry, finding, chain[0] if chain else None)
            if key not in faults:
                faults[key] = [set(), path, chain, 0]
            faults[key][0].add(program)
            faults[key][3] += 1
    new = 0
    for (entry, finding, _), (programs, path, chain, count) in faults.items():
        if entry:
            print('known, %s: %s (%s: %s)' % (finding, path, entry[0], EXPECTED[entry]))
            continue
        new += 1
        print('%s: %s (%s; %d time(s) there)' % (finding, path, ', '.join(sorted(programs)), count))
        for function, source in chain[:8]:
            print('    %s  %s' % (source, function))
    for entry in sorted(set(ALLOWED) - excused):
        print('allowed, not met in this run: %s: %s' % entry)
    for entry in sorted(set(EXPECTED) - seen):
        print('not seen: %s: %s (remove it from EXPECTED once mended)' % entry)
    print('%d process(es) audited in %d program(s)' % (
        len(processes), len({p for p, _ in processes})))
    if new:
        print('%d place(s) writing a kept file other than whole' % new)
        return 1
    print('every write of the programs is whole or allowed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
