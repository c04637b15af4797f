#!/usr/bin/env python3
"""The nodiscard check, checked on planted headers: each declaration kind that returns an
error without [[nodiscard]] (a plain, a const and a trailing return type, a member, a friend
defined in its class, a friend only declared there) is listed, each form that carries the
attribute where the compiler honours it passes, and --fix writes the attribute where it
belongs and leaves a friend that is only declared listed.

    nodiscard_check_test.py <nodiscard_check.py>
"""
import pathlib
import subprocess
import sys
import tempfile

# (name, header body, lines the check lists: each a text the listed declaration holds)
CASES = [
    ("plain", "std::expected<int, std::string> parse(int);", ["parse(int)"]),
    ("trailing", "auto parse(int) -> std::expected<int, std::string>;", ["auto parse(int)"]),
    (
        "trailing_member",
        "struct S {\n  static auto make() -> Result<S>;\n  auto value() const noexcept -> std::expected<int, Error>;\n};",
        ["static auto make()", "auto value() const noexcept"],
    ),
    (
        "trailing_template",
        "template <class F>\nauto with(F&& op) -> std::expected<typename std::invoke_result_t<F>::value_type, std::string> {\n"
        "  return op();\n}",
        ["auto with(F&& op)"],
    ),
    (
        "const_return",
        "const std::expected<int, std::string> load();\nstruct S {\n  const Error& error() const { return e_; }\n  Error e_;\n};",
        ["const std::expected<int, std::string> load()", "const Error& error() const"],
    ),
    (
        "friend_defined",
        "struct S {\n  friend std::expected<int, Error> parse(const S&) { return 1; }\n};",
        ["friend std::expected<int, Error> parse"],
    ),
    (
        "friend_declared",
        "struct S {\n  friend std::expected<int, Error> parse(const S&);\n};",
        ["friend std::expected<int, Error> parse"],
    ),
    (
        "marked",
        "[[nodiscard]] auto parse(int) -> std::expected<int, std::string>;\n"
        "[[nodiscard]] const std::expected<int, std::string> load();\n"
        "struct S {\n  [[nodiscard]] friend std::expected<int, Error> read(const S&) { return 1; }\n"
        "  [[nodiscard]] static auto make() -> Result<S>;\n};",
        [],
    ),
    (
        # The attribute on a friend that is only declared is ignored; on the function's
        # namespace-scope declaration it holds.
        "friend_declared_at_namespace_scope",
        "struct S;\n[[nodiscard]] std::expected<int, Error> parse(const S&);\n"
        "struct S {\n  friend std::expected<int, Error> parse(const S&);\n};",
        [],
    ),
    (
        "no_error",
        "auto size() const -> std::size_t;\nauto f = [](int) -> std::expected<int, Error> { return 1; };\n"
        "inline void g() {\n  auto h = [](int) -> std::expected<int, Error> { return 1; };\n}",
        [],
    ),
]

# (name, header body, the text after --fix, what stays listed)
FIXES = [
    (
        "fix_trailing_and_friend",
        "struct S {\n  friend std::expected<int, Error> read(const S&) { return 1; }\n"
        "  auto value() const -> Result<int>;\n  const Error& error() const;\n};",
        "struct S {\n  [[nodiscard]] friend std::expected<int, Error> read(const S&) { return 1; }\n"
        "  [[nodiscard]] auto value() const -> Result<int>;\n  [[nodiscard]] const Error& error() const;\n};",
        [],
    ),
    (
        "fix_leaves_declared_friend",
        "struct S {\n  friend std::expected<int, Error> parse(const S&);\n};",
        "struct S {\n  friend std::expected<int, Error> parse(const S&);\n};",
        ["friend std::expected<int, Error> parse"],
    ),
]


def plant(root, body):
    header = root / "libs" / "base" / "plant" / "include" / "plant" / "plant.hpp"
    header.parent.mkdir(parents=True, exist_ok=True)
    header.write_text("#pragma once\nnamespace plant {\n" + body + "\n}  // namespace plant\n", encoding="utf-8")
    (root / "apps").mkdir(exist_ok=True)
    return header


def run(check, root, *extra):
    done = subprocess.run([sys.executable, check, str(root), *extra], capture_output=True, text=True)
    return done.returncode, [line for line in done.stdout.splitlines() if line.strip()]


def expect_listed(name, code, listed, wanted, failures):
    if wanted and code != 1:
        failures.append(f"{name}: the check passed, expected it to list {wanted}")
    elif not wanted and code != 0:
        failures.append(f"{name}: the check failed on declarations that carry the attribute: {listed}")
    elif len(listed) != len(wanted) or not all(any(w in line for line in listed) for w in wanted):
        failures.append(f"{name}: listed {listed}, expected {wanted}")


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    check = argv[1]
    failures = []
    for name, body, wanted in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            plant(root, body)
            code, listed = run(check, root)
            expect_listed(name, code, listed, wanted, failures)
    for name, body, fixed, left in FIXES:
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            header = plant(root, body)
            run(check, root, "--fix")
            text = header.read_text(encoding="utf-8")
            if fixed not in text:
                failures.append(f"{name}: --fix wrote\n{text}\nexpected\n{fixed}")
            code, listed = run(check, root)
            expect_listed(name + " after --fix", code, listed, left, failures)
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    if failures:
        print(f"{len(failures)} case(s) failed", file=sys.stderr)
        return 1
    print("nodiscard check: every planted declaration without the attribute is listed, every marked one passes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
