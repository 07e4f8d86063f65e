#!/usr/bin/env python3
"""Checks that check-layers.py finds planted violations in a small tree and
passes the includes that are allowed."""

import importlib.util
import os
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    'check_layers', os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check-layers.py'))
checker = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(checker)

# A tree shaped like the project's: build files with the libraries of
# platform/cell, sheet and workbook, and a few sources.
BUILD_FILES = {
    'CMakeLists.txt': 'add_subdirectory(platform)\n',
    'platform/cell/formula/CMakeLists.txt': 'add_library(platform_cell_formula STATIC formula.h value.cpp)\n',
    'platform/cell/model.cmake':
        'set(_cell_dir ${CMAKE_CURRENT_LIST_DIR})\n'
        'add_library(platform_cell STATIC\n  ${_cell_dir}/workbook.h ${_cell_dir}/workbook.cpp)\n'
        'target_link_libraries(platform_cell PUBLIC Qt6::Core platform_cell_formula)  # the engine\n',
    'platform/cell/view/CMakeLists.txt':
        'add_library(platform_cell_view STATIC gridview.h gridview.cpp)\n'
        'target_link_libraries(platform_cell_view PUBLIC platform_cell)\n',
    'sheet/CMakeLists.txt': 'add_library(sheet STATIC sheetbase.h sheetbase.cpp)\n',
    'sheet/control/CMakeLists.txt':
        'add_library(sheet_control STATIC framecell5.h framecell5.cpp)\n'
        'target_link_libraries(sheet_control PUBLIC sheet)\n',
    'workbook/core.cmake':
        'add_library(workbook_core STATIC\n'
        '  ${CMAKE_CURRENT_LIST_DIR}/reportset.h ${CMAKE_CURRENT_LIST_DIR}/reportset.cpp)\n',
    'workbook/exchange.cmake':
        'add_library(workbook_exchange STATIC\n'
        '  ${CMAKE_CURRENT_LIST_DIR}/receivedata.h ${CMAKE_CURRENT_LIST_DIR}/receivedata.cpp)\n'
        'target_link_libraries(workbook_exchange PUBLIC workbook_core sheet)\n'
        'quillon_add_test(workbook_exchange_tests SOURCES tests/receive_test.cpp LIBS workbook_exchange)\n',
    'quillon/CMakeLists.txt': 'add_library(quillon_ui STATIC formmain.h formmain.cpp)\n',
}
SOURCES = [
    'platform/cell/formula/formula.h', 'platform/cell/formula/value.cpp',
    'platform/cell/workbook.h', 'platform/cell/workbook.cpp',
    'platform/cell/view/gridview.h', 'platform/cell/view/gridview.cpp',
    'platform/testsupport/testsupport.h',
    'sheet/sheetbase.h', 'sheet/sheetbase.cpp', 'sheet/control/framecell5.h', 'sheet/control/framecell5.cpp',
    'workbook/reportset.h', 'workbook/reportset.cpp', 'workbook/receivedata.h', 'workbook/receivedata.cpp',
    'workbook/tests/receive_test.cpp',
    'quillon/formmain.h', 'quillon/formmain.cpp',
]
# Includes the tree has and that are allowed.
ALLOWED = [
    ('platform/cell/workbook.cpp', '#include "cell/formula/formula.h"'),
    ('platform/cell/workbook.cpp', '#include "workbook.h"'),   # beside the file
    ('platform/cell/view/gridview.cpp', '#include <cell/workbook.h>'),
    ('sheet/control/framecell5.cpp', '#include "sheet/sheetbase.h"'),
    ('sheet/sheetbase.cpp', '#include "cell/workbook.h"'),
    ('workbook/receivedata.cpp', '#  include "workbook/reportset.h"'),
    ('workbook/tests/receive_test.cpp', '#include "workbook/receivedata.h"'),
    ('workbook/tests/receive_test.cpp', '#include "testsupport.h"'),
    ('quillon/formmain.cpp', '#include <QString>'),
]
# (what the case plants, extra file or None, include (file, line) or None,
#  the text every violation found holds)
VIOLATIONS = [
    ('an include in angle brackets', None, ('workbook/reportset.cpp', '#include <quillon/formmain.h>'),
     'workbook may not use quillon'),
    ('a folder beside', None, ('sheet/sheetbase.cpp', '#include "workbook/reportset.h"'),
     'sheet may not use workbook'),
    ('a new top-level folder', 'newpart/thing.cpp', None, 'folder newpart is missing from the layer table'),
    ('a new platform folder', 'platform/net/socket.h', None,
     'folder platform/net is missing from the layer table'),
    ('an include of a folder missing from the table', 'extras/helper.h',
     ('sheet/sheetbase.cpp', '#include "extras/helper.h"'), 'missing from the layer table'),
    ('platform/cell using its view', None, ('platform/cell/workbook.cpp', '#include "cell/view/gridview.h"'),
     'platform_cell does not link platform_cell_view'),
    ('the formula layer using the workbook model', None,
     ('platform/cell/formula/value.cpp', '#include "cell/workbook.h"'),
     'platform_cell_formula does not link platform_cell'),
    ('the formula layer using the model beside it', None,
     ('platform/cell/formula/value.cpp', '#include "../workbook.h"'),
     'platform_cell_formula does not link platform_cell'),
    ('sheet using sheet/control', None, ('sheet/sheetbase.h', '#include <sheet/control/framecell5.h>'),
     'sheet does not link sheet_control'),
    ('workbook_core using an exchange header', None, ('workbook/reportset.cpp', '#include "receivedata.h"'),
     'workbook_core does not link workbook_exchange'),
    ('a file of a folder with several libraries that none lists', 'workbook/stray.cpp', None,
     'no library of workbook lists it'),
    ('test support outside tests', None, ('workbook/receivedata.cpp', '#include "testsupport.h"'),
     'only tests and benchmarks use platform/testsupport'),
]


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        for path, text in BUILD_FILES.items():
            os.makedirs(os.path.join(self.dir.name, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(self.dir.name, path), 'w', encoding='utf-8') as f:
                f.write(text)

    def tearDown(self):
        self.dir.cleanup()

    def run_check(self, extra_file=None, extra_include=None):
        files = list(BUILD_FILES) + SOURCES + ([extra_file] if extra_file else [])
        includes = [(f, n, line) for n, (f, line) in enumerate(ALLOWED, 1)]
        if extra_include:
            includes.append((extra_include[0], 99, extra_include[1]))
        return checker.check(self.dir.name, files, includes)

    def test_the_tree_passes(self):
        self.assertEqual(self.run_check(), [])

    def test_planted_violations_fail(self):
        for what, extra_file, extra_include, expected in VIOLATIONS:
            with self.subTest(what):
                problems = self.run_check(extra_file, extra_include)
                self.assertTrue(problems)
                for p in problems:
                    self.assertIn(expected, p)

    def test_a_cycle_of_libraries_fails(self):
        with open(os.path.join(self.dir.name, 'platform/cell/formula/CMakeLists.txt'), 'a', encoding='utf-8') as f:
            f.write('target_link_libraries(platform_cell_formula PRIVATE platform_cell)\n')
        problems = self.run_check()
        self.assertTrue(any('platform_cell links itself' in p for p in problems), problems)


if __name__ == '__main__':
    unittest.main()
