#!/usr/bin/env python3
"""Checks the write audit: check-write-audit.py judges planted calls as it
should, and (given the preloaded library and its probe program) the library
records each kind of call, with the caller's frames, and nothing when the
program is traced.
Usage: test-check-write-audit.py [library probe]"""

import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    'check_write_audit', os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check-write-audit.py'))
audit = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(audit)

LIBRARY, PROBE = (sys.argv[1:3] + [None, None])[:2]
del sys.argv[1:]

O_WRONLY, O_RDWR, O_CREAT, O_EXCL, O_TRUNC = 0o1, 0o2, 0o100, 0o200, 0o1000
RESOLVED = {
    'p@0x1': [('workbook::SaveThing()', 'workbook/thing.cpp')],
    'h@0x1': [('text::SaveFile::commit()', 'platform/text/savefile.cpp')],
    'a@0x1': [('archive::TArchiverRoot::CreateArchiveFile()', 'archive/archiverroot.cpp')],
    't@0x1': [('ThingTest_Saves_Test::TestBody()', 'workbook/tests/thing_test.cpp')],
    't@0x2': [('ThingTest_Saves_Test::TestBody()', 'workbook/tests/thing_test.cpp')],
}
PROGRAM = ['p@0x1', 't@0x1']


def event(op, path, flags=0, before='file', path2=None, before2='-', frames=PROGRAM):
    return {'op': op, 'ok': True, 'flags': flags, 'before': before, 'before2': before2, 'path': path,
            'path2': path2, 'frames': frames}


CREATE = O_WRONLY | O_CREAT | O_TRUNC
# (what, calls of one process, findings as (finding, path))
CASES = [
    ('an existing file truncated', [event('open', '/d/k.ini', CREATE)], [('truncated in place', '/d/k.ini')]),
    ('a temporary truncated, then installed',
     [event('open', '/d/.k.tmp', CREATE), event('rename', '/d/.k.tmp', path2='/d/k.ini', before2='file',
                                                frames=['h@0x1', 'p@0x1', 't@0x1'])], []),
    ('an existing file written in place', [event('open', '/d/k.exd', O_RDWR)], [('written in place', '/d/k.exd')]),
    ('a new file made under its name', [event('open', '/d/k.exd', CREATE, 'none')],
     [('created in place', '/d/k.exd')]),
    ('a new file made exclusively', [event('open', '/d/k.exd', CREATE | O_EXCL, 'none')], []),
    ('scratch made and removed', [event('open', '/d/s', CREATE, 'none'), event('unlink', '/d/s')], []),
    ('the test\'s own fixture', [event('open', '/d/k.ini', CREATE, frames=['t@0x1'])], []),
    ('SQLite\'s database', [event('open', '/d/data.mdf', O_RDWR, frames=['sqlite', 'p@0x1', 't@0x1'])], []),
    ('the archive writing the test\'s file', [event('open', '/d/a.exd', CREATE, 'none', frames=['a@0x1', 't@0x1'])],
     []),
    ('the archive writing the program\'s file',
     [event('open', '/d/a.exd', CREATE, 'none', frames=['a@0x1', 'p@0x1', 't@0x1'])],
     [('created in place', '/d/a.exd')]),
    ('removed, then replaced by the same command',
     [event('unlink', '/d/k.xlsx'), event('open', '/d/.k.tmp', CREATE | O_EXCL, 'none'),
      event('rename', '/d/.k.tmp', path2='/d/k.xlsx')], [('deleted before replaced', '/d/k.xlsx')]),
    ('removed, made again by a later command',
     [event('unlink', '/d/k.tmp'), event('rename', '/d/.k.x', path2='/d/k.tmp', frames=['p@0x1', 't@0x2'])], []),
    ('renamed over a kept file outside the home',
     [event('rename', '/d/.k.part', path2='/d/k.exd', before2='file')], [('installed outside the home', '/d/k.exd')]),
    ('renamed over a temporary installed later',
     [event('rename', '/d/.k.part', path2='/d/.k.tmp', before2='file'),
      event('rename', '/d/.k.tmp', path2='/d/k.exd', before2='file', frames=['h@0x1', 'p@0x1', 't@0x1'])], []),
    ('lock files and the program\'s Temp folder',
     [event('open', '/d/Quillon.lock', O_RDWR | O_CREAT), event('unlink', '/d/Temp/Config.ini'),
      event('open', '/d/Temp/Config.ini', CREATE, 'none')], []),
]


