# Build conventions shared by every package.
#
# tarn_package(<name> [THREADS] [TEST_SHARDS <n>] [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...]
#              [SOURCES ...])
#   Builds the library tarn_<name> (alias tarn::<name>; static, or shared with
#   TARN_SHARED_LIBS) from every .cpp in the calling folder that is not a test,
#   plus SOURCES, and the test binary <name>_test
#   from every *_test.cpp there, each compiling its sources in batches
#   (cmake/batch.cmake). Headers are included as "<package>/<file>.h" from src/.
#   THREADS marks a package whose code runs threads: its test carries the
#   label "threads" and is one of the target thread_tests, which the
#   ThreadSanitizer build builds and runs. TEST_SHARDS runs the test binary
#   as n ctest tests, each a shard of its tests (gtest deals them out in
#   turn), for a binary whose run would otherwise be the last to end; its
#   sources see the count as TARN_TEST_SHARDS, so that a long test can come
#   in as many parts, one to each shard.
#
# tarn_subpackages()
#   Adds every direct subfolder that has a CMakeLists.txt (nested packages).

set(TARN_SRC_ROOT ${CMAKE_CURRENT_LIST_DIR}/../src)
get_filename_component(TARN_SRC_ROOT ${TARN_SRC_ROOT} ABSOLUTE)
include(batch)
include(test_pch)

set(TARN_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
set(TARN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)

# ThreadSanitizer wants the code optimised a little and line tables for its
# reports; the build type's flags give both. It runs alone, without the others.
set(TARN_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)

if(TARN_WERROR)
  add_compile_options(-Werror)
endif()

if(TARN_SANITIZE AND TARN_TSAN)
  message(FATAL_ERROR "TARN_TSAN and TARN_SANITIZE exclude each other: ThreadSanitizer runs alone")
endif()
if(TARN_SANITIZE)
  add_compile_options(${TARN_SANITIZER_FLAGS})
  add_link_options(${TARN_SANITIZER_FLAGS})
elseif(TARN_TSAN)
  add_compile_options(${TARN_TSAN_FLAGS})
  add_link_options(${TARN_TSAN_FLAGS})
endif()
if(TARN_SANITIZE OR TARN_TSAN)
  # The sanitizers' instrumentation makes g++ see uninitialised reads that are
  # not there (in the standard library's regex, function objects and optional
  # values); the optimised build keeps the warning.
  list(APPEND TARN_WARNINGS -Wno-maybe-uninitialized)
endif()

# The test binaries' own sources are most of a build's compile time and
# little of the tests' run time, which goes to the packages' code under test:
# that keeps the build type's level, and the tests compile without
# optimisation (half the compile time with the sanitizers; optimised, a
# quarter less than at -O1 and two fifths less than at -O2).
if(TARN_TEST_SOURCES_UNOPTIMISED)
  set(TARN_TEST_OPTIONS -O0)
endif()

# The test builds link each package as a shared library: a hundred test binaries
# that each embed the generated protocol code would take gigabytes and long links.
# What links one reads it at run time only: a change inside a package relinks
# that package alone, not every binary above it. Every symbol is bound when a
# binary loads, so one that went missing still fails, at once.
# They link with lld where it is there (tools/setup.sh installs it): their
# links took less than half the CPU time.
if(TARN_SHARED_LIBS)
  set(TARN_LIBRARY_KIND SHARED)
  set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
  add_link_options(-Wl,-z,now)
  find_program(TARN_LLD ld.lld)
  if(TARN_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
else()
  set(TARN_LIBRARY_KIND STATIC)
endif()

function(tarn_package name)
  cmake_parse_arguments(PKG "THREADS" "TEST_SHARDS" "DEPS;PRIVATE_DEPS;TEST_DEPS;SOURCES" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(lib_sources ${all_sources})
  if(test_sources)
    list(REMOVE_ITEM lib_sources ${test_sources})
  endif()
  list(APPEND lib_sources ${PKG_SOURCES})

  if(lib_sources)
    add_library(tarn_${name} ${TARN_LIBRARY_KIND} ${lib_sources})
    target_include_directories(tarn_${name} PUBLIC ${TARN_SRC_ROOT} ${CMAKE_BINARY_DIR}/gen)
    target_link_libraries(tarn_${name} PUBLIC ${PKG_DEPS} PRIVATE ${PKG_PRIVATE_DEPS})
  else()
    add_library(tarn_${name} INTERFACE)
    target_include_directories(tarn_${name} INTERFACE ${TARN_SRC_ROOT} ${CMAKE_BINARY_DIR}/gen)
    target_link_libraries(tarn_${name} INTERFACE ${PKG_DEPS})
  endif()
  if(lib_sources)
    target_compile_options(tarn_${name} PRIVATE ${TARN_WARNINGS})
    tarn_batch(tarn_${name})
  endif()
  add_library(tarn::${name} ALIAS tarn_${name})

  if(TARN_TESTS AND test_sources)
    add_executable(${name}_test ${test_sources})
    target_compile_options(${name}_test PRIVATE ${TARN_WARNINGS} ${TARN_TEST_OPTIONS})
    tarn_batch(${name}_test)
    tarn_use_test_pch(${name}_test)
    target_link_libraries(${name}_test PRIVATE tarn::${name} ${PKG_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    # A death test's child is re-run from the start rather than forked: a fork
    # taken while another thread holds a lock deadlocks the child.
    set(environment GTEST_DEATH_TEST_STYLE=threadsafe)
    if(PKG_TEST_SHARDS)
      target_compile_definitions(${name}_test PRIVATE TARN_TEST_SHARDS=${PKG_TEST_SHARDS})
      set(tests)
      math(EXPR last "${PKG_TEST_SHARDS} - 1")
      foreach(shard RANGE ${last})
        add_test(NAME ${name}_shard${shard} COMMAND ${name}_test)
        set_tests_properties(${name}_shard${shard} PROPERTIES ENVIRONMENT
          "${environment};GTEST_TOTAL_SHARDS=${PKG_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
        list(APPEND tests ${name}_shard${shard})
      endforeach()
    else()
      add_test(NAME ${name} COMMAND ${name}_test)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
      set(tests ${name})
    endif()
    set_tests_properties(${tests} PROPERTIES TIMEOUT 600)
    if(PKG_THREADS)
      set_tests_properties(${tests} PROPERTIES LABELS threads)
      set_property(GLOBAL APPEND PROPERTY TARN_THREAD_TESTS ${name}_test)
    endif()
  endif()
endfunction()

function(tarn_subpackages)
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
