#!/usr/bin/env python3
"""Lists every C++ function body longer than a limit and fails if there is one.

Reads the .cpp and .h files git tracks (outside build/), blanks comments,
string and character literals and preprocessor lines, then walks the braces:
a brace at namespace or class level opens a function body when what stands
before it ends like a signature (a parameter list with its qualifiers, a
lambda introducer, a constructor's initialiser list).  Everything inside a
body (lambdas, local classes) counts towards that body.  A body's length is
the count of lines between the line of its opening brace and the line of its
closing brace.

Usage: check-function-length.py [--limit N] [ROOT | FILE...]
"""

import argparse
import bisect
import os
import re
import subprocess
import sys

LIMIT = 150

_RAW_STRING = re.compile(r'(?:u8|u|U|L)?R"([^()\\\s"]{0,16})\(')
_ACCESS_LABEL = re.compile(
    r'\b(?:(?:public|protected|private)(?:\s+(?:slots|Q_SLOTS))?|signals|Q_SIGNALS)\s*:(?!:)')
# What may follow a function's parameter list before its body.
_QUALIFIERS = re.compile(
    r'^(?:\s*(?:const|volatile|noexcept|override|final|mutable|constexpr|consteval|'
    r'static|try|&&|&|throw\s*\(\s*\)|\[\[[^\]]*\]\]))*\s*(?:(?:->|requires\b).*)?$', re.S)
_NAME = re.compile(
    r'((?:[\w~]+(?:<[^<>;{}]*>)?\s*::\s*)*'
    r'(?:operator\s*(?:\(\s*\)|\[\s*\]|[^\w\s(]+|\s+[\w:][\w\s:*&<>]*)|~?\w+)'
    r'(?:<[^<>;{}]*>)?)\s*$')
_MACRO = re.compile(r'^[A-Z][A-Z0-9_]*$')
_SCOPE_KEYWORDS = {'namespace', 'class', 'struct', 'union', 'extern'}


def blank(text):
    """Returns text with comments, literals and preprocessor lines blanked.

    Newlines stay where they are, so line numbers still hold; a string or
    character literal keeps its quotes and loses its contents."""
    out = []
    i, n = 0, len(text)
    line_start = True  # only white space so far on this line
    while i < n:
        c = text[i]
        if c == '\n':
            out.append(c)
            line_start = True
            i += 1
            continue
        if line_start and c == '#':
            # A directive runs to the end of the line, on over backslashes.
            while i < n and text[i] != '\n':
                if text[i] == '\\' and i + 1 < n and text[i + 1] == '\n':
                    out.append(' \n')
                    i += 2
                    continue
                if text.startswith('/*', i):
                    i = _blank_comment(text, i, out)
                    continue
                out.append(' ')
                i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith('//', i):
            end = text.find('\n', i)
            end = n if end < 0 else end
            out.append(' ' * (end - i))
            i = end
            continue
        if text.startswith('/*', i):
            i = _blank_comment(text, i, out)
            continue
        raw = _RAW_STRING.match(text, i) if c in 'u8ULR' else None
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            close = ')' + raw.group(1) + '"'
            end = text.find(close, raw.end())
            end = n if end < 0 else end + len(close)
            out.append('""' + _keep_newlines(text[i + 2:end]))
            i = end
            continue
        if c == '"' or (c == "'" and not _digit_separator(text, i)):
            end = i + 1
            while end < n and text[end] != c and text[end] != '\n':
                end += 2 if text[end] == '\\' else 1
            end = min(end + 1, n)
            out.append(c + ' ' * (end - i - 2) + c)
            i = end
            continue
        out.append(c)
        i += 1
    return ''.join(out)


def _blank_comment(text, i, out):
    """Blanks the /* */ comment starting at i into out; returns where it ends."""
    end = text.find('*/', i + 2)
    end = len(text) if end < 0 else end + 2
    out.append(_keep_newlines(text[i:end]))
    return end


