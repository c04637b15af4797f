# Fails when a library file includes an application header (quillmarch/, zorvik/) or a
# header of a family in a higher layer than its own; when a module of the desktop program uses
# a module of an area above its own in the order of areas; when a module of the MCP gateway
# (apps/vorn_mcp) uses a module or header of a program; when an area of the agent
# (apps/zorvik_agent) uses an area above its own; or when the programs' modules use each
# other in a circle. Uses are includes and CMake dependencies alike; there are no exceptions.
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

# Which family each include root (the folder under a library's include/) belongs to.
file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR}/libs ${SOURCE_DIR}/libs/*/include/*)
foreach(h IN LISTS headers)
  if(h MATCHES "^([^/]+)/(.*/)?include/([^/]+)/")
    set(family_of_${CMAKE_MATCH_3} ${CMAKE_MATCH_1})
  endif()
endforeach()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/libs
  ${SOURCE_DIR}/libs/*.hpp ${SOURCE_DIR}/libs/*.cpp ${SOURCE_DIR}/libs/*.h)
set(problems "")
set(count 0)
foreach(f IN LISTS files)
  string(REGEX MATCH "^[^/]+" family "${f}")
  if(NOT DEFINED layer_of_${family})
    string(APPEND problems "\n  libs/${f}: family '${family}' has no layer in QM_LAYERS")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  file(STRINGS ${SOURCE_DIR}/libs/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^/>\"]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^/>\"]+)/.*" "\\1" root "${line}")
    if(root STREQUAL "quillmarch" OR root STREQUAL "zorvik")
      string(APPEND problems "\n  libs/${f}: includes the application header ${line}")
    elseif(DEFINED family_of_${root})
      set(other ${family_of_${root}})
      if(layer_of_${other} GREATER layer_of_${family})
        string(APPEND problems "\n  libs/${f}: ${family} includes ${other}, a higher layer: ${line}")
      endif()
    endif()
  endforeach()
endforeach()

# The programs' modules: apps/quillmarch/<area>/<module> (the desktop program) and
# apps/vorn_mcp/<module> or apps/vorn_mcp/<group>/<module> (the MCP gateway core and tools). A
# module uses another through its headers or by linking it (DEPS and PRIVATE_DEPS; a module's
# own tests aside). No module is let off any of the rules below.
#
# Inside the desktop program the areas are used in this order, lowest first (the architecture
# note's order); a module uses modules of its own tier or a lower one, and the areas of one
# tier may use each other.
set(area_tiers
  "shell"
  "market_data"
  "chart|order_flow|market_panels|trading"
  "smart_money"
  "top_bar|mcp_host|report|copilot|aux_panels|outside_data|update")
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

set(apps ${SOURCE_DIR}/apps)
file(GLOB module_lists RELATIVE ${apps}
  ${apps}/quillmarch/*/*/CMakeLists.txt ${apps}/vorn_mcp/*/CMakeLists.txt ${apps}/vorn_mcp/*/*/CMakeLists.txt)