class Judging(unittest.TestCase):
    def test_each_planted_call_is_judged(self):
        for what, calls, expected in CASES:
            with self.subTest(what):
                found = [(finding, path) for finding, path, _ in audit.findings_of(calls, RESOLVED)]
                self.assertEqual(found, expected)

    def test_entries_name_a_file_or_a_function_on_the_stack(self):
        chain = [('archive::TArchiverRoot::OpenArchiveFile()', 'archive/archiverroot.cpp'),
                 ('workbook::UnpackSubmission(x)::{lambda()#1}::operator()() const', 'workbook/receivedata.cpp')]
        table = {('archive/archiverroot.cpp:OpenArchiveFile', 'written in place'): '',
                 ('workbook/receivedata.cpp', '*'): ''}
        self.assertEqual(audit.judged('written in place', chain, table),
                         ('archive/archiverroot.cpp:OpenArchiveFile', 'written in place'))
        self.assertEqual(audit.judged('created in place', chain, table), ('workbook/receivedata.cpp', '*'))
        self.assertIsNone(audit.judged('created in place', chain[:1], table))


@unittest.skipUnless(LIBRARY and PROBE, 'the library and its probe program are not given')
class Recording(unittest.TestCase):
    def run_probe(self, tracer=()):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        files = os.path.join(work, 'files')
        os.mkdir(files)
        env = dict(os.environ, LD_PRELOAD=LIBRARY, QUILLON_WRITE_AUDIT=os.path.join(work, 'log'),
                   QUILLON_WRITE_AUDIT_ROOT=os.path.dirname(os.path.abspath(PROBE)))
        subprocess.run(list(tracer) + [PROBE, files], env=env, check=True, capture_output=True)
        events = []
        for name in os.listdir(os.path.join(work, 'log')) if os.path.isdir(os.path.join(work, 'log')) else []:
            with open(os.path.join(work, 'log', name)) as f:
                events += [audit.parse_line(line) for line in f]
        return files, events

    def test_records_each_kind_of_call_with_its_caller(self):
        files, events = self.run_probe()
        calls = [(e['op'], e['before'], os.path.relpath(e['path'], files),
                  os.path.relpath(e['path2'], files) if e['path2'] else None, e['before2']) for e in events]
        self.assertEqual(calls, [
            ('open', 'none', 'a', None, '-'),      # fopen "w"
            ('open', 'file', 'a', None, '-'),      # freopen "a"
            ('open', 'file', 'a', None, '-'),      # O_TRUNC
            ('open', 'none', 'b', None, '-'),      # openat O_EXCL
            ('open', 'none', 'c', None, '-'),      # creat
            ('truncate', 'file', 'a', None, '-'),
            ('open', 'file', 'c', None, '-'),
            ('ftruncate', 'file', 'c', None, '-'),
            ('rename', 'file', 'b', 'a', 'file'),
            ('rename', 'file', 'c', 'd', 'none'),  # renameat2
            ('link', 'file', 'a', 'e', 'none'),
            ('unlink', 'file', 'e', None, '-'),
            ('unlink', 'file', 'd', None, '-'),   # unlinkat
            ('unlink', 'file', 'a', None, '-'),   # remove
        ])
        self.assertEqual(events[2]['flags'] & (O_TRUNC | O_CREAT), O_TRUNC)
        self.assertTrue(all(e['ok'] and e['frames'] and e['frames'][0].startswith(os.path.basename(PROBE) + '@')
                            for e in events), events)

    @unittest.skipUnless(shutil.which('strace'), 'strace is not installed')
    def test_silent_when_traced(self):
        _, events = self.run_probe(tracer=('strace', '-f', '-qq', '-o', os.devnull))
        self.assertEqual(events, [])


if __name__ == '__main__':
    unittest.main()
