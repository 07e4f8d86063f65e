#!/usr/bin/env python3
"""Fails when a kept file is written other than whole (a hint: the proof is
the test write_audit, scripts/check-write-audit.py, which watches the calls).

Every file the programs keep is written through one home,
platform/text/savefile.h: text::SaveFile (a QIODevice), text::writeFileWhole,
or text::SaveFilePath for a library that writes a file by name itself.
Anywhere else in the programs' sources these are violations:
  - QSaveFile (Qt 6.4 reports success when its last flush fails);
  - a QFile (or a name for it: using, typedef) opened for writing
    (WriteOnly, ReadWrite, Append, Truncate, of QIODevice, QIODeviceBase or
    QFile) or with a mode not known to be read-only (a variable, a call);
  - a macro that names a write flag or opens a file for writing;
  - std::ofstream / fstream and their wide and basic_ forms, fopen or
    freopen for writing;
  - open/openat/creat that truncates, appends, creates without O_EXCL,
    writes an existing file or takes its flags from elsewhere;
  - a library writing by name (libxlsxwriter's workbook_new, shapelib's
    DBFCreate, libzip's zip_open with ZIP_CREATE or ZIP_TRUNCATE, QPdfWriter
    on a file name, also made with new or make_unique) unless the name comes
    from a SaveFilePath's path();
  - QImage, QPixmap or QPicture saved to a file name, QImageWriter on one;
  - files copied by name (QFile::copy, std::filesystem::copy_file);
  - a printer's output file name outside a file using cell::PdfFileOutput.
Tests, benchmarks, fuzzers, the test support, the demo builder (which makes
the build's own demo files) and CMake build trees are not the programs.
An exception names the file and the function the write is in (ALLOWED), or
stands on the line itself as a comment "whole-write: <why>"; another write
in the same file is still found.  KNOWN lists faults being mended: reported,
not failing.  Usage: check-whole-writes.py [source root]
"""

import importlib.util
import os
import re
import sys

