#!/usr/bin/env bash
# The layer check, checked on a copy of the tree: the tree passes, and each kind of upward or
# cross-program use planted in the copy, one at a time (an include in angle brackets, a quoted include, a
# quoted path relative to the file, a use in a testing/ folder, a CMake DEPS entry, a
# target_link_libraries call, a link inside a generator expression or through a variable, a
# target_include_directories folder, an .ipp file, a source in a subfolder of an agent area's
# src/, another area's or module's private header, the test kit, the relay, the gateway) fails
# it with a message naming that use.
#   layer_check_test.sh <cmake> <layers argument>
set -uo pipefail
cmake_bin="$1"
layers="$2"
src="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

pristine="$work/pristine"
mkdir -p "$pristine"
cp -r "$src/libs" "$src/apps" "$src/cmake" "$src/testkit" "$pristine/"

check() {
  "$cmake_bin" -DSOURCE_DIR="$1" "-DLAYERS=$layers" -P "$1/cmake/check_layers.cmake" 2>&1
}

out="$(check "$pristine")" || fail "the tree itself fails the check: $out"

# plant <name> <expected text> <file> <line>...: appends the lines to the file (created when
# missing) in the copy, expects the check to fail with the text, and puts the file back.
plant() {
  local name="$1" expected="$2" file="$3"
  shift 3
  local path="$pristine/$file" saved="$work/saved"
  local existed=0
  if [ -e "$path" ]; then
    existed=1
    cp "$path" "$saved"
  fi
  mkdir -p "$(dirname "$path")"
  printf '%s\n' "$@" >>"$path"
  if out="$(check "$pristine")"; then
    fail "$name: the check passed with a planted use in $file"
  elif ! grep -qF -- "$expected" <<<"$out"; then
    fail "$name: the check failed without naming the use ($expected): $out"
  fi
  if [ "$existed" = 1 ]; then
    cp "$saved" "$path"
  else
    rm -f "$path"
  fi
}

plant lib_angle "libs/base/json_io/src/describe.cpp includes <hl_common/http.hpp>: base uses exchange, a higher layer" \
  libs/base/json_io/src/describe.cpp '#include <hl_common/http.hpp>'
plant lib_quoted "includes \"hl_common/http.hpp\": base uses exchange" \
  libs/base/json_io/src/describe.cpp '#include "hl_common/http.hpp"'
plant lib_relative "base uses exchange, a higher layer" \
  libs/base/json_io/src/describe.cpp '#include "../../../exchange/hl_common/include/hl_common/http.hpp"'
plant lib_app_header "base uses the program quillmarch" \
  libs/base/json_io/src/describe.cpp '#include <quillmarch/config.hpp>'
plant lib_relay_header "ui uses the program quillmarch_mcp_stdio" \
  libs/ui/ui_geometry/src/plant.cpp '#include <quillmarch_mcp_stdio/health.hpp>'
plant lib_tests "base uses exchange, a higher layer" \
  libs/base/decimal/tests/plant_test.cpp '#include <hl_common/http.hpp>'
plant lib_link "libs/base/decimal/CMakeLists.txt links hl_common: base uses exchange" \
  libs/base/decimal/CMakeLists.txt 'target_link_libraries(decimal PRIVATE hl_common)'
plant lib_deps "links quillmarch_config: base uses the program quillmarch" \
  libs/base/decimal/CMakeLists.txt 'qm_library(decimal_extra DEPS decimal quillmarch_config)'
plant module_link "apps/quillmarch/shell/config: uses quillmarch/smart_money/address_prefs, an area above it in the order (links quillmarch_address_prefs)" \
  apps/quillmarch/shell/config/CMakeLists.txt 'target_link_libraries(quillmarch_config PRIVATE quillmarch_address_prefs)'
plant module_relative "apps/quillmarch/shell/config: uses quillmarch/smart_money/address_prefs, an area above it" \
  apps/quillmarch/shell/config/src/store.cpp \
  '#include "../../../smart_money/address_prefs/include/quillmarch/smart_money/address_prefs.hpp"'
plant module_testing "apps/quillmarch/market_panels/panel_rows: uses quillmarch/smart_money/address_prefs, an area above it" \
  apps/quillmarch/market_panels/panel_rows/testing/quillmarch/panel_testing.hpp \
  '#include <quillmarch/smart_money/address_prefs.hpp>'
plant desktop_uses_relay "apps/quillmarch/mcp_host/mcp_runtime: uses quillmarch_mcp_stdio/core, a module of another program" \
  apps/quillmarch/mcp_host/mcp_runtime/src/reuse.cpp '#include <quillmarch_mcp_stdio/health.hpp>'
