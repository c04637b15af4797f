#!/usr/bin/env python3
"""Lists what the files of one compile batch could see of each other (cmake/qm.cmake).

In a batch the files are one translation unit: a file-local name (unnamed namespace, static
function or variable) of one file is visible in the files after it. Two of one name either
fail to compile (the launcher then splits the batch and says so) or, as overloads of one
another, compile and may let a call pick the other file's function. Macros and
using-directives of a file reach the files after it too.

    unity_names.py <build dir> [--libraries] [--directives]
        prints one line per name two files of a batch both declare, and per macro of one
        file used in a later one (exits 1 when there is one); --libraries looks at the
        libraries' batches only, --directives lists the namespace-scope using-directives
        that reach later files as well (they rarely matter: most name the library's own
        detail namespace or std::chrono)

Reads the batch files CMake wrote (Unity/unity_*.cxx) and asks universal-ctags for each
source's declarations.
"""
import json
import pathlib
import re
import subprocess
import sys

INCLUDE = re.compile(r'^#include "(.*)"$')
ANON = re.compile(r"__anon[0-9a-f]+")
# A namespace-scope using-declaration or alias brings a name into the scope the batch shares
# (an alias with the namespace it names, so that two aliases of one name are told apart).
DECLARATION = re.compile(r"^(?:using\s+(?!namespace\b)[\w:]*::(\w+)\s*;|namespace\s+(\w+)\s*=\s*[\w:]+\s*;)", re.M)
DIRECTIVE = re.compile(r"^\s*using\s+namespace\s+([\w:]+)\s*;", re.M)
MACRO_CALL = re.compile(r"[A-Z][A-Z0-9_]*")
KINDS = {"function", "prototype", "variable", "struct", "class", "enum", "typedef", "union", "enumerator", "alias"}


def tail(stmt):
    """The last two parts of a using-declaration's name: "using asio::awaitable;" and "using
    boost::asio::awaitable;" name one thing when asio is boost::asio's alias."""
    return "::".join(re.split(r"[\s:=;]+", stmt.strip(" ;"))[-2:])


def tags(path):
    out = subprocess.run(
        ["ctags", "--output-format=json", "--fields=+KZSsf", "--kinds-c++=+p", "--language-force=c++", "-f", "-", path],
        capture_output=True, text=True, check=False).stdout
    for line in out.splitlines():
        try:
            yield json.loads(line)
        except json.JSONDecodeError:
            continue


def local_names(path):
    """(namespace, name) of the declarations only this file can see, each with its line (an
    alias repeated to the same type is no clash), and the file's macros."""
    names, macros = {}, set()
    for t in tags(path):
        kind = t.get("kind")
        if kind == "macro":
            macros.add(t["name"])
            continue
        if kind not in KINDS or (kind in {"function", "prototype"} and MACRO_CALL.fullmatch(t["name"])):
            # An upper-case "function" at namespace scope is a macro's expansion site.
            continue
        text = t.get("pattern", "") if kind in {"typedef", "alias"} else t.get("line", t.get("pattern", ""))
        scope = t.get("scope", "")
        parts = scope.split("::") if scope else []
        if kind == "enumerator" and parts:
            # An unscoped enumerator lives in its enum's scope; judge it by the enum's.
            parts = parts[:-1]
        if parts and ANON.fullmatch(parts[-1]):
            ns = "::".join(p for p in parts[:-1] if not ANON.fullmatch(p))
            names[(ns, t["name"])] = text
        elif t.get("file") and t.get("scopeKind", "namespace") == "namespace" and not any(ANON.fullmatch(p) for p in parts):
            # static at namespace scope
            names[("::".join(parts), t["name"])] = text
    return names, macros


def main():
    build = pathlib.Path(sys.argv[1])
    only_libraries = "--libraries" in sys.argv[2:]
    show_directives = "--directives" in sys.argv[2:]
    findings = []
    for batch in sorted(build.rglob("Unity/unity_*.cxx")):
        if only_libraries and "/Unity/unity_lib" not in str(batch):
            continue
        files = [m.group(1) for m in map(INCLUDE.match, batch.read_text().splitlines()) if m]
        if len(files) < 2:
            continue
        seen = {}
        earlier_macros = {}
        earlier_brought = {}
        for f in files:
            names, macros = local_names(f)
            text = pathlib.Path(f).read_text(errors="replace")
            # name -> the statement, so that the same alias in two files is no clash
            brought = {m.group(1) or m.group(2): " ".join(m.group(0).split()) for m in DECLARATION.finditer(text)}
            for name, stmt in sorted(brought.items()):
                for o, theirs in earlier_brought.items():
                    if name in theirs and tail(theirs[name]) != tail(stmt):
                        findings.append(f"{batch}: {name} is brought in differently by {o} and {f}")
                for (ns, n), (o, pattern) in seen.items():
                    if n == name and o != f and stmt not in " ".join(pattern.split()):
                        findings.append(f"{batch}: {name} is brought in by {f} and declared in {o}")
            for (ns, n), pattern in names.items():
                for o, theirs in earlier_brought.items():
                    if n in theirs and o != f and theirs[n] not in " ".join(pattern.split()):
                        findings.append(f"{batch}: {n} of {f} is brought in by {o} too")
            earlier_brought[f] = brought
            for key in sorted(names):
                if key in seen:
                    if seen[key][1] != names[key] or not names[key].startswith("/^using "):
                        findings.append(f"{batch}: {key[0] + '::' if key[0] else ''}{key[1]} in {seen[key][0]} and {f}")
                else:
                    seen[key] = (f, names[key])
            for m, owner in earlier_macros.items():
                if re.search(r"\b%s\b" % re.escape(m), text):
                    findings.append(f"{batch}: macro {m} of {owner} is used in {f}")
            for m in macros:
                earlier_macros.setdefault(m, f)
            if show_directives and f != files[-1]:
                for d in DIRECTIVE.finditer(text):
                    line = text[: d.start()].count("\n") + 1
                    # Only a directive outside any function reaches the next file.
                    depth = text[: d.start()].count("{") - text[: d.start()].count("}")
                    ns_depth = len(re.findall(r"\bnamespace\s*[\w:]*\s*\{", text[: d.start()]))
                    if depth <= ns_depth:
                        findings.append(f"{batch}: using namespace {d.group(1)} at {f}:{line} reaches the files after it")
    for line in findings:
        print(line)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
