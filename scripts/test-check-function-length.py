#!/usr/bin/env python3
"""Checks how check-function-length.py finds and measures function bodies."""

import contextlib
import importlib.util
import io
import os
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    'check_function_length', os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                          'check-function-length.py'))
checker = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(checker)

# (what the case shows, source, [(name, signature line, lines inside the braces)])
CASES = [
    ('a plain function', 'int f(int a)\n{\n    return a;\n}\n', [('f', 1, 1)]),
    ('braces in strings and characters',
     'void f()\n{\n    const char *s = "}}{\\"}";\n    char c = \'}\';\n    char d = \'\\\'\';\n}\n'
     'void g() {}\n',
     [('f', 1, 3), ('g', 7, 0)]),
    ('braces in comments',
     'void f()\n{\n    // }\n    /* { } }\n    */\n}\n', [('f', 1, 3)]),
    ('a raw string over lines',
     'void f()\n{\n    auto s = R"x(\n}\n)" {\n)x";\n    auto t = u8R"(})";\n}\n',
     [('f', 1, 5)]),
    ('digit separators are no character literals',
     'int f()\n{\n    return 1\'000\'000 + \'}\';\n}\n', [('f', 1, 1)]),
    ('a lambda counts towards its function',
     'void f()\n{\n    auto g = [&](int x) mutable {\n        return x;\n    };\n}\n', [('f', 1, 3)]),
    ('a lambda at namespace level is a body of its own',
     'const auto twice = [](int x) {\n    return 2 * x;\n};\nstatic auto none = [] {};\n',
     [('lambda', 1, 1), ('lambda', 4, 0)]),
    ('a local class counts towards its function',
     'void f()\n{\n    struct L {\n        void g() { }\n    };\n}\n', [('f', 1, 3)]),
    ('members inside class bodies, nested classes, access labels',
     'class A : public QObject\n{\n    Q_OBJECT\npublic:\n    int x() const { return 1; }\n'
     'signals:\n    void changed();\nprivate slots:\n    void g() noexcept override\n    {\n    }\n'
     '    struct B { int v{0}; void h() & {} };\n};\n',
     [('x', 5, 0), ('g', 9, 0), ('h', 12, 0)]),
    ('constructors with initialiser lists holding braces and lambdas',
     'A::A(int v)\n    : Base(v), m_a{v}, m_b{f(1)}\n{\n}\n'
     'B::B() : m_f([](int x) { return x; })\n{\n    run();\n}\n',
     [('A::A', 1, 0), ('lambda', 5, 0), ('B::B', 5, 1)]),
    ('default arguments and base calls with braces',
     'QList<int> ids(const QString &sql, const Params &params = {})\n{\n    return {};\n}\n',
     [('ids', 1, 1)]),
    ('namespaces, enums, linkage blocks and brace initialisers hold no bodies',
     'namespace n {\nextern "C" {\nint v{3};\nconst int t[] = {1, 2};\n'
     'const auto rows = std::to_array<Row>({{1, 2}, {3, 4}});\n'
     'enum class E : int { A, B };\nstruct S s = { 1 };\nvoid f() {}\n}\n}\n',
     [('f', 8, 0)]),
    ('operators, destructors, templates and trailing return types',
     'bool A::operator==(const A &o) const\n{\n}\nvoid operator()(int) {}\n'
     'A::~A() {}\ntemplate <class T>\nauto X<T>::get() -> std::vector<T>\n{\n}\n'
     'auto h() -> decltype(g()) {}\n',
     [('A::operator==', 1, 0), ('operator()', 4, 0), ('A::~A', 5, 0),
      ('X<T>::get', 7, 0), ('h', 10, 0)]),
    ('macros: definitions are skipped, test cases are named by their arguments',
     '#define BODY { return; }\n#define M(x) \\\n    void x() { \\\n    }\n'
     'Q_DECLARE_METATYPE(A)\nTEST(Sheet, Cells)\n{\n    BODY\n}\n',
     [('TEST(Sheet, Cells)', 6, 1)]),
]


class ReaderTest(unittest.TestCase):
    def test_cases(self):
        for what, source, expected in CASES:
            with self.subTest(what):
                self.assertEqual(list(checker.bodies(source)), expected)

    def test_exit_status_and_listing(self):
        body = 'void shortOne() {}\nvoid longOne()\n{\n' + '    step();\n' * 4 + '}\n'
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'a.cpp')
            with open(path, 'w', encoding='utf-8') as f:
                f.write(body)
            for limit, status, listing in [(4, 0, ''), (3, 1, f'{path}:2: longOne: 4 lines\n')]:
                out = io.StringIO()
                with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(checker.main(['--limit', str(limit), path]), status)
                self.assertEqual(out.getvalue(), listing)


if __name__ == '__main__':
    unittest.main()
