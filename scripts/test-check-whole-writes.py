#!/usr/bin/env python3
"""Checks that check-whole-writes.py finds planted overwrites of kept files
and passes the writes that go through text/savefile.h."""

import importlib.util
import os
import unittest

_spec = importlib.util.spec_from_file_location(
    'check_whole_writes', os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check-whole-writes.py'))
checker = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(checker)

VIOLATIONS = {
    'QSaveFile': 'QSaveFile out(name);\nout.open(QIODevice::WriteOnly);\n',
    'QFile WriteOnly': 'void f() {\n  QFile out(name);\n  out.open(QIODevice::WriteOnly | QIODevice::Text);\n}\n',
    'QFile pointer': 'auto f = std::make_unique<QFile>(name);\nf->open(QIODevice::ReadWrite | QIODevice::Truncate);\n',
    'ofstream': 'std::ofstream out(name);\n',
    'fopen': 'FILE *f = std::fopen(name, "wb");\n',
    'open O_TRUNC': 'int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);\n',
    'xlsx by name': 'lxw_workbook *wb = x.workbook_new(path.toLocal8Bit().constData());\n',
    'dbf by name': 'DBFHandle h = DBFCreateEx(QFile::encodeName(FileName).constData(), "LDID/122");\n',
    'zip create': 'zip_t *z = zip_open(name, ZIP_CREATE | ZIP_TRUNCATE, &err);\n',
    'pdf by name': 'QPdfWriter writer(fileName);\n',
    'printer file': 'printer.setOutputFileName(path);\nEditor->print(&printer);\n',
}

ALLOWED_WRITES = {
    'SaveFile': 'text::SaveFile file(name);\nfile.open(QIODevice::WriteOnly);\n',
    'QFile read beside a SaveFile': ('void a() { QFile file(n); file.open(QIODevice::ReadOnly); }\n'
                                     'void b() { text::SaveFile file(n); file.open(QIODevice::WriteOnly); }\n'),
    'QBuffer': 'QBuffer buffer;\nbuffer.open(QIODevice::WriteOnly);\nQPdfWriter writer(&buffer);\n',
    'xlsx through SaveFilePath': ('text::SaveFilePath target(path);\n'
                                  'const QByteArray tmpName = QFile::encodeName(target.path());\n'
                                  'lxw_workbook *b = workbook_new_opt(tmpName.constData(), &o);\n'),
    'zip read': 'zip_t *z = zip_open(name, ZIP_RDONLY, &err);\n',
    'exclusive temporary': 'int fd = ::open(name, O_CREAT | O_EXCL | O_WRONLY, 0600);\n',
    'fopen for reading': 'FILE *f = fopen(name, "rb");\n',
    'printer through PdfFileOutput': 'printer.setOutputFileName(path);\ncell::PdfFileOutput output(printer);\n',
    'in a comment': '// QSaveFile used to be here: std::ofstream out(name);\n',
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


if __name__ == '__main__':
    unittest.main()
