#!/usr/bin/env python3
"""Checks that check-whole-writes.py finds planted overwrites of kept files,
disguised ones too, and passes the writes that go through text/savefile.h."""

import importlib.util
import os
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    'check_whole_writes', os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check-whole-writes.py'))
checker = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(checker)

VIOLATIONS = {
    'QSaveFile': 'QSaveFile out(name);\nout.open(QIODevice::WriteOnly);\n',
    'QFile WriteOnly': 'void f() {\n  QFile out(name);\n  out.open(QIODevice::WriteOnly | QIODevice::Text);\n}\n',
    'QFile pointer': 'auto f = std::make_unique<QFile>(name);\nf->open(QIODevice::ReadWrite | QIODevice::Truncate);\n',
    'QIODeviceBase flag': 'QFile out(name);\nout.open(QIODeviceBase::WriteOnly);\n',
    'mode in a variable': ('QFile out(name);\nconst auto mode = QIODevice::ReadWrite;\nout.open(mode);\n'),
    'mode from a call': 'QFile *f = new QFile(name);\nf->open(readOnly ? QIODevice::ReadOnly : openMode());\n',
    'using alias': 'using Out = QFile;\nvoid f() { Out o(name); o.open(QIODevice::Append); }\n',
    'typedef alias': 'typedef QFile Out;\nvoid f() { Out o(name); o.open(QFileDevice::WriteOnly); }\n',
    'macro': '#define OPEN_OUT(f) (f).open(QIODevice::WriteOnly)\nvoid g(QFile &f) { OPEN_OUT(f); }\n',
    'ofstream': 'std::ofstream out(name);\n',
    'wofstream': 'std::wofstream out(name);\n',
    'basic_ofstream': 'std::basic_ofstream<char> out(name);\n',
    'fopen': 'FILE *f = std::fopen(name, "wb");\n',
    'freopen': 'freopen(name, "w", stdout);\n',
    'fopen with a mode from elsewhere': 'FILE *f = fopen(name, mode);\n',
    'open O_TRUNC': 'int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);\n',
    'open O_WRONLY in place': 'int fd = ::open(name, O_WRONLY);\n',
    'open O_APPEND': '#include <fcntl.h>\nint fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0644);\n',
    'open flags in a variable': 'const int flags = O_WRONLY | O_CREAT;\nint fd = ::open(name, flags, 0644);\n',
    'openat creating': 'int fd = ::openat(dir, name, O_RDWR | O_CREAT, 0600);\n',
    'creat': 'int fd = ::creat(name, 0644);\n',
    'xlsx by name': 'lxw_workbook *wb = x.workbook_new(path.toLocal8Bit().constData());\n',
    'dbf by name': 'DBFHandle h = DBFCreateEx(QFile::encodeName(FileName).constData(), "LDID/122");\n',
    'zip create': 'zip_t *z = zip_open(name, ZIP_CREATE | ZIP_TRUNCATE, &err);\n',
    'pdf by name': 'QPdfWriter writer(fileName);\n',
    'new pdf by name': 'auto *writer = new QPdfWriter(fileName);\n',
    'made pdf by name': 'auto writer = std::make_unique<QPdfWriter>(fileName);\n',
    'QImage save': 'QImage image(10, 10, QImage::Format_RGB32);\nimage.save(fileName, "PNG");\n',
    'grabbed picture saved': 'widget->grab().save(fileName);\n',
    'QImageWriter by name': 'QImageWriter writer(fileName);\nwriter.write(image);\n',
    'copy_file': 'std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);\n',
    'QFile::copy': 'if (!QFile::copy(from, to))\n    return;\n',
    'printer file': 'printer.setOutputFileName(path);\nEditor->print(&printer);\n',
    'marker without a reason': 'QFile out(name);\nout.open(QIODevice::WriteOnly); // whole-write:\n',
}

