#!/usr/bin/env python3
"""Fails when a kept file is written other than whole.

Every file the programs keep is written through one home,
platform/text/savefile.h: text::SaveFile (a QIODevice), text::writeFileWhole,
or text::SaveFilePath for a library that writes a file by name itself.
Anywhere else in the programs' sources these are violations:
  - QSaveFile (Qt 6.4 reports success when its last flush fails);
  - a QFile opened for writing (WriteOnly, ReadWrite, Append, Truncate);
  - std::ofstream / std::fstream, fopen for writing;
  - open/openat/creat that truncates, or creates without O_EXCL;
  - a library writing by name (libxlsxwriter's workbook_new, shapelib's
    DBFCreate, libzip's zip_open with ZIP_CREATE or ZIP_TRUNCATE, QPdfWriter
    on a file name) unless the name comes from a SaveFilePath's path();
  - a printer's output file name outside a file using cell::PdfFileOutput.
Tests, benchmarks, fuzzers, the test support and the demo builder (which
makes the build's own demo files) are not the programs.  ALLOWED lists the
few writes that are no kept file, each with the reason.
Usage: check-whole-writes.py [source root]
"""

import os
import re
import sys

HOME = {'platform/text/savefile.h', 'platform/text/savefile.cpp'}
SKIP_DIRS = {'tests', 'bench', 'fuzz', '.git', '.ci'}
SKIP_PREFIXES = ('build', 'platform/testsupport/', 'demo/builder/')
# (file, kind) -> why the write is no kept file written in place.
ALLOWED = {
    ('platform/text/lockfile.cpp', 'posix-open'): 'the lock file: locked, never written',
    ('archive/archiverroot.cpp', 'qfile-write'):
        'the archive component builds an archive under a working name its caller installs',
    ('archive/extractor.cpp', 'posix-open'): 'extraction into a folder of the caller\'s',
    ('archive/crypto.cpp', 'qfile-write'): 'the archive component\'s file-to-file cipher, unused by the programs',
    ('workbook/reportset.cpp', 'qfile-write'):
        'the 15 header bytes of a database file changed in place (the marker), no new space',
}

WRITE_FLAGS = re.compile(r'\b(?:QIODevice|QFile|QFileDevice)::(?:WriteOnly|ReadWrite|Append|Truncate)\b')
# The declaration of a name: its type ends right before it.
DECLARATION = r'(?:\b([\w:]+)(?:<[^<>;]*>)?\s*[*&]?\s*|\bauto\s+)\b%s\b\s*(?:[({;=]|$)'
OPEN_CALL = re.compile(r'\b(\w+)\s*(?:\.|->)\s*open\s*\(')
POSIX_OPEN = re.compile(r'(?<![\w.>])(?:::)?(open|openat|creat)\s*\(')
LIBRARY_WRITERS = re.compile(r'\b(workbook_new(?:_opt)?|DBFCreate\w*|zip_open)\s*\(')
PDF_WRITER = re.compile(r'\bQPdfWriter\s+\w+\s*\(\s*(?!&)')


TOKENS = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def strip_comments(text):
    """Removes // and /* */ comments, keeping line breaks and string literals."""
    return TOKENS.sub(lambda m: m.group(0) if m.group(0)[0] in '"\'' else '\n' * m.group(0).count('\n'), text)


def call_text(text, start):
    """The text of a call from its opening parenthesis to the matching one."""
    depth = 0
    for j in range(start, len(text)):
        if text[j] == '(':
            depth += 1
        elif text[j] == ')':
            depth -= 1
            if depth == 0:
                return text[start:j + 1]
    return text[start:]


def from_save_file_path(arg, text):
    """True when a file name argument comes from a SaveFilePath's path()."""
    if re.search(r'(?:\.|->)\s*path\s*\(\s*\)', arg):
        return True
    for name in re.findall(r'\b([A-Za-z_]\w*)\b', arg):
        if re.search(r'\b' + name + r'\s*(?:=|\()[^;]*(?:\.|->)\s*path\s*\(\s*\)', text):
            return True
    return False


def is_qfile(name, before):
    """True when the last declaration of name before a call makes it a QFile."""
    last = None
    for m in re.finditer(DECLARATION % re.escape(name), before, re.M):
        if m.group(1) not in ('return', 'else', 'delete', 'case'):
            last = m
    if not last:
        return False
    return last.group(1) == 'QFile' or bool(re.search(r'make_(?:unique|shared)<QFile>|new\s+QFile\b',
                                                      before[last.start():last.end() + 80]))


