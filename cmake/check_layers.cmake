# Fails when a library uses an application or a family in a higher layer than its own; when a
# module of the desktop program uses a module of an area above its own in the order of areas;
# when a module of the MCP gateway (apps/vorn_mcp) uses a program; when one program (the
# desktop program, the relay in apps/quillmarch_mcp_stdio, the agent in apps/zorvik_agent)
# uses another's code; when an area of the agent uses an area above its own; or when the
# programs' modules use each other in a circle. A use is an include (angle brackets, quoted,
# or a quoted path relative to the file that reaches into another folder) in any file of a
# library or module but the module's own tests, or a CMake dependency (DEPS, PRIVATE_DEPS,
# TEST_DEPS of a library, target_link_libraries). There are no exceptions.
#   cmake -DSOURCE_DIR=<top> -DLAYERS=<layer>,<layer>... -P check_layers.cmake
# A layer lists its families separated by "|", lowest layer first.
cmake_policy(VERSION 3.25)
string(REPLACE "," ";" layers "${LAYERS}")
set(index 0)
foreach(layer IN LISTS layers)
  string(REPLACE "|" ";" families "${layer}")
  foreach(family IN LISTS families)
    set(layer_of_${family} ${index})
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

set(problems "")
set(libs ${SOURCE_DIR}/libs)
set(apps ${SOURCE_DIR}/apps)