set(modules "")
foreach(module_list IN LISTS module_lists)
  get_filename_component(module ${module_list} DIRECTORY)
  list(APPEND modules ${module})
  file(GLOB_RECURSE headers RELATIVE ${apps}/${module}/include ${apps}/${module}/include/*)
  foreach(h IN LISTS headers)
    set(module_of_${h} ${module})
  endforeach()
  file(READ ${apps}/${module_list} text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "qm_library\\([^)]*\\)" calls "${text}")
  set(links_of_${module} "")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "TEST_DEPS.*" "" call "${call}")
    string(REGEX MATCHALL "[A-Za-z0-9_:]+" words "${call}")
    list(GET words 1 target)
    set(module_of_target_${target} ${module})
    list(APPEND links_of_${module} ${words})
  endforeach()
endforeach()

foreach(module IN LISTS modules)
  set(uses_${module} "")
  foreach(word IN LISTS links_of_${module})
    if(DEFINED module_of_target_${word} AND NOT module_of_target_${word} STREQUAL module)
      list(APPEND uses_${module} ${module_of_target_${word}})
      set(via_${module}_${module_of_target_${word}} "links ${word}")
    endif()
  endforeach()
  file(GLOB_RECURSE files ${apps}/${module}/include/* ${apps}/${module}/src/*)
  foreach(f IN LISTS files)
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](quillmarch|vorn_mcp|zorvik)/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+).*" "\\1" h "${line}")
      file(RELATIVE_PATH rel ${apps}/${module} ${f})
      if(DEFINED module_of_${h})
        if(NOT module_of_${h} STREQUAL module)
          list(APPEND uses_${module} ${module_of_${h}})
          set(via_${module}_${module_of_${h}} "${rel} includes <${h}>")
        endif()
      elseif(module MATCHES "^vorn_mcp/" AND NOT h MATCHES "^vorn_mcp/")
        string(APPEND problems "\n  apps/${module}: the MCP gateway includes a program's header (${rel} includes <${h}>)")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES uses_${module})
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
  foreach(other IN LISTS uses_${module})
    if(module MATCHES "^quillmarch/" AND other MATCHES "^quillmarch/")
      # A module uses nothing of a higher tier.
      if(DEFINED tier_of_${module} AND DEFINED tier_of_${other} AND tier_of_${other} GREATER tier_of_${module})
        string(APPEND problems "\n  apps/${module}: uses ${other}, an area above it in the order "
                               "(${via_${module}_${other}})")
      endif()
    elseif(module MATCHES "^vorn_mcp/" AND NOT other MATCHES "^vorn_mcp/")
      # The gateway core and its tools sit below the programs that embed them.
      string(APPEND problems "\n  apps/${module}: the MCP gateway uses the program module ${other} "
                             "(${via_${module}_${other}})")
    endif()
  endforeach()
endforeach()

# The agent's areas (apps/zorvik_agent/<area>/), lowest first. An area's code (its include/
# and the library's src/*; src/main/ is the program's entry, above every area, and tests/ is
# left out) uses headers, public <zorvik/...> or private "..." ones, of its own tier or a lower
# one; the areas of one tier may use each other. The turn loop (agent_loop) calls the
# providers, and the providers read the loop's tool records: the two share a tier. A new area
# gets its place in this list; an area folder missing from it fails the check.
set(agent_area_tiers
  "app"
  "login"
  "agent_loop|providers"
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
  file(GLOB headers RELATIVE ${agent}/${area}/src ${agent}/${area}/src/*.hpp)
  foreach(h IN LISTS headers)
    set(agent_area_of_private_${h} ${area})
  endforeach()
endforeach()
set(agent_file_count 0)
foreach(area IN LISTS agent_areas)
  file(GLOB_RECURSE files ${agent}/${area}/include/*)
  file(GLOB sources LIST_DIRECTORIES false ${agent}/${area}/src/*)
  list(APPEND files ${sources})
  foreach(f IN LISTS files)
    math(EXPR agent_file_count "${agent_file_count} + 1")
    file(RELATIVE_PATH rel ${agent} ${f})
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+).*" "\\1;\\2" parts "${line}")
      list(GET parts 0 delimiter)
      list(GET parts 1 h)
      set(other "")
      if(delimiter STREQUAL "\"" AND DEFINED agent_area_of_private_${h})
        set(other ${agent_area_of_private_${h}})
      elseif(DEFINED agent_area_of_${h})
        set(other ${agent_area_of_${h}})
      endif()
      if(other AND agent_tier_of_${other} GREATER agent_tier_of_${area})
        string(APPEND problems "\n  apps/zorvik_agent/${area}: uses ${other}, an area above it in the order "
                               "(${rel} includes ${line})")
      endif()
    endforeach()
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
message(STATUS "Layer check: ${count} library files, every include within its layer or below; "
               "${module_count} program modules (apps/quillmarch, apps/vorn_mcp) without a circle, each desktop "
               "area using none above it, the MCP gateway using no program module; ${agent_file_count} agent "
               "files, each area using none above it")