def _keep_newlines(s):
    return ''.join('\n' if ch == '\n' else ' ' for ch in s)


def _digit_separator(text, i):
    """True when the quote at i separates digits, as in 1'000'000."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] in "_'"):
        j -= 1
    return j < i and text[j].isdigit()


def _matching(clean, i, opener, closer):
    """Index of the bracket closing the one at i (the end if none does)."""
    depth = 0
    for j in range(i, len(clean)):
        if clean[j] == opener:
            depth += 1
        elif clean[j] == closer:
            depth -= 1
            if depth == 0:
                return j
    return len(clean) - 1


def _last_close_paren(p):
    """Index of the last ')' outside any brace in p, or -1."""
    braces = 0
    for j in range(len(p) - 1, -1, -1):
        ch = p[j]
        if ch == '}':
            braces += 1
        elif ch == '{':
            braces -= 1
        elif ch == ')' and braces == 0:
            return j
    return -1


def _open_parens(p):
    """How many '(' in p are still open (those inside braces aside)."""
    depth = braces = 0
    for ch in p:
        if ch == '{':
            braces += 1
        elif ch == '}':
            braces -= 1
        elif braces == 0 and ch == '(':
            depth += 1
        elif braces == 0 and ch == ')':
            depth -= 1
    return depth


def _opening_paren(p, close):
    depth = 0
    for j in range(close, -1, -1):
        if p[j] == ')':
            depth += 1
        elif p[j] == '(':
            depth -= 1
            if depth == 0:
                return j
    return -1


def _ctor_colon(p):
    """Index of a constructor's initialiser-list colon in p, or -1."""
    depth = 0
    for j, ch in enumerate(p):
        if ch in '({[':
            depth += 1
        elif ch in ')}]':
            depth -= 1
        elif ch == ':' and depth == 0:
            if p[j + 1:j + 2] == ':' or p[j - 1:j] == ':':
                continue
            if p[:j].rstrip().endswith(')'):
                return j
    return -1


def _is_lambda_introducer(p):
    """True when p ends with a lambda's [captures] (not an array's [N])."""
    if not p.endswith(']'):
        return False
    open_ = p.rfind('[', 0, len(p) - 1)
    if open_ > 0 and p[open_ - 1] == '[':
        return False  # an attribute [[...]]
    before = p[:open_].rstrip()
    return not before or before[-1] in '=(,{;:?!&|' or before.endswith('return')


def classify(prefix, level):
    """What a '{' opens, given what stands before it since the last ; { or }.

    level is 'scope' (namespace or class body) or 'init' (a brace
    initialiser).  Returns 'func', 'member-init' (a brace in a constructor's
    initialiser list, part of the signature), 'scope' or 'init'."""
    p = _ACCESS_LABEL.sub(lambda m: ' ' * len(m.group(0)), prefix).strip()
    if _is_lambda_introducer(p):
        return 'func'
    close = _last_close_paren(p)
    if close >= 0:
        tail = p[close + 1:]
        if _QUALIFIERS.match(tail):
            return 'func'
        if level == 'scope' and _ctor_colon(p) >= 0:
            return 'func' if p.endswith('}') else 'member-init'
    if level != 'scope' or not p or p[-1] in '=,(':
        return 'init'
    words = set(re.findall(r'\w+', p))
    if 'enum' in words:
        return 'init'
    return 'scope' if words & _SCOPE_KEYWORDS else 'init'


