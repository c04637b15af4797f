# Fails when a library uses an application or a family in a higher layer than its own; when the
# test kit (testkit/) uses a program; when a module of the desktop program uses a module of an
# area above its own in the order of areas; when a module of the MCP gateway (apps/vorn_mcp)
# uses a program; when one program (the desktop program, the relay in
# apps/quillmarch_mcp_stdio, the agent in apps/zorvik_agent) uses another's code; when an area
# of the agent uses an area above its own; when a module or an agent area uses a private
# header (one in src/) of another; or when the programs' modules use each other in a circle.
# A use is an include (angle brackets, quoted, or a quoted path relative to the file that
# reaches into another folder) in any C++ file (.cpp, .hpp, .h, .inc, .ipp, ...) of a library
# or module but the module's own tests, or a CMake use: a dependency (DEPS, PRIVATE_DEPS,
# TEST_DEPS of a library, target_link_libraries, also inside a generator expression or through
# a variable the same file sets), or a folder or file of another one named in those calls or
# in target_include_directories. There are no exceptions.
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
# The C++ files whose includes count, and the headers among them.
set(cxx_file "\\.(cpp|cc|cxx|hpp|hh|hxx|h|inc|ipp|tpp)$")
set(cxx_header "\\.(hpp|hh|hxx|h|inc|ipp|tpp)$")

