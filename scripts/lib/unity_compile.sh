#!/usr/bin/env bash
# Compiler launcher of the test programs, whose sources compile in batches (one file
# including several test files, see cmake/qm.cmake). A batch compiles once for all its files
# (a quarter of the time of compiling them one by one); but two test files may each have a
# helper of the same name in an unnamed namespace, which is fine apart and a redefinition
# together. When a batch does not compile, it is halved and each half compiled as a batch of
# its own, down to single files, and the objects are joined into the one the batch would have
# made: a clash costs a little time, never the build. An error of a file of its own still
# fails the build, with that file's own messages.
#
#   unity_compile.sh <compile command...>   (the command holds -c <source> -o <object>)
set -uo pipefail

src= obj= dep=
args=("$@")
for ((i = 0; i < ${#args[@]} - 1; i++)); do
  case "${args[i]}" in
    -c) src="${args[i + 1]}" ;;
    -o) obj="${args[i + 1]}" ;;
    -MF) dep="${args[i + 1]}" ;;
  esac
done

case "$src" in
  */Unity/unity_*) ;;
  *) exec "$@" ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The command with its source, object and dependency file replaced.
compile() {
  local source="$1" object="$2" depfile="$3" i
  shift 3
  local one=("${args[@]}")
  for ((i = 0; i < ${#one[@]} - 1; i++)); do
    case "${one[i]}" in
      -c) one[i + 1]="$source" ;;
      -o) one[i + 1]="$object" ;;
      -MF) one[i + 1]="$depfile" ;;
    esac
  done
  "${one[@]}" "$@"
}

objects=()
deps=()
n=0

# Compiles the files given as one batch; when that fails, each half on its own. A batch
# stops at its first error (what follows a clash is not worth compiling); a single file
# reports all of its errors.
build() {
  local files=("$@") k=$n
  n=$((n + 1))
  if [ ${#files[@]} -eq 1 ]; then
    compile "${files[0]}" "$work/$k.o" "$work/$k.d" || return 1
  else
    local f
    for f in "${files[@]}"; do printf '#include "%s"\n' "$f"; done >"$work/$k.cxx"
    if ! compile "$work/$k.cxx" "$work/$k.o" "$work/$k.d" -Wfatal-errors 2>"$work/$k.log"; then
      local half=$((${#files[@]} / 2))
      build "${files[@]:0:half}" || return 1
      build "${files[@]:half}" || return 1
      return 0
    fi
    cat "$work/$k.log" >&2
  fi
  objects+=("$work/$k.o")
  deps+=("$work/$k.d")
}

files=()
while IFS= read -r line; do
  [[ "$line" =~ ^#include\ \"(.*)\"$ ]] && files+=("${BASH_REMATCH[1]}")
done <"$src"
if [ ${#files[@]} -eq 0 ]; then
  exec "$@"
fi

# The whole batch first, as CMake wrote it (its object and dependency file are the ones the
# build expects).
if "$@" -Wfatal-errors 2>"$work/batch.log"; then
  cat "$work/batch.log" >&2
  exit 0
fi
if [ ${#files[@]} -eq 1 ]; then
  exec "$@"
fi
# Said on the build's output, so a clash that costs this time is seen and its helpers renamed.
first=$(grep -m1 ' error: ' "$work/batch.log" || true)
echo "unity_compile.sh: ${obj} does not compile as one batch, compiling it in parts: ${first:-no message}" >&2
half=$((${#files[@]} / 2))
build "${files[@]:0:half}" || exit 1
build "${files[@]:half}" || exit 1
if [ ${#objects[@]} -eq 1 ]; then
  mv "${objects[0]}" "$obj"
else
  ld -r -o "$obj" "${objects[@]}" || exit 1
fi
if [ -n "$dep" ]; then
  # One rule for the batch's object: every part's headers, the rule heads and the parts'
  # own batch files dropped.
  {
    printf '%s: ' "$obj"
    for d in "${deps[@]}"; do
      [ -f "$d" ] && sed -e 's/\\$//' "$d" | sed -e '1s/^[^:]*:\( \|$\)//'
    done | tr ' \n' '\n\n' | grep -v -e '^$' -e "^$work/" | tr '\n' ' '
    echo
  } >"$dep"
fi
exit 0
