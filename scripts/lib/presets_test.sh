#!/usr/bin/env bash
# The scripts' preset handling, checked without building anything.
# 1. The preset reader agrees with CMake itself: for every preset of the real CMakePresets.json
#    and of a file that uses inheritance, macros and the other value forms, a project that
#    configures in a moment (the project's own option defaults, no language) is configured with
#    `cmake --preset`, and the folder and options the reader gives must be the ones CMake used.
# 2. run, test, bench and package, in a copy of the tree whose build step is a recorder, work in
#    their preset's folder and stop with a message, without building, when the preset does not
#    build what they must run.
set -uo pipefail
# The cases set the preset themselves (the test run itself may have been started with one).
unset QM_PRESET QM_JOBS
src="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

on_off() {
  case "${1^^}" in
    ON | TRUE | 1 | YES | Y) echo ON ;;
    *) echo OFF ;;
  esac
}

# A tree with the presets file $1 and a project that declares the real options.
make_tree() {
  local tree="$1" presets="$2"
  mkdir -p "$tree"
  cp "$presets" "$tree/CMakePresets.json"
  {
    echo 'cmake_minimum_required(VERSION 3.25)'
    echo 'project(preset_check NONE)'
    grep '^option(QM_' "$src/CMakeLists.txt"
  } >"$tree/CMakeLists.txt"
}

# key=value lines of the reader for preset $2 of tree $1
read_preset() {
  cmake -DSOURCE_DIR="$1" -DPRESET="$2" -P "$src/scripts/lib/preset.cmake"
}

field() { sed -n "s/^$1=//p" <<<"$2"; }

check_tree_against_cmake() {
  local tree="$1" names tests p out dir cache
  names=$(cd "$tree" && cmake --list-presets=configure | sed -n 's/^  "\([^"]*\)".*/\1/p')
  tests=$(cd "$tree" && cmake --list-presets=test | sed -n 's/^  "\([^"]*\)".*/\1/p')
  [ -n "$names" ] || fail "$tree: cmake lists no configure presets"
  for p in $names; do
    out=$(read_preset "$tree" "$p")
    dir=$(field binary_dir "$out")
    if ! (cd "$tree" && cmake --preset "$p" >/dev/null 2>&1); then
      fail "$tree: cmake --preset $p does not configure"
      continue
    fi
    cache="$dir/CMakeCache.txt"
    if [ ! -f "$cache" ]; then
      fail "preset $p: the reader gives '$dir', where CMake wrote no cache (reader said: $out)"
      continue
    fi
    grep -qx "CMAKE_CACHEFILE_DIR:INTERNAL=$dir" "$cache" || fail "preset $p: '$dir' is not the folder CMake built for"
    [ "$(field tests "$out")" = "$(on_off "$(sed -n 's/^QM_BUILD_TESTS:[A-Z]*=//p' "$cache")")" ] ||
      fail "preset $p: tests=$(field tests "$out") differs from CMake's QM_BUILD_TESTS"
    [ "$(field bench "$out")" = "$(on_off "$(sed -n 's/^QM_BUILD_BENCH:[A-Z]*=//p' "$cache")")" ] ||
      fail "preset $p: bench=$(field bench "$out") differs from CMake's QM_BUILD_BENCH"
    local want=0
    grep -qx "$p" <<<"$tests" && want=1
    [ "$(field test_preset "$out")" = "$want" ] || fail "preset $p: test_preset=$(field test_preset "$out"), want $want"
  done
}

# ---- 1. the reader and CMake ----------------------------------------------------------------

make_tree "$work/real" "$src/CMakePresets.json"
check_tree_against_cmake "$work/real"

cat >"$work/fixture.json" <<'EOF'
{
  "version": 6,
  "configurePresets": [
    { "name": "root", "hidden": true, "generator": "Ninja", "binaryDir": "${sourceDir}/out/root",
      "cacheVariables": { "QM_BUILD_TESTS": "OFF", "QM_BUILD_BENCH": { "type": "BOOL", "value": "OFF" } } },
    { "name": "other", "hidden": true, "binaryDir": "${sourceDir}/out/other",
      "cacheVariables": { "QM_BUILD_TESTS": true } },
    { "name": "first-parent-wins", "inherits": ["root", "other"] },
    { "name": "named", "inherits": "root", "binaryDir": "out/${presetName}-in-${sourceDirName}",
      "cacheVariables": { "QM_BUILD_BENCH": { "type": "BOOL", "value": "ON" } } },
    { "name": "unset", "inherits": ["other", "root"], "binaryDir": "${sourceParentDir}/unset-out/",
      "cacheVariables": { "QM_BUILD_BENCH": null } }
  ],
  "testPresets": [ { "name": "named", "configurePreset": "named" } ]
}
EOF
make_tree "$work/fixture" "$work/fixture.json"
check_tree_against_cmake "$work/fixture"

for p in root nope; do
  out=$(read_preset "$work/fixture" "$p")
  grep -q '^error=' <<<"$out" || fail "preset $p: the reader gives no error: $out"
  grep -q '^binary_dir=' <<<"$out" && fail "preset $p: the reader gives a folder: $out"
done

# ---- 2. the scripts ---------------------------------------------------------------------------