# The words of every target-naming CMake call in `text` (comments taken out): the library
# calls with their dependency lists, and target_link_libraries. Each call becomes one list
# entry, its words separated by "," so the entries stay apart. `skip_tests` leaves out what
# follows TEST_DEPS (a module's own tests may use what its code may not).
function(qm_layer_calls file skip_tests out)
  file(READ ${file} text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "(qm_library|qm_program|add_library|add_executable|target_link_libraries)\\([^)]*\\)" calls "${text}")
  set(result "")
  foreach(call IN LISTS calls)
    if(skip_tests)
      string(REGEX REPLACE "TEST_DEPS.*" "" call "${call}")
    endif()
    string(REGEX MATCHALL "[A-Za-z0-9_:${}.-]+" words "${call}")
    string(JOIN "," joined ${words})
    list(APPEND result "${joined}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Where a quoted include of `f` names a file by a path relative to `f` ("../x/y.hpp"), the file
# it reaches, relative to SOURCE_DIR; empty when it reaches none or stays in `f`'s folder.
function(qm_layer_relative f header out)
  set(result "")
  if(header MATCHES "(^|/)\\.\\./")
    get_filename_component(dir ${f} DIRECTORY)
    get_filename_component(target ${dir}/${header} ABSOLUTE)
    if(EXISTS ${target})
      file(RELATIVE_PATH result ${SOURCE_DIR} ${target})
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Every include line of a file: "<delimiter>|<header>|<the include as written>" per line, in `out`.
function(qm_layer_includes f out)
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(result "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)([>\"]).*" "\\1|\\2|\\1\\2\\3" entry "${line}")
    list(APPEND result "${entry}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The files below `top` (relative to it; GLOB_RECURSE matches its pattern's folders
# literally, so every file is listed and filtered), and from them the owner (the first folder:
# a program under apps/, a family under libs/) of each include root (the folder under an
# include/ or testing/ folder) as `<prefix>_root_<root>`, of each target a CMakeLists.txt
# defines as `<prefix>_target_<target>`, and the CMakeLists.txt files in `<prefix>_lists`.
macro(qm_layer_owners top prefix files_out)
  file(GLOB_RECURSE ${files_out} RELATIVE ${top} ${top}/*)
  set(${prefix}_lists "")
  foreach(f IN LISTS ${files_out})
    if(f MATCHES "^([^/]+)/(.*/)?(include|testing)/([^/]+)/")
      set(${prefix}_root_${CMAKE_MATCH_4} ${CMAKE_MATCH_1})
    elseif(f MATCHES "(^|/)CMakeLists.txt$")
      list(APPEND ${prefix}_lists ${f})
    endif()
  endforeach()
  foreach(list_file IN LISTS ${prefix}_lists)
    string(REGEX MATCH "^[^/]+" owner "${list_file}")
    qm_layer_calls(${top}/${list_file} FALSE calls)
    foreach(call IN LISTS calls)
      string(REPLACE "," ";" words "${call}")
      list(GET words 0 kind)
      list(LENGTH words n)
      if(n GREATER 1 AND NOT kind STREQUAL "target_link_libraries")
        list(GET words 1 target)
        set(${prefix}_target_${target} ${owner})
      endif()
    endforeach()
  endforeach()
endmacro()

# ---- The programs' include roots and targets ------------------------------------------------
# Each belongs to the program whose folder holds it: quillmarch, vorn_mcp (the gateway),
# quillmarch_mcp_stdio (the relay) or zorvik_agent (the agent).
qm_layer_owners(${apps} program_of app_files)

# ---- Libraries (libs/<family>/<library>/) ---------------------------------------------------
# Which family each include root and each target belongs to.
qm_layer_owners(${libs} family_of lib_files)
set(lib_lists ${family_of_lists})

# What a library of `family` may use: a family of its layer or below, never a program.
function(qm_layer_lib_use family what via)
  set(problem "")
  if(what MATCHES "^program:(.*)")
    set(problem "\n  ${via}: ${family} uses the program ${CMAKE_MATCH_1}")
  elseif(what MATCHES "^family:(.*)")
    set(other ${CMAKE_MATCH_1})
    if(layer_of_${other} GREATER layer_of_${family})
      set(problem "\n  ${via}: ${family} uses ${other}, a higher layer")
    endif()
  endif()
  if(problem)
    set(problems "${problems}${problem}" PARENT_SCOPE)
  endif()
endfunction()

set(count 0)
foreach(f IN LISTS lib_files)
  if(NOT f MATCHES "\\.(hpp|cpp|h|inc)$")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+" family "${f}")
  if(NOT DEFINED layer_of_${family})
    string(APPEND problems "\n  libs/${f}: family '${family}' has no layer in QM_LAYERS")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  qm_layer_includes(${libs}/${f} includes)
  foreach(entry IN LISTS includes)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 delimiter)
    list(GET parts 1 h)
    list(GET parts 2 shown)
    set(what "")
    string(REGEX MATCH "^[^/]+" root "${h}")
    if(root STREQUAL "quillmarch" OR root STREQUAL "zorvik" OR DEFINED program_of_root_${root})
      set(what "program:${root}")
    elseif(DEFINED family_of_root_${root} AND h MATCHES "/")
      set(what "family:${family_of_root_${root}}")
    elseif(delimiter STREQUAL "\"")
      qm_layer_relative(${libs}/${f} "${h}" reached)
      if(reached MATCHES "^apps/([^/]+)/")
        set(what "program:${CMAKE_MATCH_1}")
      elseif(reached MATCHES "^libs/([^/]+)/")
        set(what "family:${CMAKE_MATCH_1}")
      endif()
    endif()
    if(what)
      qm_layer_lib_use(${family} "${what}" "libs/${f} includes ${shown}")
    endif()
  endforeach()
endforeach()
foreach(list_file IN LISTS lib_lists)
  string(REGEX MATCH "^[^/]+" family "${list_file}")
  if(NOT DEFINED layer_of_${family})
    continue()
  endif()
  qm_layer_calls(${libs}/${list_file} FALSE calls)
  foreach(call IN LISTS calls)
    string(REPLACE "," ";" words "${call}")
    list(REMOVE_AT words 0)
    foreach(word IN LISTS words)
      set(what "")
      if(DEFINED program_of_target_${word})
        set(what "program:${program_of_target_${word}}")
      elseif(DEFINED family_of_target_${word})
        set(what "family:${family_of_target_${word}}")
      endif()
      if(what)
        qm_layer_lib_use(${family} "${what}" "libs/${list_file} links ${word}")
      endif()
    endforeach()
  endforeach()
endforeach()

# ---- The programs' modules ------------------------------------------------------------------
# apps/quillmarch/<area>/<module> (the desktop program), apps/vorn_mcp/<module> or
# apps/vorn_mcp/<group>/<module> (the MCP gateway core and tools) and
# apps/quillmarch_mcp_stdio/<module> (the relay). A module uses another through its headers or
# by linking it. No module is let off any of the rules below.
#
# Inside the desktop program the areas are used in this order, lowest first (the architecture
# note's order); a module uses modules of its own tier or a lower one, and the areas of one
# tier may use each other.
set(area_tiers
  "shell"
  "market_data"
  "chart|order_flow|market_panels|trading"
  "smart_money"
  "top_bar|mcp_host|report|copilot|aux_panels|outside_data|update"
  "app")
# The data modules of trading and order_flow, which sit in market_data's tier: the modules that
# hold records, feeds, stores, checks and services and show or paint nothing. That is every
# module of the two areas but their panels (trade_panel; dom_heatmap_panel, dom_ladder_panel,
# footprint_panel, orderbook_live) and the heat map's painting on the chart's paint sink
# (dom_heatmap_render). A new module of these areas counts as a panel until it is listed here.
set(data_modules
  trading/account_data trading/ai_gate trading/approval_flow trading/approval_server trading/audit
  trading/order_exec trading/order_gate trading/wallet
  order_flow/depth_feeds order_flow/dom_heatmap_data order_flow/dom_ladder_data order_flow/footprint_data order_flow/footprint_layout
  order_flow/orderbook_flow)
set(index 0)
foreach(tier IN LISTS area_tiers)
  string(REPLACE "|" ";" areas "${tier}")
  foreach(area IN LISTS areas)
    set(tier_of_area_${area} ${index})
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()
set(data_tier ${tier_of_area_market_data})

file(GLOB module_lists RELATIVE ${apps}
  ${apps}/quillmarch/*/*/CMakeLists.txt ${apps}/vorn_mcp/*/CMakeLists.txt ${apps}/vorn_mcp/*/*/CMakeLists.txt
  ${apps}/quillmarch_mcp_stdio/*/CMakeLists.txt)
set(modules "")
foreach(module_list IN LISTS module_lists)
  get_filename_component(module ${module_list} DIRECTORY)
  list(APPEND modules ${module})
  foreach(kind include testing)
    file(GLOB_RECURSE headers RELATIVE ${apps}/${module}/${kind} ${apps}/${module}/${kind}/*)
    foreach(h IN LISTS headers)
      set(module_of_${h} ${module})
    endforeach()
  endforeach()
  set(targets_of_${module} "")
  qm_layer_calls(${apps}/${module_list} TRUE calls)
  foreach(call IN LISTS calls)
    string(REPLACE "," ";" words "${call}")
    list(GET words 0 kind)
    list(GET words 1 target)
    if(NOT kind STREQUAL "target_link_libraries")
      set(module_of_target_${target} ${module})
      list(APPEND targets_of_${module} ${target})
    endif()
  endforeach()
endforeach()

# The module that holds the file `rel` (relative to apps/), if any.
function(qm_layer_module_of_path rel out)
  set(result "")
  foreach(module IN LISTS modules)
    if(rel MATCHES "^${module}/")
      set(result ${module})
      break()
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

foreach(module_list IN LISTS module_lists)
  get_filename_component(module ${module_list} DIRECTORY)
  set(uses_${module} "")
  set(program_use_${module} "")
  # Links: every word of this module's own targets' calls (its tests' calls left out).
  qm_layer_calls(${apps}/${module_list} TRUE calls)
  foreach(call IN LISTS calls)
    string(REPLACE "," ";" words "${call}")
    list(GET words 1 target)
    if(NOT target IN_LIST targets_of_${module})
      continue()
    endif()
    list(REMOVE_AT words 0 1)
    foreach(word IN LISTS words)
      if(DEFINED module_of_target_${word} AND NOT module_of_target_${word} STREQUAL module)
        list(APPEND uses_${module} ${module_of_target_${word}})
        set(via_${module}_${module_of_target_${word}} "links ${word}")
      elseif(DEFINED program_of_target_${word} AND NOT module_of_target_${word} STREQUAL module)
        set(program_use_${module} "${program_use_${module}};${program_of_target_${word}}|links ${word}")
      endif()
    endforeach()
  endforeach()
  # Includes in every file of the module but its tests.
  file(GLOB_RECURSE files ${apps}/${module}/*)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${apps}/${module} ${f})
    if(rel MATCHES "^tests/" OR NOT rel MATCHES "\\.(hpp|cpp|h|inc)$")
      continue()
    endif()
    qm_layer_includes(${f} includes)
    foreach(entry IN LISTS includes)
      string(REPLACE "|" ";" parts "${entry}")
      list(GET parts 0 delimiter)
      list(GET parts 1 h)
      list(GET parts 2 shown)
      set(other "")
      string(REGEX MATCH "^[^/]+" root "${h}")
      if(DEFINED module_of_${h})
        set(other ${module_of_${h}})
      elseif(delimiter STREQUAL "\"")
        qm_layer_relative(${f} "${h}" reached)
        if(reached MATCHES "^apps/(.*)")
          qm_layer_module_of_path("${CMAKE_MATCH_1}" other)
          if(NOT other AND reached MATCHES "^apps/([^/]+)/")
            set(program_use_${module} "${program_use_${module}};${CMAKE_MATCH_1}|${rel} includes ${shown}")
          endif()
        endif()
      elseif(h MATCHES "/" AND DEFINED program_of_root_${root})
        set(program_use_${module} "${program_use_${module}};${program_of_root_${root}}|${rel} includes ${shown}")
      endif()
      if(other AND NOT other STREQUAL module)
        list(APPEND uses_${module} ${other})
        set(via_${module}_${other} "${rel} includes ${shown}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES uses_${module})
endforeach()

# The program a module belongs to: quillmarch, vorn_mcp or quillmarch_mcp_stdio.
foreach(module IN LISTS modules)
  string(REGEX MATCH "^[^/]+" program_of_module_${module} "${module}")
endforeach()

# The tier of each desktop-program module.
foreach(module IN LISTS modules)
  if(module MATCHES "^quillmarch/([^/]+)/")
    set(area ${CMAKE_MATCH_1})
    string(REGEX REPLACE "^quillmarch/" "" short "${module}")
    if(short IN_LIST data_modules)
      set(tier_of_${module} ${data_tier})
    elseif(DEFINED tier_of_area_${area})
      set(tier_of_${module} ${tier_of_area_${area}})
    else()
      string(APPEND problems "\n  apps/${module}: the area '${area}' has no place in the order of areas")
    endif()
  endif()
endforeach()
foreach(module IN LISTS modules)
  set(mine ${program_of_module_${module}})
  foreach(other IN LISTS uses_${module})
    set(theirs ${program_of_module_${other}})
    if(mine STREQUAL "quillmarch" AND theirs STREQUAL "quillmarch")
      # A module uses nothing of a higher tier.
      if(DEFINED tier_of_${module} AND DEFINED tier_of_${other} AND tier_of_${other} GREATER tier_of_${module})
        string(APPEND problems "\n  apps/${module}: uses ${other}, an area above it in the order "
                               "(${via_${module}_${other}})")
      endif()
    elseif(mine STREQUAL "vorn_mcp" AND NOT theirs STREQUAL "vorn_mcp")
      # The gateway core and its tools sit below the programs that embed them.
      string(APPEND problems "\n  apps/${module}: the MCP gateway uses the program module ${other} "
                             "(${via_${module}_${other}})")
    elseif(NOT mine STREQUAL theirs AND NOT theirs STREQUAL "vorn_mcp")
      # Programs share code only through the libraries and the gateway core below them.
      string(APPEND problems "\n  apps/${module}: uses ${other}, a module of another program "
                             "(${via_${module}_${other}})")
    endif()
  endforeach()
  foreach(use IN LISTS program_use_${module})
    if(use MATCHES "^([^|]+)\\|(.*)")
      set(theirs ${CMAKE_MATCH_1})
      set(via ${CMAKE_MATCH_2})
      if(NOT theirs STREQUAL mine AND (mine STREQUAL "vorn_mcp" OR NOT theirs STREQUAL "vorn_mcp"))
        string(APPEND problems "\n  apps/${module}: uses the program ${theirs} (${via})")
      endif()
    endif()
  endforeach()
endforeach()

# ---- The agent (apps/zorvik_agent/<area>/) ----------------------------------------------------
# Its areas, lowest first. An area's code (its include/ and the library's src/, subfolders
# included; src/main/ is the program's entry, above every area, and tests/ is left out) uses
# headers, public <zorvik/...> or private "..." ones, of its own tier or a lower one; the areas
# of one tier may use each other. The providers hold the tool records they send (tools.hpp),
# and the turn loop above them calls them. A new area gets its place in this list; an area
# folder missing from it fails the check. The agent uses no other program's code.
set(agent_area_tiers
  "app"
  "login"
  "providers"
  "agent_loop"
  "tools"
  "skills"
  "mcp_client|sessions"
  "rpc|acp|console")
set(index 0)
foreach(tier IN LISTS agent_area_tiers)
  string(REPLACE "|" ";" areas "${tier}")
  foreach(area IN LISTS areas)
    set(agent_tier_of_${area} ${index})
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()
set(agent ${apps}/zorvik_agent)
file(GLOB agent_dirs LIST_DIRECTORIES true ${agent}/*)
set(agent_areas "")
foreach(dir IN LISTS agent_dirs)
  get_filename_component(area ${dir} NAME)
  if(NOT area STREQUAL "tests" AND (IS_DIRECTORY ${dir}/src OR IS_DIRECTORY ${dir}/include))
    if(DEFINED agent_tier_of_${area})
      list(APPEND agent_areas ${area})
    else()
      string(APPEND problems "\n  apps/zorvik_agent/${area}: the area has no place in the order of the agent's areas")
    endif()
  endif()
endforeach()
foreach(area IN LISTS agent_areas)
  file(GLOB_RECURSE headers RELATIVE ${agent}/${area}/include ${agent}/${area}/include/*)
  foreach(h IN LISTS headers)
    set(agent_area_of_${h} ${area})
  endforeach()
  file(GLOB_RECURSE headers RELATIVE ${agent}/${area}/src ${agent}/${area}/src/*.hpp ${agent}/${area}/src/*.h)
  foreach(h IN LISTS headers)
    set(agent_area_of_private_${h} ${area})
  endforeach()
endforeach()
set(agent_file_count 0)
foreach(area IN LISTS agent_areas)
  file(GLOB_RECURSE files ${agent}/${area}/include/* ${agent}/${area}/src/*)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${agent} ${f})
    if(rel MATCHES "^app/src/main/" OR NOT rel MATCHES "\\.(hpp|cpp|h|inc)$")
      continue()
    endif()
    math(EXPR agent_file_count "${agent_file_count} + 1")
    qm_layer_includes(${f} includes)
    foreach(entry IN LISTS includes)
      string(REPLACE "|" ";" parts "${entry}")
      list(GET parts 0 delimiter)
      list(GET parts 1 h)
      list(GET parts 2 shown)
      set(other "")
      set(program "")
      string(REGEX MATCH "^[^/]+" root "${h}")
      if(delimiter STREQUAL "\"" AND DEFINED agent_area_of_private_${h})
        set(other ${agent_area_of_private_${h}})
      elseif(DEFINED agent_area_of_${h})
        set(other ${agent_area_of_${h}})
      elseif(delimiter STREQUAL "\"")
        qm_layer_relative(${f} "${h}" reached)
        if(reached MATCHES "^apps/zorvik_agent/([^/]+)/")
          set(other ${CMAKE_MATCH_1})
        elseif(reached MATCHES "^apps/([^/]+)/")
          set(program ${CMAKE_MATCH_1})
        endif()
      elseif(h MATCHES "/" AND DEFINED program_of_root_${root} AND NOT program_of_root_${root} STREQUAL "zorvik_agent")
        set(program ${program_of_root_${root}})
      endif()
      if(program)
        string(APPEND problems "\n  apps/zorvik_agent/${area}: uses the program ${program} (${rel} includes ${shown})")
      elseif(other AND DEFINED agent_tier_of_${other} AND agent_tier_of_${other} GREATER agent_tier_of_${area})
        string(APPEND problems "\n  apps/zorvik_agent/${area}: uses ${other}, an area above it in the order "
                               "(${rel} includes ${shown})")
      endif()
    endforeach()
  endforeach()
endforeach()
# The agent's library links no other program's module.
qm_layer_calls(${agent}/CMakeLists.txt TRUE calls)
foreach(call IN LISTS calls)
  string(REPLACE "," ";" words "${call}")
  foreach(word IN LISTS words)
    if(DEFINED program_of_target_${word} AND NOT program_of_target_${word} STREQUAL "zorvik_agent")
      string(APPEND problems "\n  apps/zorvik_agent: links ${word}, a target of the program ${program_of_target_${word}}")
    endif()
  endforeach()
endforeach()

# Modules that use nothing left are taken away until none is; what stays is a circle or uses one.
set(left ${modules})
while(TRUE)
  set(taken "")
  foreach(module IN LISTS left)
    set(free TRUE)
    foreach(other IN LISTS uses_${module})
      if(other IN_LIST left)
        set(free FALSE)
        break()
      endif()
    endforeach()
    if(free)
      list(APPEND taken ${module})
    endif()
  endforeach()
  if(NOT taken)
    break()
  endif()
  list(REMOVE_ITEM left ${taken})
endwhile()
if(left)
  # Every module left uses another one left: following those uses from any of them comes
  # round to a module already passed, and the way from there is the circle.
  list(GET left 0 module)
  set(path "")
  while(NOT module IN_LIST path)
    list(APPEND path ${module})
    foreach(other IN LISTS uses_${module})
      if(other IN_LIST left)
        set(module ${other})
        break()
      endif()
    endforeach()
  endwhile()
  list(FIND path ${module} first)
  list(SUBLIST path ${first} -1 circle)
  list(APPEND circle ${module})
  set(steps "")
  list(LENGTH circle n)
  math(EXPR last "${n} - 2")
  foreach(i RANGE 0 ${last})
    math(EXPR j "${i} + 1")
    list(GET circle ${i} a)
    list(GET circle ${j} b)
    string(APPEND steps "\n    ${a} -> ${b} (${via_${a}_${b}})")
  endforeach()
  string(APPEND problems "\n  apps: modules use each other in a circle:${steps}")
endif()
list(LENGTH modules module_count)

if(problems)
  message(FATAL_ERROR "Layer check failed:${problems}")
endif()
message(STATUS "Layer check: ${count} library files and their CMake links, every use within its layer or below; "
               "${module_count} program modules (apps/quillmarch, apps/vorn_mcp, apps/quillmarch_mcp_stdio) without a "
               "circle, each desktop area using none above it, no program using another's module; ${agent_file_count} "
               "agent files, each area using none above it")