ALLOWED_WRITES = {
    'SaveFile': 'text::SaveFile file(name);\nfile.open(QIODevice::WriteOnly);\n',
    'QFile read beside a SaveFile': ('void a() { QFile file(n); file.open(QIODevice::ReadOnly); }\n'
                                     'void b() { text::SaveFile file(n); file.open(QIODevice::WriteOnly); }\n'),
    'QFile read with QIODeviceBase': 'QFile f(n);\nf.open(QIODeviceBase::ReadOnly | QIODeviceBase::Text);\n',
    'QFile on standard input': 'QFile input;\ninput.open(STDIN_FILENO, QIODevice::ReadOnly);\n',
    'QBuffer': 'QBuffer buffer;\nbuffer.open(QIODevice::WriteOnly);\nQPdfWriter writer(&buffer);\n',
    'pdf into a buffer': 'auto *writer = new QPdfWriter(&buffer);\n',
    'xlsx through SaveFilePath': ('text::SaveFilePath target(path);\n'
                                  'const QByteArray tmpName = QFile::encodeName(target.path());\n'
                                  'lxw_workbook *b = workbook_new_opt(tmpName.constData(), &o);\n'),
    'zip read': 'zip_t *z = zip_open(name, ZIP_RDONLY, &err);\n',
    'exclusive temporary': 'int fd = ::open(name, O_CREAT | O_EXCL | O_WRONLY, 0600);\n',
    'open for reading': 'int fd = ::open(name, O_RDONLY | O_CLOEXEC);\n',
    'a member named open': ('class R { R &open(); void f() { open(connectionString); } };\n'
                            'void g() { open(connection, table, year); }\n'),
    'fopen for reading': 'FILE *f = fopen(name, "rb");\n',
    'fstream header': '#include <fstream>\nstd::ifstream in(name);\n',
    'picture into a buffer': 'QImage image;\nimage.save(&buffer, "PNG");\n',
    'painter state': 'QPainter p(this);\np.save();\np.restore();\n',
    'printer through PdfFileOutput': 'printer.setOutputFileName(path);\ncell::PdfFileOutput output(printer);\n',
    'in a comment': '// QSaveFile used to be here: std::ofstream out(name);\n',
    'marked on its line': 'QFile out;\nout.open(STDOUT_FILENO, QIODevice::WriteOnly); // whole-write: a pipe\n',
}


class CheckWholeWrites(unittest.TestCase):
    def test_finds_each_planted_write(self):
        for what, code in VIOLATIONS.items():
            with self.subTest(what):
                self.assertEqual(len(checker.violations_in('x/y.cpp', code)), 1, code)

    def test_passes_writes_through_the_home(self):
        for what, code in ALLOWED_WRITES.items():
            with self.subTest(what):
                self.assertEqual(checker.violations_in('x/y.cpp', code), [], code)

    def test_an_exception_covers_its_function_only(self):
        # The lock file's own open is excused; a second writer in the same
        # file is not.
        code = ('bool LockFile::lock(const QByteArray &name)\n{\n'
                '    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);\n'
                '    return fd >= 0;\n}\n\n'
                'void LockFile::note(const QString &text)\n{\n'
                '    QFile out(text);\n    out.open(QIODevice::Append);\n}\n')
        seen = set()
        found = checker.violations_in('platform/text/lockfile.cpp', code, seen)
        self.assertEqual([line for _, line, _ in found], [10], found)
        self.assertIn(('platform/text/lockfile.cpp', 'LockFile::lock', 'posix-open'), seen)

    def test_reads_every_source_outside_build_trees(self):
        with tempfile.TemporaryDirectory() as root:
            files = {
                'buildtools/writer.cpp': 'std::ofstream out(name);\n',
                'archive/writer.cxx': 'std::ofstream out(name);\n',
                'build-debug/CMakeCache.txt': '',
                'build-debug/moc_writer.cpp': 'std::ofstream out(name);\n',
                'workbook/tests/fixture.cpp': 'std::ofstream out(name);\n',
            }
            for rel, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), 'w') as f:
                    f.write(text)
            self.assertEqual(sorted(checker.sources(root)), ['archive/writer.cxx', 'buildtools/writer.cpp'])


if __name__ == '__main__':
    unittest.main()