plant relay_uses_desktop "apps/quillmarch_mcp_stdio/core: uses quillmarch/shell/config, a module of another program" \
  apps/quillmarch_mcp_stdio/core/src/health.cpp '#include <quillmarch/config.hpp>'
plant desktop_uses_agent "apps/quillmarch/shell/config: uses the program zorvik_agent" \
  apps/quillmarch/shell/config/src/store.cpp '#include <zorvik/tools.hpp>'
plant gateway_uses_desktop "apps/vorn_mcp/error: the MCP gateway uses the program module quillmarch/shell/config" \
  apps/vorn_mcp/error/src/error.cpp '#include <quillmarch/config.hpp>'
plant agent_subfolder "apps/zorvik_agent/providers: uses agent_loop, an area above it in the order (providers/src/wire/plant.cpp" \
  apps/zorvik_agent/providers/src/wire/plant.cpp '#include <zorvik/agent_loop.hpp>'
plant agent_private "apps/zorvik_agent/app: uses a private header of tools" \
  apps/zorvik_agent/app/src/plant.cpp '#include "builtin_shared.hpp"'
plant agent_uses_desktop "apps/zorvik_agent/tools: uses the program quillmarch" \
  apps/zorvik_agent/tools/src/plant.cpp '#include <quillmarch/config.hpp>'
plant lib_genex "libs/base/decimal/CMakeLists.txt links hl_common: base uses exchange" \
  libs/base/decimal/CMakeLists.txt 'target_link_libraries(decimal PRIVATE $<BUILD_INTERFACE:hl_common>)'
plant lib_variable "libs/base/decimal/CMakeLists.txt links hl_common: base uses exchange" \
  libs/base/decimal/CMakeLists.txt 'list(APPEND decimal_extra hl_common)' \
  'target_link_libraries(decimal PRIVATE ${decimal_extra})'
plant lib_include_dir "names \${CMAKE_SOURCE_DIR}/libs/exchange/hl_common/include: base uses exchange" \
  libs/base/decimal/CMakeLists.txt 'target_include_directories(decimal PRIVATE ${CMAKE_SOURCE_DIR}/libs/exchange/hl_common/include)'
plant module_variable "apps/quillmarch/shell/config: uses quillmarch/smart_money/address_prefs, an area above it in the order (links quillmarch_address_prefs)" \
  apps/quillmarch/shell/config/CMakeLists.txt 'set(config_extra "quillmarch_address_prefs")' \
  'target_link_libraries(quillmarch_config PRIVATE ${config_extra})'
plant module_include_dir "apps/quillmarch/shell/config: uses quillmarch/smart_money/address_prefs, an area above it in the order (names" \
  apps/quillmarch/shell/config/CMakeLists.txt \
  'target_include_directories(quillmarch_config PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../../smart_money/address_prefs/include)'
plant module_ipp "apps/quillmarch/shell/config: uses quillmarch/smart_money/address_prefs, an area above it in the order (src/plant.ipp" \
  apps/quillmarch/shell/config/src/plant.ipp '#include <quillmarch/smart_money/address_prefs.hpp>'
plant module_private "apps/quillmarch/report/report_panel: uses a private header of quillmarch/chart/kline_render" \
  apps/quillmarch/report/report_panel/src/plant.cpp '#include "../../../chart/kline_render/src/layers.hpp"'
plant testkit_include "testkit: uses the program quillmarch (testkit/src/plant.cpp includes <quillmarch/config.hpp>)" \
  testkit/src/plant.cpp '#include <quillmarch/config.hpp>'
plant testkit_link "testkit: uses the program quillmarch (testkit/CMakeLists.txt links quillmarch_config)" \
  testkit/CMakeLists.txt 'target_link_libraries(testkit PRIVATE quillmarch_config)'
# Each a private header of the tools area, which sits below skills: only its privacy is at fault.
plant agent_private_lower "apps/zorvik_agent/skills: uses a private header of tools (skills/src/plant.cpp includes \"builtin_shared.hpp\")" \
  apps/zorvik_agent/skills/src/plant.cpp '#include "builtin_shared.hpp"'
plant agent_private_angle "apps/zorvik_agent/skills: uses a private header of tools (skills/src/plant.cpp includes <builtin_shared.hpp>)" \
  apps/zorvik_agent/skills/src/plant.cpp '#include <builtin_shared.hpp>'
plant agent_private_relative "apps/zorvik_agent/skills: uses a private header of tools" \
  apps/zorvik_agent/skills/src/plant.cpp '#include "../../tools/src/builtin_shared.hpp"'

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "layer check: the tree passes and every planted use fails it"