def violations_in(rel, text, allowed_seen=None):
    code = strip_comments(text)
    found = []

    def add(pos, kind, what):
        if (rel, kind) in ALLOWED:
            if allowed_seen is not None:
                allowed_seen.add((rel, kind))
        else:
            found.append((rel, code.count('\n', 0, pos) + 1, what))

    for m in re.finditer(r'\bQSaveFile\b', code):
        add(m.start(), 'qsavefile', 'QSaveFile')
    for m in re.finditer(r'\bstd::(?:ofstream|fstream)\b', code):
        add(m.start(), 'stream', m.group(0))
    for m in re.finditer(r'(?<![\w.>])(?:std::)?fopen\s*\(', code):
        mode = re.findall(r'"([^"]*)"', call_text(code, code.index('(', m.start())))
        if mode and re.search(r'[wa+]', mode[-1]):
            add(m.start(), 'fopen', 'fopen for writing')
    for m in OPEN_CALL.finditer(code):
        if is_qfile(m.group(1), code[:m.start()]) and WRITE_FLAGS.search(call_text(code, m.end() - 1)):
            add(m.start(), 'qfile-write', 'QFile %s opened for writing' % m.group(1))
    for m in re.finditer(r'\bQFile\s*\([^;]*\)\s*\.\s*open\s*\(', code):
        if WRITE_FLAGS.search(call_text(code, m.end() - 1)):
            add(m.start(), 'qfile-write', 'QFile opened for writing')
    for m in POSIX_OPEN.finditer(code):
        args = call_text(code, m.end() - 1)
        creates = 'O_CREAT' in args and 'O_EXCL' not in args
        if m.group(1) == 'creat' or 'O_TRUNC' in args or (creates and re.search(r'O_WRONLY|O_RDWR', args)):
            add(m.start(), 'posix-open', '%s that overwrites' % m.group(1))
    for m in LIBRARY_WRITERS.finditer(code):
        args = call_text(code, m.end() - 1)
        if m.group(1) == 'zip_open' and not re.search(r'ZIP_CREATE|ZIP_TRUNCATE', args):
            continue
        first = args[1:].split(',')[0]
        if not from_save_file_path(first, code):
            add(m.start(), 'library', '%s on a name not from SaveFilePath' % m.group(1))
    for m in PDF_WRITER.finditer(code):
        if not from_save_file_path(call_text(code, m.end() - 1 - len(m.group(0)) + m.group(0).index('(')), code):
            add(m.start(), 'library', 'QPdfWriter on a file name')
    if re.search(r'\bsetOutputFileName\s*\(', code) and not re.search(r'\bPdfFileOutput\b', code):
        m = re.search(r'\bsetOutputFileName\s*\(', code)
        add(m.start(), 'printer', 'printer output file without PdfFileOutput')
    return found


def sources(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, '/')
        rel_dir = '' if rel_dir == '.' else rel_dir
        dirnames[:] = sorted(d for d in dirnames
                             if d not in SKIP_DIRS and not (rel_dir + '/' + d).lstrip('/').startswith(SKIP_PREFIXES))
        for name in sorted(filenames):
            rel = (rel_dir + '/' + name).lstrip('/')
            if name.endswith(('.cpp', '.h', '.hpp', '.cc')) and rel not in HOME and not rel.startswith(SKIP_PREFIXES):
                yield rel


def check(root):
    """The violations, and the entries of ALLOWED that no longer match (an
    exception kept after its write went would hide the next one)."""
    found = []
    seen = set()
    for rel in sources(root):
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            found += violations_in(rel, f.read(), seen)
    for rel, kind in sorted(set(ALLOWED) - seen):
        found.append((rel, 0, 'allowed %s write no longer there: remove it from ALLOWED' % kind))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    found = check(root)
    for rel, line, what in found:
        print('%s:%d: %s: write kept files through text/savefile.h' % (rel, line, what))
    if found:
        print('%d write(s) of kept files outside text/savefile.h' % len(found))
        return 1
    print('every kept file is written through text/savefile.h')
    return 0


if __name__ == '__main__':
    sys.exit(main())