def function_name(prefix):
    """The name a signature declares (A::f, operator==, ~A, TEST(A, B) or
    lambda) and where in prefix it stands."""
    p = _ACCESS_LABEL.sub(lambda m: ' ' * len(m.group(0)), prefix)
    lead = len(p) - len(p.lstrip())
    p = p.strip()
    if _is_lambda_introducer(p):
        return 'lambda', lead + p.rfind('[')
    colon = _ctor_colon(p)
    sig = p[:colon] if colon >= 0 else p
    close = _last_close_paren(sig)
    if close < 0:
        return '?', lead
    # Step over a trailing return type's own parentheses (-> decltype(x)).
    arrow = sig.rfind('->', 0, close)
    if arrow >= 0 and _opening_paren(sig, close) > arrow:
        close = _last_close_paren(sig[:arrow])
    open_ = _opening_paren(sig, close)
    head = sig[:open_].rstrip()
    if head.endswith(']') and _is_lambda_introducer(head):
        return 'lambda', lead + head.rfind('[')
    m = _NAME.search(head)
    if not m:
        return '?', lead
    name = m.group(1)
    name = re.sub(r'\s+', ' ', name) if 'operator' in name else re.sub(r'\s+', '', name)
    if _MACRO.match(name):
        name += '(' + re.sub(r'\s+', ' ', sig[open_ + 1:close]).strip() + ')'
    return name, lead + m.start(1)


def bodies(text):
    """Yields (name, line of the signature, lines inside the braces) for each body."""
    clean = blank(text)
    newlines = [k for k, ch in enumerate(clean) if ch == '\n']
    stack = []  # 'scope' or 'init' for each open brace outside a body
    stmt = 0    # where the current declaration began
    i, n = 0, len(clean)
    while i < n:
        c = clean[i]
        if c == '{':
            level = stack[-1] if stack else 'scope'
            prefix = clean[stmt:i]
            kind = classify(prefix, level)
            # Inside parentheses (a default argument, a lambda handed to a
            # call or a base constructor) a brace does not end the declaration.
            in_parens = _open_parens(prefix) > 0
            if kind in ('func', 'member-init') or in_parens:
                end = _matching(clean, i, '{', '}')
                if kind == 'func':
                    name, at = ('lambda', i) if in_parens else function_name(prefix)
                    at += 0 if in_parens else stmt
                    inside = bisect.bisect_left(newlines, end) - bisect.bisect_right(newlines, i) - 1
                    yield name, bisect.bisect_right(newlines, at) + 1, max(inside, 0)
                    if not in_parens:
                        stmt = end + 1
                i = end + 1
                continue
            stack.append(kind)
            stmt = i + 1
        elif c == '}':
            if stack:
                stack.pop()
            stmt = i + 1
        elif c == ';':
            stmt = i + 1
        i += 1


def tracked_sources(root):
    try:
        out = subprocess.run(['git', '-C', root, 'ls-files', '-z', '--', '*.cpp', '*.h'],
                             check=True, capture_output=True).stdout.decode()
        files = [f for f in out.split('\0') if f]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for d, dirs, names in os.walk(root):
            dirs[:] = [x for x in dirs if not (d == root and x == 'build') and not x.startswith('.')]
            files += [os.path.relpath(os.path.join(d, f), root)
                      for f in names if f.endswith(('.cpp', '.h'))]
    return sorted(f for f in files if not f.startswith('build/'))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--limit', type=int, default=LIMIT, help='most lines a body may have')
    ap.add_argument('paths', nargs='*', help='a source tree (default: this one) or files')
    args = ap.parse_args(argv)
    paths = args.paths or [os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')]
    if len(paths) == 1 and os.path.isdir(paths[0]):
        root = paths[0]
        files = [os.path.join(root, f) for f in tracked_sources(root)]
    else:
        root, files = None, paths
    long_ones = []
    for path in files:
        if not os.path.isfile(path):
            continue  # deleted in the working tree
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
        shown = os.path.relpath(path, root) if root else path
        for name, line, count in bodies(text):
            if count > args.limit:
                long_ones.append((shown, line, name, count))
    for shown, line, name, count in long_ones:
        print(f'{shown}:{line}: {name}: {count} lines')
    if long_ones:
        print(f'{len(long_ones)} function bodies over {args.limit} lines', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
