# Build helpers. One call adds a library (or program) together with its tests:
#
#   qm_library(<name> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...]
#              [TEST_DEPS <deps>...] [PCH <shared pch target>])
#   qm_program(<name> [OUTPUT_NAME <file name>] [SOURCES <files>...] [DEPS <deps>...])
#   qm_test_target(<library> <out var>)   the test program holding <library>'s tests
#   qm_add_children(<dir>)                adds every library or module folder below <dir>
#
# A library folder holds include/<name>/*.hpp, src/*.cpp and tests/*.cpp. Without
# sources it becomes an interface (header-only) library. The tests of all libraries in one
# family sub-folder (libs/base, libs/exchange/feeds, apps/quillmarch/shell, ...) build into
# one test program named after that folder (base_tests, exchange_feeds_tests,
# quillmarch_shell_tests); CTest runs it in shards so the groups still run in parallel.

# The layers, lowest first; families of one layer are separated by "|". A library includes
# headers of its own layer and the layers below only, and never an application header
# (the programs in apps/ sit above every family). cmake/check_layers.cmake enforces it.
set(QM_LAYERS "base" "exchange|ui|diagram|protocols|platform")

# Shared precompiled headers: one target compiles them, the others reuse the result.
function(qm_shared_pch name)
  cmake_parse_arguments(A "" "" "HEADERS;DEPS" ${ARGN})
  # The carrier is a program, so its code-generation flags (-fPIE) match the test programs
  # that reuse the headers; GCC refuses a precompiled header built with other flags.
  set(stub ${CMAKE_BINARY_DIR}/qm_pch/${name}_main.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "int main() { return 0; }\n")
  endif()
  add_executable(${name} ${stub})
  # Qt hands -fPIC to everything that links it; ending every test program's flags with
  # -fPIC keeps one set of precompiled headers valid for Qt and non-Qt tests alike.
  target_compile_options(${name} PRIVATE ${QM_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_precompile_headers(${name} PRIVATE ${A_HEADERS})
endfunction()

# Test programs end their flags with -fPIC (see qm_shared_pch) and, in the optimised build,
# with -O0: the code under test is the libraries' (built -O2); the test code itself is not
# optimised. On two cores that takes a fifth off the test programs' compile time (against
# -O1) and adds a few seconds to the tests' run.
set(QM_TEST_COMPILE_OPTIONS -fPIC $<$<CONFIG:Release>:-O0>)

# Gives a test program the shared precompiled test headers and the folder of the recorded
# exchange replies (QM_FIXTURE_DIR). The Qt Widgets headers come with them when the program
# uses Qt: when QT is given, or when anything it links passes Qt on (checked once every
# library is known, so a module that starts using Qt needs no entry here); the program then
# links Qt6::Widgets. QtTest stays out: it defines a macro naming each program's own folder.
function(qm_use_test_pch target)
  cmake_parse_arguments(A "QT" "" "" ${ARGN})
  target_compile_definitions(${target} PRIVATE QM_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/testkit/fixtures")
  target_compile_options(${target} PRIVATE ${QM_TEST_COMPILE_OPTIONS})
  _qm_unity_test_program(${target})
  if(A_QT)
    _qm_set_test_pch(${target} qm_pch_qt_test)
  else()
    # A deferred call reads its arguments when it runs: the name is written into it now.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _qm_pick_test_pch [[${target}]])")
  endif()
endfunction()

# Test programs compile their sources in batches (one compiler run for several test files): the
# headers the test files of a family include (the libraries', Boost.JSON, Qt) are read once a
# batch instead of once a file, and the gtest and library templates they share are instantiated
# once; a batch of eight took about a quarter of the time of its files one by one, and two
# batches of eight merged into one of sixteen take a sixth less again. Two test files may each
# hold a helper of the same name in an unnamed namespace: the launcher
# scripts/lib/unity_compile.sh then splits that batch in halves until the parts compile, so
# such a clash costs time, never the build (distinct helper names keep a batch whole). In a
# batch every file but the first counts as an included one, so GCC's warning about types of
# unnamed namespaces in headers is off there.
option(QM_UNITY_TESTS "Compile each test program's sources in batches" ON)
set(QM_UNITY_TEST_BATCH 16 CACHE STRING "Test files compiled together in one batch")

# Library sources compile in batches as well, by the same launcher: most of a library source's
# compile is the headers it reads and the templates it shares with its neighbours (Boost.JSON,
# the standard containers, Qt), paid once a batch. The batches are formed in the library's own
# source order (its sources sorted by path), QM_UNITY_LIBRARY_BATCH at a time, so an edit to
# one source recompiles its batch (in the optimised build most batches take under 20 s, the
# largest about a minute, against up to half a minute for its slowest file alone; sixteen to a
# batch merges the few large libraries' batches, whose shared headers and templates were paid
# two to six times). A source stays out of the batches when it sets SKIP_UNITY_BUILD_INCLUSION
# (the slow network units that instantiate Beast's operations: batching them saves little and
# makes one long step) or compile options or definitions of its own. A batch reads the
# library's precompiled header even where its sources set SKIP_PRECOMPILE_HEADERS. Qt's
# generated sources (moc) are never batched. In a batch the files share one scope: a name of an
# unnamed namespace, a static function, a using-directive or a macro of one file is seen by the
# files after it; a clash that does not compile is split by the launcher and said on the
# build's output, and scripts/lib/unity_names.py lists the file-local names two files of one
# batch both declare (which may compile yet pick another overload), to be renamed.
option(QM_UNITY_LIBRARIES "Compile each library's sources in batches" ON)
set(QM_UNITY_LIBRARY_BATCH 16 CACHE STRING "Library sources compiled together in one batch")

# The number of the batch holding source <index>, <size> sources a batch, padded with zeros
# to <width> digits so that the batches' object names sort in their order.
function(_qm_batch_number out index size width)
  math(EXPR batch "${index} / ${size}")
  string(LENGTH "${batch}" digits)
  while(digits LESS width)
    string(PREPEND batch "0")
    math(EXPR digits "${digits} + 1")
  endwhile()
  set(${out} "${batch}" PARENT_SCOPE)
endfunction()

function(qm_unity_library target)
  if(QM_UNITY_LIBRARIES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    # Deferred after the precompiled-header choice, whose launcher it wraps.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _qm_batch_library_sources [[${target}]])")
  endif()
endfunction()

function(_qm_batch_library_sources target)
  get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
  if(NOT launcher)
    set(launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
    bash ${CMAKE_SOURCE_DIR}/scripts/lib/unity_compile.sh ${launcher})
  _qm_batch_sources(${target} lib ${QM_UNITY_LIBRARY_BATCH} 2)
endfunction()

# Puts <target>'s C++ sources, in their order, into batches <prefix>NN of <size> each (NN padded
# to <width> digits). A source CMake keeps out of its batches (SKIP_UNITY_BUILD_INCLUSION, options
# or definitions of its own, a generated file) takes no place, so the batches stay full.
function(_qm_batch_sources target prefix size width)
  get_target_property(srcs ${target} SOURCES)
  set(i 0)
  foreach(src IN LISTS srcs)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_source_file_property(skip ${src} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(opts ${src} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    get_source_file_property(defs ${src} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    get_source_file_property(gen ${src} TARGET_DIRECTORY ${target} GENERATED)
    if(skip OR opts OR defs OR gen)
      continue()
    endif()
    _qm_batch_number(batch ${i} ${size} ${width})
    set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${prefix}${batch}")
    math(EXPR i "${i} + 1")
  endforeach()
endfunction()

function(_qm_unity_test_program target)
  if(QM_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP
      CXX_COMPILER_LAUNCHER "bash;${CMAKE_SOURCE_DIR}/scripts/lib/unity_compile.sh;${CMAKE_CXX_COMPILER_LAUNCHER}")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _qm_batch_test_sources [[${target}]])")
  endif()
endfunction()

# Puts a test program's sources, in their order, into numbered batches once all are known.
# The batches link in that order too (CMake's own batching links them last to first), so the
# tests register and run in the order of their files, as they do compiled one by one.
function(_qm_batch_test_sources target)
  _qm_batch_sources(${target} batch ${QM_UNITY_TEST_BATCH} 3)
endfunction()

function(_qm_set_test_pch target pch)
  if(pch STREQUAL "qm_pch_qt_test")
    target_link_libraries(${target} PRIVATE Qt6::Widgets)
  endif()
  set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${pch})
  add_dependencies(${target} ${pch})
endfunction()

# What <target>'s sources see of the libraries it links (itself, privately too, and through
# every library whose interface passes one on): <qt_out> is true when that includes Qt;
# <foreign_out> when a flag changes what the standard headers define (-pthread from a
# pkg-config package defines _REENTRANT), so that no shared precompiled header fits it.
function(_qm_link_usage target qt_out foreign_out)
  set(seen "")
  set(todo "")
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(libs)
    list(APPEND todo ${libs})
  endif()
  get_target_property(opts ${target} COMPILE_OPTIONS)
  set(qt OFF)
  set(foreign OFF)
  if(opts MATCHES "-pthread")
    set(foreign ON)
  endif()
  while(todo)
    list(POP_FRONT todo item)
    if(item MATCHES "^\\$<" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Qt6?::")
      set(qt ON)
    elseif(TARGET ${item})
      get_target_property(opts ${item} INTERFACE_COMPILE_OPTIONS)
      get_target_property(defs ${item} INTERFACE_COMPILE_DEFINITIONS)
      if(opts MATCHES "-pthread" OR defs MATCHES "_REENTRANT")
        set(foreign ON)
      endif()
      get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
      if(next)
        list(APPEND todo ${next})
      endif()
    endif()
  endwhile()
  set(${qt_out} ${qt} PARENT_SCOPE)
  set(${foreign_out} ${foreign} PARENT_SCOPE)
endfunction()

function(_qm_pick_test_pch target)
  _qm_link_usage(${target} qt foreign)
  if(qt)
    _qm_set_test_pch(${target} qm_pch_qt_test)
  else()
    _qm_set_test_pch(${target} qm_pch_test)
  endif()
endfunction()

# Adds every folder below <dir> that has a CMakeLists.txt; a folder without one is a
# grouping folder (a family, an area, a family's sub-folder) and is walked in turn.
function(qm_add_children dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  foreach(child IN LISTS children)
    if(NOT IS_DIRECTORY ${child})
      continue()
    endif()
    if(EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    else()
      qm_add_children(${child})
    endif()
  endforeach()
endfunction()

# The name of the test group of the current folder: its parent folder below libs/ or apps/,
# with "/" turned into "_".
function(_qm_test_group out)
  get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${parent})
  string(REGEX REPLACE "^(libs|apps)/" "" rel "${rel}")
  if(rel STREQUAL "")
    get_filename_component(rel ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  string(REPLACE "/" "_" rel "${rel}")
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

# How many CTest entries one group program is split into (gtest sharding).
set(QM_TEST_SHARDS 4 CACHE STRING "CTest entries per test program")

function(_qm_tests name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  if(NOT QM_BUILD_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT tests)
    return()
  endif()
  _qm_test_group(group)
  set(exe ${group}_tests)
  if(NOT TARGET ${exe})
    add_executable(${exe})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${exe} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    qm_use_test_pch(${exe})
    foreach(i RANGE 1 ${QM_TEST_SHARDS})
      math(EXPR index "${i} - 1")
      add_test(NAME ${group}/${i} COMMAND ${exe})
      set_tests_properties(${group}/${i} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${QM_TEST_SHARDS};GTEST_SHARD_INDEX=${index}"
        TIMEOUT 600)
    endforeach()
  endif()
  target_sources(${exe} PRIVATE ${tests})
  target_link_libraries(${exe} PRIVATE ${name} ${A_DEPS})
  set_target_properties(${name} PROPERTIES QM_TEST_TARGET ${exe})
endfunction()

function(qm_test_target name out)
  set(t "")
  if(TARGET ${name})
    get_target_property(t ${name} QM_TEST_TARGET)
  endif()
  if(NOT t)
    set(t "")
  endif()
  set(${out} ${t} PARENT_SCOPE)
endfunction()

function(qm_library name)
  cmake_parse_arguments(A "" "PCH" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT srcs AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src)
    # A library whose sources are still to come stays a real target, so that its
    # CMakeLists may already set compile options.
    set(srcs ${CMAKE_BINARY_DIR}/qm_pch/empty.cpp)
    if(NOT EXISTS ${srcs})
      file(WRITE ${srcs} "// no sources yet\n")
    endif()
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    if(A_PCH)
      target_precompile_headers(${name} REUSE_FROM ${A_PCH})
    else()
      qm_use_library_pch(${name})
    endif()
    qm_unity_library(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  _qm_tests(${name} DEPS ${A_TEST_DEPS})
endfunction()

function(qm_program name)
  cmake_parse_arguments(A "" "OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# Precompiled headers for the libraries, compiled once for all of them: the standard headers
# most sources include (reading them was about a second of each compile; the containers,
# <filesystem>, <sstream> and <variant> each reach several hundred sources) and, for a
# library that uses Qt, the Qt Widgets headers as well (reading them was most of a widget
# source's compile, 7 of 9 s for a table view). The carriers are static libraries, so their
# flags are the libraries' own (-O2 -fPIC in the optimised build).
set(QM_LIBRARY_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <cstdint> <expected> <filesystem> <functional> <map>
    <memory> <mutex> <optional> <set> <span> <sstream> <string> <string_view> <unordered_map> <utility> <variant> <vector>)
set(QM_LIBRARY_QT_PCH_HEADERS ${QM_LIBRARY_PCH_HEADERS} <QApplication> <QHBoxLayout> <QImage> <QLabel> <QMouseEvent>
    <QPainter> <QPainterPath> <QPointer> <QTimer> <QVBoxLayout> <QWidget>)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
set(_qm_lib_pch_stub ${CMAKE_BINARY_DIR}/qm_pch/qm_pch_lib.cpp)
if(NOT EXISTS ${_qm_lib_pch_stub})
  file(WRITE ${_qm_lib_pch_stub} "// carries the libraries' precompiled headers\n")
endif()
add_library(qm_pch_lib STATIC ${_qm_lib_pch_stub})
target_precompile_headers(qm_pch_lib PRIVATE ${QM_LIBRARY_PCH_HEADERS})
add_library(qm_pch_lib_qt STATIC ${_qm_lib_pch_stub})
target_link_libraries(qm_pch_lib_qt PRIVATE Qt6::Widgets)
target_precompile_headers(qm_pch_lib_qt PRIVATE ${QM_LIBRARY_QT_PCH_HEADERS})

# Gives a library the shared precompiled headers (the Qt set when it links Qt, itself or
# through a library whose interface passes it on; it then links Qt6::Widgets), unless it
# names precompiled headers of its own or a flag of a linked package would not fit them.
# Decided once every folder has been read, so a module that starts using Qt needs no entry
# anywhere.
function(qm_use_library_pch target)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _qm_pick_library_pch [[${target}]])")
endfunction()

function(_qm_pick_library_pch target)
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(own OR reused)
    return()
  endif()
  _qm_link_usage(${target} qt foreign)
  if(foreign)
    return()
  elseif(qt)
    target_link_libraries(${target} PRIVATE Qt6::Widgets)
    set(pch qm_pch_lib_qt)
  else()
    set(pch qm_pch_lib)
  endif()
  set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${pch})
  add_dependencies(${target} ${pch})
  # A source the shared header does not suit compiles once more without it (see the script).
  set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
    bash ${CMAKE_SOURCE_DIR}/scripts/lib/pch_compile.sh ${CMAKE_CXX_COMPILER_LAUNCHER})
endfunction()

if(QM_BUILD_TESTS)
  qm_shared_pch(qm_pch_test
    HEADERS <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <optional> <expected> <chrono> <filesystem> <span>
            <unordered_map> <variant>
    DEPS GTest::gtest GTest::gmock)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  qm_shared_pch(qm_pch_qt_test
    HEADERS <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <optional> <expected> <chrono> <filesystem> <span>
            <unordered_map> <variant> <QApplication> <QWidget> <QPainter> <QImage>
    DEPS GTest::gtest GTest::gmock Qt6::Widgets)
endif()
