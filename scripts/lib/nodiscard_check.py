#!/usr/bin/env python3
"""Lists the functions of the public headers whose result carries an error but not
[[nodiscard]]: a return type of std::expected, of a Result alias (Result<...>,
error::Result<...>, RelayResult<...>) or of an error type (Error, ...::Error, ...Error),
const or not, written before the name or as a trailing return type (auto f() -> ...).
Such a result dropped on the floor is a failure nobody sees; with [[nodiscard]] the ci
build turns the dropped result into a compile error.

A friend declared in a class is held to it too. A friend defined there takes the attribute
in front (`[[nodiscard]] friend ...`); on a friend that is only declared the compiler ignores
the attribute, so such a friend passes when the header declares the function [[nodiscard]]
at namespace scope as well.

    nodiscard_check.py <source dir> [--fix]
        prints one line per declaration (file:line: the declaration) and exits 1 when there
        is one; --fix writes [[nodiscard]] in front of each instead (a friend that is only
        declared is listed, for its namespace-scope declaration is to be written by hand)

Public headers are the files under an include/ or testing/ folder of libs/ and apps/.
"""
import pathlib
import re
import sys

QUALIFIERS = r"(?:(?:static|virtual|inline|constexpr|consteval|explicit|friend|const)\s+)*"
# A return type that carries an error: its template arguments are matched by hand below.
EXPECTED = re.compile(r"(?:std::expected|(?:[A-Za-z_]\w*::)*(?:[A-Z]\w*)?Result)<")
ERROR = re.compile(r"(?:[A-Za-z_]\w*::)*(?:[A-Z]\w*)?Error\b")
NAME = re.compile(r"\s*&?\s*((?:[A-Za-z_]\w*::)*~?[A-Za-z_]\w*|operator\s*[^\s(]+)\s*\(")
AUTO = re.compile(r"auto\s+")
# What may stand between a parameter list and its trailing return type.
TRAILING = re.compile(r"(?:\s|\bconst\b|\bvolatile\b|\bnoexcept\b(?:\s*\([^()]*\))?|&)*->\s*")
STATEMENT_START = re.compile(r"(^|[;{}]|\bpublic:|\bprivate:|\bprotected:)\s*$")


def strip_comments(text):
    """The text with comments and string literals blanked, line breaks kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def paren_end(text, i):
    """The index just past the ')' that closes the '(' at i - 1, or -1."""
    depth = 1
    while i < len(text):
        c = text[i]
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return -1


def error_type_end(rest):
    """The length of the error-carrying type at the start of `rest`, or -1."""
    e = EXPECTED.match(rest)
    if e:
        return template_end(rest, e.end())
    e = ERROR.match(rest)
    return e.end() if e else -1


def template_end(text, i):
    """The index just past the '>' that closes the '<' at i - 1, or -1."""
    depth = 1
    while i < len(text):
        c = text[i]
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        elif c in ";{}":
            return -1
        i += 1
    return -1


SCOPE_OPENER = re.compile(r"(?:\bnamespace\b[\w:\s]*|\b(?:class|struct|union)\b[^;{}()]*|extern\s*\"\s*\"\s*)$")


def in_declaration_scope(code):
    """For each offset, whether it lies directly in a namespace or class body (or at file
    scope) rather than in a function body or an initialiser: a list of booleans per brace
    span, given as the sorted (offset, in_scope) changes."""
    changes = [(0, True)]
    stack = []
    for i, c in enumerate(code):
        if c == "{":
            opener = bool(SCOPE_OPENER.search(code[max(0, i - 300) : i].rstrip()))
            stack.append(opener)
            changes.append((i + 1, all(stack)))
        elif c == "}" and stack:
            stack.pop()
            changes.append((i, all(stack)))
    return changes


def scope_at(changes, offset):
    lo, hi = 0, len(changes) - 1
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if changes[mid][0] <= offset:
            lo = mid
        else:
            hi = mid - 1
    return changes[lo][1]


def findings(text):
    """(offset of the declaration's start, its first line) for each declaration lacking it."""
    code = strip_comments(text)
    changes = in_declaration_scope(code)
    result = []
    for m in re.finditer(r"(?m)^[ \t]*(" + QUALIFIERS + r")", code):
        start = m.end()
        if not scope_at(changes, m.start()):
            continue
        before = code[: m.start()].rstrip()
        # Only a declaration that begins a statement: not a template argument, a parameter, a
        # variable initialiser or the body of an alias.
        if before and not STATEMENT_START.search(before[-10:]) and not before.endswith(">") and not before.endswith(")"):
            continue
        prefix = code[max(0, m.start() - 200) : m.start()]
        if before.endswith(">") and not re.search(r"template\s*<[^;{}]*>\s*$", prefix):
            continue
        if before.endswith(")") and not re.search(r"\brequires\b[^;{}]*\)\s*$", prefix):
            continue
        if re.search(r"\[\[nodiscard\]\]\s*" + QUALIFIERS + r"$", code[: start]):
            continue
        rest = code[start:]
        trailing = AUTO.match(rest)
        if trailing:
            # auto name(parameters) [const] [noexcept] -> type
            name = NAME.match(rest, trailing.end())
            if not name:
                continue
            after = paren_end(rest, name.end())
            arrow = TRAILING.match(rest, after) if after >= 0 else None
            if not arrow or error_type_end(rest[arrow.end() :]) < 0:
                continue
        else:
            end = error_type_end(rest)
            if end < 0:
                continue
            name = NAME.match(rest, end)
            if not name:
                continue
            after = paren_end(rest, name.end())
        if name.group(1).startswith("operator"):
            continue
        fixable = True
        if re.search(r"\bfriend\b", m.group(1)):
            # Only a definition takes the attribute on the friend itself; a friend that is
            # only declared passes when the header declares it [[nodiscard]] at namespace scope.
            body = re.match(r"[^;{]*\{", rest[after:]) if after >= 0 else None
            if not body:
                fixable = False
                bare = name.group(1).split("::")[-1]
                declared = re.compile(
                    r"\[\[nodiscard\]\]\s*" + QUALIFIERS + r"(?!\s*friend\b)[^;{}]*\b" + re.escape(bare) + r"\s*\("
                )
                if any(not re.search(r"\bfriend\b", d.group(0)) for d in declared.finditer(code)):
                    continue
        first_line = text[m.start() : text.find("\n", m.start())].strip()
        result.append((m.start() + len(m.group(0)) - len(m.group(1)), first_line, fixable))
    return result


def headers(root):
    for top in ("libs", "apps"):
        for path in sorted((root / top).rglob("*.hpp")):
            parts = path.relative_to(root).parts
            if "include" in parts or "testing" in parts:
                yield path


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    fix = "--fix" in argv[2:]
    count = 0
    for path in headers(root):
        text = path.read_text(encoding="utf-8")
        found = findings(text)
        if not found:
            continue
        left = [f for f in found if not (fix and f[2])]
        count += len(left)
        for offset, line, fixable in left:
            note = "" if fixable else " (a friend only declared: declare it [[nodiscard]] at namespace scope)"
            print(f"{path.relative_to(root)}:{text.count(chr(10), 0, offset) + 1}: {line}{note}")
        if fix and len(left) < len(found):
            for offset, _, fixable in reversed(found):
                if fixable:
                    text = text[:offset] + "[[nodiscard]] " + text[offset:]
            path.write_text(text, encoding="utf-8")
    if count:
        print(f"{count} declaration(s) return an error without [[nodiscard]]", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
