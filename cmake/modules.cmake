# drv_module(NAME DIR <folder> [RECURSE] [PRECOMPILE] [EXCLUDE <regex>] [DEPS ...] [TEST_DEPS ...])
#
# One CMake library per folder: every .cpp in the folder (and below it with
# RECURSE) except *_test.cpp, *_test_support.cpp, main.cpp and the files whose path
# matches EXCLUDE goes into the static library NAME; every *_test.cpp goes into the
# test program NAME_tests, registered with CTest. What several tests share (fakes,
# fixtures: *_test_support.cpp beside its header) is compiled once into the static
# library NAME_test_support, linked into NAME_tests and into the benchmarks and
# end-to-end runs that use it. EXCLUDE keeps out what is built into a loadable
# module instead (see base/plugin.hpp). PRECOMPILE gives the library and its tests
# precompiled headers (drv_precompile), for the large folders.
# Globbing keeps parallel work on different modules from colliding in CMake files.
function(drv_module name)
  cmake_parse_arguments(M "RECURSE;PRECOMPILE" "DIR;EXCLUDE" "DEPS;TEST_DEPS;INCLUDE" ${ARGN})
  if(M_RECURSE)
    set(glob GLOB_RECURSE)
  else()
    set(glob GLOB)
  endif()
  file(${glob} all CONFIGURE_DEPENDS ${M_DIR}/*.cpp)
  set(sources "")
  set(tests "")
  set(support "")
  foreach(f IN LISTS all)
    if(M_EXCLUDE AND f MATCHES "${M_EXCLUDE}")
      continue()
    elseif(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(f MATCHES "_test_support\\.cpp$")
      list(APPEND support ${f})
    elseif(NOT f MATCHES "/main\\.cpp$")
      list(APPEND sources ${f})
    endif()
  endforeach()

  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${M_INCLUDE})
  target_link_libraries(${name} ${scope} ${M_DEPS})
  if(M_PRECOMPILE AND sources)
    drv_precompile(${name})
  endif()

  set(test_definitions DRV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DRV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(support)
    add_library(${name}_test_support STATIC ${support})
    target_link_libraries(${name}_test_support PUBLIC ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest)
    target_compile_definitions(${name}_test_support PRIVATE ${test_definitions})
    target_compile_options(${name}_test_support PRIVATE ${DRV_TEST_OPTIMIZATION})
  endif()

  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    if(support)
      target_link_libraries(${name}_tests PRIVATE ${name}_test_support)
    endif()
    target_compile_definitions(${name}_tests PRIVATE ${test_definitions})
    target_compile_options(${name}_tests PRIVATE ${DRV_TEST_OPTIMIZATION})
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "DRV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    if(M_PRECOMPILE)
      drv_precompile(${name}_tests TESTS)
    endif()
  endif()
endfunction()

# drv_precompile(TARGET [TESTS])
#
# The heavy outside headers that most files of a large target include, parsed once
# for the target instead of once per file: Boost.Asio (through rt/rt.hpp),
# nlohmann/json, spdlog and fmt, <filesystem>; with TESTS, GoogleTest and
# GoogleMock too. Only outside headers go in, so no change of ours rebuilds them.
function(drv_precompile target)
  cmake_parse_arguments(P "TESTS" "" "" ${ARGN})
  set(headers
    <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp>
    <boost/asio/steady_timer.hpp> <boost/asio/thread_pool.hpp> <boost/asio/use_awaitable.hpp>
    <nlohmann/json.hpp> <spdlog/spdlog.h> <fmt/format.h>
    <filesystem> <functional> <map> <optional> <string> <vector>)
  if(P_TESTS)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
