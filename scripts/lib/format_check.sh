#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what the repository's .clang-format makes of it.
# With QM_FORMAT_BASE set (a commit), only the files changed since that commit are read; without
# it every tracked file is, which takes a few seconds. Prints the files to reformat and how.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
if ! command -v clang-format >/dev/null; then
  echo "format check: clang-format is not installed (scripts/install-deps installs it)" >&2
  exit 1
fi
if ! git rev-parse --git-dir >/dev/null 2>&1; then
  echo "format check: not a git checkout; nothing to compare" >&2
  exit 0
fi
if [[ -n "${QM_FORMAT_BASE:-}" ]]; then
  mapfile -d '' files < <(git diff -z --name-only --diff-filter=ACMR "$QM_FORMAT_BASE" -- '*.cpp' '*.hpp' '*.h')
else
  mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.hpp' '*.h')
fi
((${#files[@]})) || exit 0
# One clang-format process reads a hundred files: starting it once a file took four fifths of
# the check's time. --dry-run names each file it would change ("<file>:<line>:<col>: error:
# code should be clang-formatted"); any other failure (a file it cannot read) fails the check
# with clang-format's own words.
status=0
out=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 100 \
  clang-format --style=file --dry-run -Werror 2>&1 >/dev/null) || status=$?
bad=$(sed -nE 's/^(.*):[0-9]+:[0-9]+: error: code should be clang-formatted.*$/\1/p' <<<"$out" | sort -u)
if [[ -z "$bad" && $status -ne 0 ]]; then
  echo "format check: clang-format failed:" >&2
  echo "$out" >&2
  exit 1
fi
if [[ -n "$bad" ]]; then
  echo "format check: these files differ from .clang-format's layout:" >&2
  echo "$bad" >&2
  echo "fix with: clang-format -i --style=file <file>" >&2
  exit 1
fi