# The words of every target-naming CMake call in `text` (comments taken out): the library
# calls with their dependency lists, target_link_libraries and target_include_directories.
# Each call becomes one list entry, its words separated by "," so the entries stay apart; the
# first word is the call, the second its target. A variable the file sets (set, list(APPEND))
# is replaced by its words, and a generator expression by the words it holds
# ("$<BUILD_INTERFACE:hl_common>" gives hl_common), so neither hides a use. `skip_tests`
# leaves out what follows TEST_DEPS (a module's own tests may use what its code may not).
function(qm_layer_calls file skip_tests out)
  file(READ ${file} text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "(^|[^A-Za-z0-9_])(set|list)\\([^)]*\\)" sets "${text}")
  set(variables "")
  foreach(call IN LISTS sets)
    string(REGEX MATCH "(set|list)\\(" command "${call}")
    string(REGEX REPLACE "^[^(]*\\(|\\)$" "" call "${call}")
    string(REGEX MATCHALL "[^ \t\r\n\"]+" words "${call}")
    if(command STREQUAL "list(")
      # list(APPEND <name> <values>...); the other list() forms set nothing that names a use.
      list(LENGTH words n)
      if(n LESS 3 OR NOT words MATCHES "^APPEND;")
        continue()
      endif()
      list(REMOVE_AT words 0)
    endif()
    list(LENGTH words n)
    if(n LESS 2)
      continue()
    endif()
    list(GET words 0 name)
    list(REMOVE_AT words 0)
    string(JOIN " " value ${words})
    list(APPEND variables ${name})
    string(APPEND value_of_${name} " ${value}")
  endforeach()
  list(REMOVE_DUPLICATES variables)
  string(REGEX MATCHALL "(qm_library|qm_program|add_library|add_executable|target_link_libraries|target_include_directories)\\([^)]*\\)" calls "${text}")
  set(result "")
  foreach(call IN LISTS calls)
    if(skip_tests)
      string(REGEX REPLACE "TEST_DEPS.*" "" call "${call}")
    endif()
    # Twice, for a variable set from another one.
    foreach(round 1 2)
      foreach(name IN LISTS variables)
        string(REPLACE "\${${name}}" " ${value_of_${name}} " call "${call}")
      endforeach()
    endforeach()
    string(REGEX REPLACE "\\$<[A-Za-z0-9_]+:" " " call "${call}")
    string(REGEX REPLACE "[()<>\",]" " " call "${call}")
    string(REGEX MATCHALL "[^ \t\r\n]+" words "${call}")
    set(kept "")
    foreach(word IN LISTS words)
      string(REGEX REPLACE "^:+" "" word "${word}")
      if(word AND NOT word STREQUAL "$")
        list(APPEND kept "${word}")
      endif()
    endforeach()
    string(JOIN "," joined ${kept})
    list(APPEND result "${joined}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Whether a word of a CMake call is the name of a target-defining call.
macro(qm_layer_defines kind out)
  set(${out} FALSE)
  if("${kind}" MATCHES "^(qm_library|qm_program|add_library|add_executable)$")
    set(${out} TRUE)
  endif()
endmacro()

# The file or folder a word of a CMake call in `list_file` names, relative to SOURCE_DIR: a
# path with a "/" (relative to the list file's folder, or from CMAKE_CURRENT_SOURCE_DIR,
# CMAKE_CURRENT_LIST_DIR, CMAKE_SOURCE_DIR or PROJECT_SOURCE_DIR); empty for any other word,
# for a path through a variable the file does not set, and for one outside the tree.
function(qm_layer_path list_file word out)
  set(result "")
  get_filename_component(dir ${list_file} DIRECTORY)
  string(REPLACE "\${CMAKE_CURRENT_SOURCE_DIR}" "${dir}" p "${word}")
  string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${dir}" p "${p}")
  string(REPLACE "\${CMAKE_SOURCE_DIR}" "${SOURCE_DIR}" p "${p}")
  string(REPLACE "\${PROJECT_SOURCE_DIR}" "${SOURCE_DIR}" p "${p}")
  if(p MATCHES "/" AND NOT p MATCHES "[$@]")
    get_filename_component(abs "${p}" ABSOLUTE BASE_DIR ${dir})
    file(RELATIVE_PATH result ${SOURCE_DIR} ${abs})
    if(result MATCHES "^\\.\\.")
      set(result "")
    endif()
  endif()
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
      qm_layer_defines("${kind}" defines)
      if(n GREATER 1 AND defines)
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

# What a path (relative to SOURCE_DIR) that a library or the test kit reaches is a use of:
# "program:<program>", "family:<family>" or nothing.
function(qm_layer_reached reached out)
  set(what "")
  if(reached MATCHES "^apps/([^/]+)(/|$)")
    set(what "program:${CMAKE_MATCH_1}")
  elseif(reached MATCHES "^libs/([^/]+)(/|$)")
    set(what "family:${CMAKE_MATCH_1}")
  endif()
  set(${out} "${what}" PARENT_SCOPE)
endfunction()

# The uses of the C++ file `f` (a library's or the test kit's), each "<what>|<the include>".
function(qm_layer_lib_includes f out)
  set(result "")
  qm_layer_includes(${f} includes)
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
      qm_layer_relative(${f} "${h}" reached)
      qm_layer_reached("${reached}" what)
    endif()
    if(what)
      list(APPEND result "${what}|includes ${shown}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The uses of the CMakeLists.txt `list_file` (a library's or the test kit's), each
# "<what>|<the link or the path>".
function(qm_layer_lib_links list_file out)
  set(result "")
  qm_layer_calls(${list_file} FALSE calls)
  foreach(call IN LISTS calls)
    string(REPLACE "," ";" words "${call}")
    list(REMOVE_AT words 0)
    foreach(word IN LISTS words)
      set(what "")
      qm_layer_path(${list_file} "${word}" reached)
      if(DEFINED program_of_target_${word})
        set(what "program:${program_of_target_${word}}|links ${word}")
      elseif(DEFINED family_of_target_${word})
        set(what "family:${family_of_target_${word}}|links ${word}")
      elseif(reached)
        qm_layer_reached("${reached}" what)
        if(what)
          set(what "${what}|names ${word}")
        endif()
      endif()
      if(what)
        list(APPEND result "${what}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(count 0)
foreach(f IN LISTS lib_files)
  if(NOT f MATCHES "${cxx_file}")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+" family "${f}")
  if(NOT DEFINED layer_of_${family})
    string(APPEND problems "\n  libs/${f}: family '${family}' has no layer in QM_LAYERS")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  qm_layer_lib_includes(${libs}/${f} uses)
  foreach(use IN LISTS uses)
    string(REGEX MATCH "^([^|]*)\\|(.*)" _ "${use}")
    qm_layer_lib_use(${family} "${CMAKE_MATCH_1}" "libs/${f} ${CMAKE_MATCH_2}")
  endforeach()
endforeach()
foreach(list_file IN LISTS lib_lists)
  string(REGEX MATCH "^[^/]+" family "${list_file}")
  if(NOT DEFINED layer_of_${family})
    continue()
  endif()
  qm_layer_lib_links(${libs}/${list_file} uses)
  foreach(use IN LISTS uses)
    string(REGEX MATCH "^([^|]*)\\|(.*)" _ "${use}")
    qm_layer_lib_use(${family} "${CMAKE_MATCH_1}" "libs/${list_file} ${CMAKE_MATCH_2}")
  endforeach()
endforeach()

# ---- The test kit (testkit/) ------------------------------------------------------------------
# Above every family and below the programs: its files and its CMakeLists.txt use no program.
set(testkit ${SOURCE_DIR}/testkit)
file(GLOB_RECURSE testkit_files RELATIVE ${testkit} ${testkit}/*)
set(testkit_file_count 0)
foreach(f IN LISTS testkit_files)
  set(uses "")
  if(f MATCHES "${cxx_file}")
    math(EXPR testkit_file_count "${testkit_file_count} + 1")
    qm_layer_lib_includes(${testkit}/${f} uses)
  elseif(f MATCHES "(^|/)CMakeLists.txt$")
    qm_layer_lib_links(${testkit}/${f} uses)
  endif()
  foreach(use IN LISTS uses)
    if(use MATCHES "^program:([^|]*)\\|(.*)")
      string(APPEND problems "\n  testkit: uses the program ${CMAKE_MATCH_1} (testkit/${f} ${CMAKE_MATCH_2})")
    endif()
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
    qm_layer_defines("${kind}" defines)
    if(defines)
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
  # Links and named paths: every word of this module's own targets' calls (its tests' calls
  # left out).
  qm_layer_calls(${apps}/${module_list} TRUE calls)
  foreach(call IN LISTS calls)
    string(REPLACE "," ";" words "${call}")
    list(GET words 1 target)
    if(NOT target IN_LIST targets_of_${module})
      continue()
    endif()
    list(REMOVE_AT words 0 1)
    foreach(word IN LISTS words)
      qm_layer_path(${apps}/${module_list} "${word}" reached)
      if(DEFINED module_of_target_${word} AND NOT module_of_target_${word} STREQUAL module)
        list(APPEND uses_${module} ${module_of_target_${word}})
        set(via_${module}_${module_of_target_${word}} "links ${word}")
      elseif(DEFINED program_of_target_${word} AND NOT module_of_target_${word} STREQUAL module)
        set(program_use_${module} "${program_use_${module}};${program_of_target_${word}}|links ${word}")
      elseif(reached MATCHES "^apps/(.*)")
        set(inside "${CMAKE_MATCH_1}")
        qm_layer_module_of_path("${inside}/" other)
        if(other AND NOT other STREQUAL module)
          list(APPEND uses_${module} ${other})
          set(via_${module}_${other} "names ${word}")
          if(inside MATCHES "^${other}/src(/|$)")
            string(APPEND problems "\n  apps/${module}: uses a private header of ${other} (names ${word})")
          endif()
        elseif(NOT other AND inside MATCHES "^([^/]+)")
          set(program_use_${module} "${program_use_${module}};${CMAKE_MATCH_1}|names ${word}")
        endif()
      endif()
    endforeach()
  endforeach()
  # Includes in every C++ file of the module but its tests.
  file(GLOB_RECURSE files ${apps}/${module}/*)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${apps}/${module} ${f})
    if(rel MATCHES "^tests/" OR NOT rel MATCHES "${cxx_file}")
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
          set(inside "${CMAKE_MATCH_1}")
          qm_layer_module_of_path("${inside}" other)
          if(NOT other AND reached MATCHES "^apps/([^/]+)/")
            set(program_use_${module} "${program_use_${module}};${CMAKE_MATCH_1}|${rel} includes ${shown}")
          elseif(other AND NOT other STREQUAL module AND inside MATCHES "^${other}/src/")
            # What another module uses belongs in its include/ folder.
            string(APPEND problems "\n  apps/${module}: uses a private header of ${other} (${rel} includes ${shown})")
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
# public <zorvik/...> headers of its own tier or a lower one; the areas of one tier may use
# each other. A private header (one in an area's src/) is its area's own: every area's src/ is
# on the library's include path, so another area could name it, but what another area needs
# goes in the owning area's include/zorvik/, and a private header of another area is refused
# whatever its tier. The providers hold the tool records they send (tools.hpp),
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
  file(GLOB_RECURSE headers RELATIVE ${agent}/${area}/src ${agent}/${area}/src/*)
  foreach(h IN LISTS headers)
    if(h MATCHES "${cxx_header}")
      set(agent_area_of_private_${h} ${area})
    endif()
  endforeach()
endforeach()
set(agent_file_count 0)
foreach(area IN LISTS agent_areas)
  file(GLOB_RECURSE files ${agent}/${area}/include/* ${agent}/${area}/src/*)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${agent} ${f})
    if(rel MATCHES "^app/src/main/" OR NOT rel MATCHES "${cxx_file}")
      continue()
    endif()
    math(EXPR agent_file_count "${agent_file_count} + 1")
    get_filename_component(dir ${f} DIRECTORY)
    qm_layer_includes(${f} includes)
    foreach(entry IN LISTS includes)
      string(REPLACE "|" ";" parts "${entry}")
      list(GET parts 0 delimiter)
      list(GET parts 1 h)
      list(GET parts 2 shown)
      set(other "")
      set(private "")
      set(program "")
      string(REGEX MATCH "^[^/]+" root "${h}")
      # A quoted name is looked up beside the file first, then (as an angle-bracket one is)
      # on the include path, where the area's own src/ counts as its own.
      set(own FALSE)
      if((delimiter STREQUAL "\"" AND EXISTS ${dir}/${h}) OR EXISTS ${agent}/${area}/src/${h})
        set(own TRUE)
      endif()
      if(NOT own AND DEFINED agent_area_of_private_${h})
        set(private ${agent_area_of_private_${h}})
      elseif(DEFINED agent_area_of_${h})
        set(other ${agent_area_of_${h}})
      elseif(delimiter STREQUAL "\"")
        qm_layer_relative(${f} "${h}" reached)
        if(reached MATCHES "^apps/zorvik_agent/([^/]+)/src/")
          set(private ${CMAKE_MATCH_1})
        elseif(reached MATCHES "^apps/zorvik_agent/([^/]+)/")
          set(other ${CMAKE_MATCH_1})
        elseif(reached MATCHES "^apps/([^/]+)/")
          set(program ${CMAKE_MATCH_1})
        endif()
      elseif(h MATCHES "/" AND DEFINED program_of_root_${root} AND NOT program_of_root_${root} STREQUAL "zorvik_agent")
        set(program ${program_of_root_${root}})
      endif()
      if(private STREQUAL area)
        set(private "")
      endif()
      if(private)
        string(APPEND problems "\n  apps/zorvik_agent/${area}: uses a private header of ${private} (${rel} includes "
                               "${shown}); what another area uses goes in that area's include/zorvik/")
      elseif(program)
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
    qm_layer_path(${agent}/CMakeLists.txt "${word}" reached)
    if(DEFINED program_of_target_${word} AND NOT program_of_target_${word} STREQUAL "zorvik_agent")
      string(APPEND problems "\n  apps/zorvik_agent: links ${word}, a target of the program ${program_of_target_${word}}")
    elseif(reached MATCHES "^apps/([^/]+)" AND NOT CMAKE_MATCH_1 STREQUAL "zorvik_agent")
      string(APPEND problems "\n  apps/zorvik_agent: names ${word}, a path of the program ${CMAKE_MATCH_1}")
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
               "agent files, each area using none above it and no other area's private header; ${testkit_file_count} "
               "test kit files using no program")
