# The test binaries' precompiled header.
#
# The test sources compile without optimisation (cmake/tarn.cmake), and most
# of such a compile parses the standard library's and GoogleTest's headers.
# One header of them, precompiled once, serves every test binary
# (tarn_package reuses it). The packages' own sources keep parsing theirs:
# compiled with optimisation, their batches took longer with it. The sources
# compiled alone (tools/check-alone.py) go without it, so that a source that
# lacks one of these includes is still found.
#
# TARN_TEST_PCH (CMakeLists.txt) turns it on, by default in the test builds;
# the compiler cache is told there that a precompiled header made by the
# build is no reason to miss.

# What nearly every test source includes, directly or through the headers it
# uses.
set(tarn_test_pch_headers
    <gtest/gtest.h>
    <algorithm>
    <any>
    <array>
    <atomic>
    <chrono>
    <cmath>
    <condition_variable>
    <functional>
    <iomanip>
    <iostream>
    <map>
    <memory>
    <mutex>
    <optional>
    <ranges>
    <set>
    <shared_mutex>
    <span>
    <sstream>
    <string>
    <string_view>
    <system_error>
    <thread>
    <tuple>
    <unordered_map>
    <variant>
    <vector>)

# Made by a binary of its own with the test sources' flags, so that every test
# binary may use it; a library's position-independent flags would not fit.
function(tarn_test_pch)
  if(NOT TARN_TESTS OR NOT TARN_TEST_PCH)
    return()
  endif()
  add_executable(tarn_test_pch EXCLUDE_FROM_ALL ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/test_pch.cpp)
  target_compile_options(tarn_test_pch PRIVATE ${TARN_WARNINGS} ${TARN_TEST_OPTIONS})
  target_link_libraries(tarn_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  # By name, not by a header of ours: the header CMake writes for them then
  # reads the same in every checkout, as the compiler cache needs.
  target_precompile_headers(tarn_test_pch PRIVATE ${tarn_test_pch_headers})
  # Its compiles take at most 335 MiB with either sanitizer (g++ 12), and
  # every test compile waits for the header: reserving the most a compile may
  # take at the memory gate, it waited minutes on a busy machine.
  tarn_gate_launcher(512 launcher)
  if(launcher)
    set_property(TARGET tarn_test_pch PROPERTY CXX_COMPILER_LAUNCHER ${launcher})
  endif()
endfunction()

function(tarn_use_test_pch target)
  if(TARGET tarn_test_pch)
    target_precompile_headers(${target} REUSE_FROM tarn_test_pch)
  endif()
endfunction()
