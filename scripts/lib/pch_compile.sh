#!/usr/bin/env bash
# Compiler launcher of the libraries that share precompiled headers (cmake/qm.cmake). GCC 12
# loses, for code read from a precompiled header, that it came from a system header: its
# -Warray-bounds and -Wstringop-* false alarms inside std::string, which it keeps to itself
# when the same headers are read as text, then fail a -Werror build. And a package's flags
# (-pthread defines _REENTRANT) can make the shared header unusable for a source. So a source
# that does not compile with the shared header is compiled once more without it, exactly as
# it would be without precompiled headers; an error of its own fails that second compile,
# with its own messages.
#
#   pch_compile.sh <compile command...>
set -uo pipefail

plain=()
skip=0
uses_pch=0
for a in "$@"; do
  if ((skip)); then
    skip=0
    case "$a" in
      */cmake_pch.hxx) uses_pch=1 ;;
      *) plain+=(-include "$a") ;;
    esac
    continue
  fi
  case "$a" in
    -include) skip=1 ;;
    -Winvalid-pch) ;;
    *) plain+=("$a") ;;
  esac
done
((uses_pch)) || exec "$@"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if "$@" 2>"$log"; then
  cat "$log" >&2
  exit 0
fi
"${plain[@]}"
