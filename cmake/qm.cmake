# Build helpers. One call adds a library (or program) together with its tests:
#
#   qm_library(<name> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...]
#              [TEST_DEPS <deps>...] [PCH <shared pch target>])
#   qm_program(<name> [OUTPUT_NAME <file name>] [SOURCES <files>...] [DEPS <deps>...]
#              [TEST_DEPS <deps>...])
#
# A library folder holds include/<name>/*.hpp, src/*.cpp and tests/*.cpp. Without
# sources it becomes an interface (header-only) library. Each tests/ folder gives one
# test program <name>_tests, registered with CTest under <name>.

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
  target_compile_options(${name} PRIVATE -fPIC)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_precompile_headers(${name} PRIVATE ${A_HEADERS})
endfunction()

# Gives a test program the shared precompiled test headers (for test programs that are
# not made by qm_library).
function(qm_use_test_pch target)
  target_compile_options(${target} PRIVATE -fPIC)
  target_precompile_headers(${target} REUSE_FROM qm_pch_test)
endfunction()

function(_qm_tests name)
  cmake_parse_arguments(A "" "PCH" "DEPS" ${ARGN})
  if(NOT QM_BUILD_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${name}_tests ${tests})
  target_link_libraries(${name}_tests PRIVATE ${name} ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE QM_SHARED_DIR="${QM_SHARED_DIR}")
  qm_use_test_pch(${name}_tests)
  add_test(NAME ${name} COMMAND ${name}_tests)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QM_SHARED_DIR=${QM_SHARED_DIR}"
    TIMEOUT 600)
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
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  _qm_tests(${name} DEPS ${A_TEST_DEPS})
endfunction()

function(qm_program name)
  cmake_parse_arguments(A "" "OUTPUT_NAME" "SOURCES;DEPS;TEST_DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

if(QM_BUILD_TESTS)
  qm_shared_pch(qm_pch_test
    HEADERS <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <optional> <expected>
    DEPS GTest::gtest GTest::gmock)
endif()
