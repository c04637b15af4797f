# Sourced by the scripts once they stand at the top of the tree. QM_PRESET picks one of
# CMakePresets.json's configure presets (default, dev, asan-ubsan, tsan, release, ci); each
# script works in that preset's own build folder, read from the file, never a folder of another.

qm_die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# Reads preset $1 and sets qm_build_dir (absolute), qm_builds_tests and qm_builds_bench
# (ON or OFF) and qm_has_test_preset (1 or 0). Ends the script with a message when the preset
# cannot be used.
qm_read_preset() {
  local preset="$1" out line
  # A fresh machine gets cmake from the package list first.
  command -v cmake >/dev/null 2>&1 || scripts/install-deps
  out=$(cmake -DSOURCE_DIR="$PWD" -DPRESET="$preset" -P scripts/lib/preset.cmake) ||
    qm_die "cannot read the preset \"$preset\" from CMakePresets.json"
  qm_build_dir= qm_builds_tests= qm_builds_bench= qm_has_test_preset=
  while IFS= read -r line; do
    case "$line" in
      error=*) qm_die "${line#error=}" ;;
      binary_dir=*) qm_build_dir="${line#binary_dir=}" ;;
      tests=*) qm_builds_tests="${line#tests=}" ;;
      bench=*) qm_builds_bench="${line#bench=}" ;;
      test_preset=*) qm_has_test_preset="${line#test_preset=}" ;;
    esac
  done <<<"$out"
  [ -n "$qm_build_dir" ] || qm_die "cannot read the build folder of preset \"$preset\" from CMakePresets.json"
}