_spec = importlib.util.spec_from_file_location(
    'check_function_length', os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check-function-length.py'))
functions = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(functions)

HOME = {'platform/text/savefile.h', 'platform/text/savefile.cpp'}
SKIP_DIRS = {'tests', 'bench', 'fuzz', '.git', '.ci'}
SKIP_PREFIXES = ('platform/testsupport/', 'demo/builder/')
SOURCE_SUFFIXES = ('.cpp', '.cc', '.cxx', '.c', '.h', '.hh', '.hpp', '.hxx', '.inl', '.ipp', '.inc')
MARKER = re.compile(r'//.*\bwhole-write:\s*\S')
# (file, function, kind) -> why the write is no kept file written in place.
ALLOWED = {
    ('platform/text/lockfile.cpp', 'LockFile::lock', 'posix-open'): 'the lock file: locked, never written',
    ('archive/archiverroot.cpp', 'TArchiverRoot::CreateArchiveFile', 'qfile-write'):
        'the archive component builds an archive under a working name its caller installs',
    ('archive/extractor.cpp', 'TCustomExtractor::ExtractEntry', 'posix-open'):
        'extraction into a folder of the caller\'s (an entry spanning segments continued in place)',
    ('archive/extractor.cpp', 'TCustomExtractor::ExtractFileAt', 'posix-open'):
        'extraction into a folder of the caller\'s',
    ('archive/crypto.cpp', 'TCrypto::run', 'qfile-write'):
        'the archive component\'s file-to-file cipher, unused by the programs',
    ('workbook/reportset.cpp', 'writeHeader', 'qfile-write'):
        'the 15 header bytes of a database file changed in place (the marker), no new space',
}
# Faults being mended, (file, function, kind) -> what: reported, not failing.
KNOWN = {
    ('archive/archiverroot.cpp', 'TArchiverRoot::OpenArchiveFile', 'qfile-write'):
        'an archive opened to be read is opened for writing too (mode in a variable)',
}

FLAG_CLASS = r'(?:QIODevice|QIODeviceBase|QFile|QFileDevice)'
WRITE_FLAGS = re.compile(r'\b%s::(?:WriteOnly|ReadWrite|Append|Truncate|NewOnly)\b' % FLAG_CLASS)
READ_ONLY_MODE = re.compile(r'^\s*(?:%s::(?:ReadOnly|Text|Unbuffered|ExistingOnly)\s*\|?\s*)+$' % FLAG_CLASS)
# The declaration of a name: its type ends right before it.
DECLARATION = r'(?:\b([\w:]+)(?:<[^<>;]*>)?\s*[*&]?\s*|\bauto\s+)\b%s\b\s*(?:[({;=]|$)'
OPEN_CALL = re.compile(r'\b(\w+)\s*(?:\.|->)\s*open\s*\(')
# A call of the C library's open (not a member's, not a declaration).
POSIX_OPEN = re.compile(r'(?:(?<![\w.>:])::|(?<![\w.>:~]))\b(open|openat|open64|openat64|creat|creat64)\s*\(')
LIBRARY_WRITERS = re.compile(r'\b(workbook_new(?:_opt)?|DBFCreate\w*|zip_open)\s*\(')
PDF_WRITER = re.compile(r'\bQPdfWriter\s+\w+\s*[({]|\bnew\s+QPdfWriter\s*\(|\bmake_(?:unique|shared)\s*<\s*QPdfWriter\s*>\s*\(')
STREAMS = re.compile(r'\b(?:std::)?(?:w?ofstream|w?fstream|basic_ofstream|basic_fstream)\b')
IMAGE_TYPES = {'QImage', 'QPixmap', 'QPicture'}
COPIES = re.compile(r'\b(?:QFile::copy|(?:std::)?(?:filesystem::|fs::)?copy_file)\s*\(|\b\w+\s*(?:\.|->)\s*copy_file\s*\(')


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


def arguments(args):
    """The arguments of a call's text "( ... )"."""
    out = []
    depth = 0
    start = 1
    for j, ch in enumerate(args[1:], 1):
        if ch in '([{':
            depth += 1
        elif ch in ')]}':
            if depth == 0:
                out.append(args[start:j])
                break
            depth -= 1
        elif ch == ',' and depth == 0:
            out.append(args[start:j])
            start = j + 1
    return [a for a in out if a.strip()]


def first_argument(args):
    """The first argument of a call's text "( ... )"."""
    return (arguments(args) or [''])[0]


def read_only(args):
    """True when a QFile open's mode (the argument naming flags, else the
    last) is read-only flags alone."""
    given = arguments(args)
    modes = [a for a in given if re.search(r'\b%s::' % FLAG_CLASS, a)] or given[-1:]
    return bool(modes) and all(READ_ONLY_MODE.match(a) for a in modes)


def from_save_file_path(arg, text):
    """True when a file name argument comes from a SaveFilePath's path()."""
    if re.search(r'(?:\.|->)\s*path\s*\(\s*\)', arg):
        return True
    for name in re.findall(r'\b([A-Za-z_]\w*)\b', arg):
        if re.search(r'\b' + name + r'\s*(?:=|\()[^;]*(?:\.|->)\s*path\s*\(\s*\)', text):
            return True
    return False


def declared_as(name, before, types):
    """True when the last declaration of name before a call gives it one of
    types (directly, through new or make_unique/make_shared)."""
    last = None
    for m in re.finditer(DECLARATION % re.escape(name), before, re.M):
        if m.group(1) not in ('return', 'else', 'delete', 'case'):
            last = m
    if not last:
        return False
    near = before[last.start():last.end() + 80]
    return last.group(1) in types or any(
        re.search(r'make_(?:unique|shared)<%s>|new\s+%s\b' % (t, t), near) for t in types)


def qfile_types(code):
    """QFile and the names this file gives it (using X = QFile, typedef)."""
    names = {'QFile'}
    names.update(re.findall(r'\busing\s+(\w+)\s*=\s*(?:::)?QFile\s*;', code))
    names.update(re.findall(r'\btypedef\s+(?:::)?QFile\s+(\w+)\s*;', code))
    return names


def is_call(code, pos):
    """True when what stands before pos makes the name there a call, not a
    declaration (a type or a return type before it)."""
    before = code[:pos].rstrip()
    if before.endswith('::'):
        return True
    word = re.search(r'(\w+)$', before)
    if word:
        return word.group(1) in ('return', 'co_return', 'else', 'do')
    return not before or before[-1] in '=(,!{};:?&|'


def posix_violation(name, args):
    """Why an open/openat/creat call writes other than whole, or None."""
    if name.startswith('creat'):
        return '%s that overwrites' % name
    if not re.search(r'\bO_[A-Z]+\b', args):
        return '%s with flags from elsewhere' % name
    if re.search(r'\bO_TRUNC\b', args):
        return '%s that truncates' % name
    if re.search(r'\bO_APPEND\b', args):
        return '%s that appends' % name
    writes = re.search(r'\bO_(?:WRONLY|RDWR)\b', args)
    fresh = re.search(r'\bO_CREAT\b', args) and re.search(r'\bO_EXCL\b', args)
    if writes and not fresh:
        return '%s that writes in place' % name
    if re.search(r'\bO_CREAT\b', args) and not fresh:
        return '%s that creates without O_EXCL' % name
    return None


def qfile_violations(code, add):
    types = qfile_types(code)
    for m in OPEN_CALL.finditer(code):
        if not declared_as(m.group(1), code[:m.start()], types):
            continue
        args = call_text(code, m.end() - 1)
        if WRITE_FLAGS.search(args):
            add(m.start(), 'qfile-write', 'QFile %s opened for writing' % m.group(1))
        elif not read_only(args):
            add(m.start(), 'qfile-write', 'QFile %s opened with a mode not known to be read-only' % m.group(1))
    for t in types:
        for m in re.finditer(r'\b%s\s*\([^;]*\)\s*\.\s*open\s*\(' % re.escape(t), code):
            if not read_only(call_text(code, m.end() - 1)):
                add(m.start(), 'qfile-write', 'QFile opened for writing')


def stream_violations(code, add):
    for m in STREAMS.finditer(code):
        line_start = code.rfind('\n', 0, m.start()) + 1
        if not re.match(r'\s*#\s*include\b', code[line_start:m.start()]):
            add(m.start(), 'stream', m.group(0))
    for m in re.finditer(r'(?<![\w.>])(?:std::)?(fopen|fopen64|freopen|freopen64)\s*\(', code):
        modes = re.findall(r'"([^"]*)"', call_text(code, code.index('(', m.start())))
        if not modes or re.search(r'[wa+]', modes[-1] if m.group(1).startswith('fopen') else modes[1 % len(modes)]):
            add(m.start(), 'fopen', '%s for writing' % m.group(1))


def posix_violations(code, add):
    # Unqualified, a name of the C library only where its header is included.
    c_library = re.search(r'#\s*include\s*[<"](?:fcntl\.h|sys/stat\.h|cstdio|stdio\.h)[>"]', code)
    for m in POSIX_OPEN.finditer(code):
        args = call_text(code, m.end() - 1)
        least = 3 if m.group(1).startswith('openat') else 2
        qualified = code[:m.start(1)].endswith('::')
        if not is_call(code, m.start(1)) or len(arguments(args)) < least or not (qualified or c_library):
            continue
        why = posix_violation(m.group(1), args)
        if why:
            add(m.start(), 'posix-open', why)


def macro_violations(code, add):
    for m in re.finditer(r'^[ \t]*#[ \t]*define\b(?:[^\n]*\\\n)*[^\n]*', code, re.M):
        body = m.group(0)
        if WRITE_FLAGS.search(body) or re.search(r'\bO_(?:WRONLY|RDWR|TRUNC|APPEND)\b|\b(?:fopen|creat)\s*\(', body):
            add(m.start(), 'macro', 'a macro that writes files')


def library_violations(code, add):
    for m in LIBRARY_WRITERS.finditer(code):
        args = call_text(code, m.end() - 1)
        if m.group(1) == 'zip_open' and not re.search(r'ZIP_CREATE|ZIP_TRUNCATE', args):
            continue
        if not from_save_file_path(first_argument(args), code):
            add(m.start(), 'library', '%s on a name not from SaveFilePath' % m.group(1))
    for m in PDF_WRITER.finditer(code):
        start = m.end() - 1
        args = call_text(code, start) if code[start] == '(' else '(' + code[start + 1:code.find('}', start)] + ')'
        arg = first_argument(args).strip()
        if not arg.startswith('&') and not from_save_file_path(arg, code):
            add(m.start(), 'library', 'QPdfWriter on a file name')
    for m in re.finditer(r'\b(\w+)\s*(?:\.|->)\s*save\s*\(|\b(?:toImage|grab|QImage|QPixmap)\s*\([^;]*?\)\s*\.\s*save\s*\(', code):
        if m.group(1) and not declared_as(m.group(1), code[:m.start()], IMAGE_TYPES):
            continue
        arg = first_argument(call_text(code, m.end() - 1)).strip()
        if arg and not arg.startswith('&') and not from_save_file_path(arg, code):
            add(m.start(), 'image', 'a picture saved to a file name')
    for m in re.finditer(r'\bQImageWriter\s+\w+\s*\(|\bnew\s+QImageWriter\s*\(', code):
        arg = first_argument(call_text(code, m.end() - 1)).strip()
        if arg and not arg.startswith('&') and not from_save_file_path(arg, code):
            add(m.start(), 'image', 'QImageWriter on a file name')
    for m in COPIES.finditer(code):
        add(m.start(), 'copy', 'a file copied by name')
    if re.search(r'\bsetOutputFileName\s*\(', code) and not re.search(r'\bPdfFileOutput\b', code):
        m = re.search(r'\bsetOutputFileName\s*\(', code)
        add(m.start(), 'printer', 'printer output file without PdfFileOutput')


def enclosing_functions(text):
    """[(first line, last line, name)] of the function bodies of a file."""
    lines = functions.blank(text).split('\n')
    out = []
    for name, line, inside in functions.bodies(text):
        brace = line - 1
        while brace < len(lines) and '{' not in lines[brace]:
            brace += 1
        out.append((line, brace + inside + 2, name))
    return out


def function_at(spans, line):
    for first, last, name in spans:
        if first <= line <= last:
            return name
    return ''


def matches(entry_function, name):
    """An entry's function names the function itself or its last parts."""
    return bool(name) and (name == entry_function or name.endswith('::' + entry_function))


def violations_in(rel, text, allowed_seen=None, known=None):
    """The violations of one file: [(file, line, what)].  Writes an entry of
    ALLOWED excuses go to allowed_seen; those of KNOWN to known."""
    code = strip_comments(text)
    raw_lines = text.split('\n')
    spans = None
    found = []

    def add(pos, kind, what):
        nonlocal spans
        line = code.count('\n', 0, pos) + 1
        if MARKER.search(raw_lines[line - 1] if line <= len(raw_lines) else ''):
            return
        if spans is None:
            spans = enclosing_functions(text)
        function = function_at(spans, line)
        for table, seen in ((ALLOWED, allowed_seen), (KNOWN, known)):
            for key in table:
                if key[0] == rel and key[2] == kind and matches(key[1], function):
                    if seen is not None:
                        seen.add(key)
                    return
        found.append((rel, line, what + (' (in %s)' % function if function else '')))

    for m in re.finditer(r'\bQSaveFile\b', code):
        add(m.start(), 'qsavefile', 'QSaveFile')
    qfile_violations(code, add)
    stream_violations(code, add)
    posix_violations(code, add)
    macro_violations(code, add)
    library_violations(code, add)
    return found


def build_tree(path):
    """A CMake build tree (the only build folders skipped)."""
    return os.path.isfile(os.path.join(path, 'CMakeCache.txt'))


def sources(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, '/')
        rel_dir = '' if rel_dir == '.' else rel_dir
        dirnames[:] = sorted(d for d in dirnames
                             if d not in SKIP_DIRS and not build_tree(os.path.join(dirpath, d))
                             and not (rel_dir + '/' + d + '/').lstrip('/').startswith(SKIP_PREFIXES))
        for name in sorted(filenames):
            rel = (rel_dir + '/' + name).lstrip('/')
            if name.endswith(SOURCE_SUFFIXES) and rel not in HOME and not rel.startswith(SKIP_PREFIXES):
                yield rel


def check(root, known=None):
    """The violations, and the entries of ALLOWED that no longer match (an
    exception kept after its write went would hide the next one)."""
    found = []
    seen = set()
    for rel in sources(root):
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            found += violations_in(rel, f.read(), seen, known)
    for rel, function, kind in sorted(set(ALLOWED) - seen):
        found.append((rel, 0, 'allowed %s write in %s no longer there: remove it from ALLOWED' % (kind, function)))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    known = set()
    found = check(root, known)
    for entry in sorted(known):
        print('known: %s: %s write in %s: %s' % (entry[0], entry[2], entry[1], KNOWN[entry]))
    for entry in sorted(set(KNOWN) - known):
        print('not seen: %s: %s write in %s (remove it from KNOWN)' % (entry[0], entry[2], entry[1]))
    for rel, line, what in found:
        print('%s:%d: %s: write kept files through text/savefile.h' % (rel, line, what))
    if found:
        print('%d write(s) of kept files outside text/savefile.h' % len(found))
        return 1
    print('every kept file is written through text/savefile.h')
    return 0


if __name__ == '__main__':
    sys.exit(main())