tree="$work/scripts-tree"
make_tree "$tree" "$src/CMakePresets.json"
mkdir -p "$tree/scripts/lib" "$work/bin"
cp "$src"/scripts/{run,test,bench,package} "$tree/scripts/"
cp "$src"/scripts/lib/preset.{sh,cmake} "$tree/scripts/lib/"
# The build step records its preset; MAKE_PROGRAMS names a folder to put the programs in,
# BUILD_FAILS makes it fail.
cat >"$tree/scripts/build" <<'EOF'
#!/usr/bin/env bash
echo "${QM_PRESET:-default}" >>"$BUILD_LOG"
[ -z "${BUILD_FAILS:-}" ] || exit 3
if [ -n "${MAKE_PROGRAMS:-}" ]; then
  mkdir -p "$MAKE_PROGRAMS/bin"
  for p in quillmarch zorvik quillmarch_mcp_stdio; do printf '#!/bin/sh\n' >"$MAKE_PROGRAMS/bin/$p"; chmod +x "$MAKE_PROGRAMS/bin/$p"; done
fi
EOF
printf '#!/bin/sh\necho install-deps >>"$BUILD_LOG"\n' >"$tree/scripts/install-deps"
printf '#!/bin/sh\necho "ctest $*" >>"$BUILD_LOG"\n' >"$work/bin/ctest"
chmod +x "$tree/scripts/build" "$tree/scripts/install-deps" "$work/bin/ctest"
mkdir -p "$tree/build/bin" "$tree/build-dev/bin" "$tree/build/bench"
printf '#!/bin/sh\necho "default app $*"\n' >"$tree/build/bin/quillmarch"
printf '#!/bin/sh\necho "dev app $*"\n' >"$tree/build-dev/bin/quillmarch"
chmod +x "$tree/build/bin/quillmarch" "$tree/build-dev/bin/quillmarch"

# Runs one script: sets rc, stdout, stderr and built (the presets the build step saw).
run_script() { # "NAME=value ..." for the environment, script, its arguments
  local -a env_args=()
  read -ra env_args <<<"$1"
  local script="$2"
  shift 2
  : >"$work/built"
  env BUILD_LOG="$work/built" PATH="$work/bin:$PATH" "${env_args[@]}" \
    "$tree/scripts/$script" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  stdout=$(cat "$work/out")
  stderr=$(cat "$work/err")
  built=$(tr '\n' ' ' <"$work/built")
}

expect() { # case name, condition
  local name="$1"
  shift
  "$@" || fail "$name: rc=$rc stdout='$stdout' stderr='$stderr' built='$built'"
}
is() { [ "$1" = "$2" ]; }
has() { grep -qF -- "$2" <<<"$1"; }

run_script QM_PRESET=dev run --flag
expect "dev run starts the dev build" is "$stdout" "dev app --flag"
expect "dev run builds the dev preset" is "$built" "dev "

run_script QM_PRESET= run
expect "default run starts the default build" is "$stdout" "default app "

run_script QM_PRESET=asan-ubsan run
expect "run without its program fails" is "$rc" 1
expect "run without its program names it" has "$stderr" "$tree/build-asan/bin/quillmarch"

for s in bench test; do
  run_script QM_PRESET=release "$s"
  expect "release $s fails" is "$rc" 1
  expect "release $s says why" has "$stderr" "the release preset builds no"
  expect "release $s builds nothing" is "$built" ""
done

run_script QM_PRESET=base run
expect "a hidden preset is refused" is "$rc" 1
expect "a hidden preset is refused before building" is "$built" ""

run_script QM_PRESET=ci test -L unit
expect "ci test runs ctest on the ci preset" is "$built" "ci ctest --preset ci -j $(( $(nproc) + 1 )) -L unit "
expect "ci test succeeds" is "$rc" 0

run_script "" bench
expect "bench without benchmark programs fails" is "$rc" 1
expect "bench without benchmark programs says where it looked" has "$stderr" "$tree/build/bench/"
printf '#!/bin/sh\necho "ran $*"\n' >"$tree/build/bench/a_bench"
chmod +x "$tree/build/bench/a_bench"
run_script "" bench --x
expect "bench runs the default build's benchmarks" is "$stdout" "== a_bench
ran --x"

run_script "QM_PRESET=dev BUILD_FAILS=1" package --version 1.2.3 --out "$work/dist"
expect "package whose build fails fails" is "$rc" 1
expect "package whose build fails says so" has "$stderr" "building the release preset failed"
expect "package builds the release preset" is "$built" "release "

run_script MAKE_PROGRAMS="$tree/build-release" package --version 1.2.3 --out "$work/dist"
expect "package builds what is missing, then packages" is "$rc" 0
expect "package builds the release preset" is "$built" "release "
expect "package bundles the programs" test -x "$work/dist/Quillmarch/bin/quillmarch_mcp_stdio"

run_script "" package --version 1.2.3 --out "$work/dist"
expect "package of a complete build builds nothing" is "$built" ""
expect "package of a complete build succeeds" is "$rc" 0

run_script "" package --version 1.2.3 --out "$work/dist" --build "$tree/elsewhere"
expect "package of a named folder without programs fails" is "$rc" 1
expect "package of a named folder builds nothing" is "$built" ""
expect "package of a named folder names the missing program" has "$stderr" "$tree/elsewhere/bin/quillmarch"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all preset checks passed"
