# Batched compilation.
#
# tarn_batch(<target>)
#   Compiles the target's C++ sources in batches: files of the build folder
#   that each include several of them, compiled as one.
#
# Most of a compile here goes to what the sources of one target share: the
# standard library, GoogleTest and the package's headers are parsed, their
# templates instantiated and their inline code generated again for each
# source. A batch does that once for all of its sources.
#
# The plan is made once the whole tree is configured (cmake/batch_plan.py),
# when every source property is set: sources with properties of their own
# (compile options, definitions, flags, include folders) are batched only
# with sources that have the same ones, and SKIP_UNITY_BUILD_INCLUSION keeps
# a source out of every batch. A batch takes the sources of a target in
# order while it holds at most TARN_BATCH_SIZE of them and the memory its
# compile is expected to take (see batch_plan.py) stays within TARN_BATCH_MIB.
# Generated sources compile alone. A target whose compiles take more than
# the model expects (see below) says how many times more in its property
# TARN_BATCH_MEMORY_FACTOR, measured. Where compiles wait at the memory gate,
# each target reserves what its heaviest compile is expected to take. A batch
# includes its sources by their path below src/ or the generated code's
# folder, so that it reads the same in every checkout and the compiler cache
# serves fresh clones.
#
# Sources of one batch must not define a file-local name twice:
# tools/check-batches.py finds file-local functions of one name, which
# would overload each other there, and tools/check-alone.py compiles
# sources alone to show one that compiles only after another of its batch.

set(TARN_BATCH_SIZE 16 CACHE STRING "Most sources compiled together as one batch; 1 compiles each alone")
# What a compile may take; a batch that would take more is split. Sources that
# take more alone compile alone. Optimised, 950 MiB: with 1,024 the largest
# batch took 1,026.
if(TARN_SANITIZE OR TARN_TSAN)
  set(tarn_batch_mib_default 1536)
else()
  set(tarn_batch_mib_default 950)
endif()
set(TARN_BATCH_MIB ${tarn_batch_mib_default} CACHE STRING "Memory (MiB) one compile of a batch may take")

# The resident memory of a compile, measured on this tree with g++ 12, as a
# line over its weights (cmake/batch_plan.py): MiB at none, MiB per KiB of
# headers parsed, per KiB of testing/ headers parsed, per KiB of the sources'
# own text, and the spread that 95 in 100 measured compiles stay within,
# added to be safe. Test sources (GoogleTest, fakes) take more than library
# ones.
set(tarn_batch_model_optimised
    "\"lib\": [120, 0.38, 0, 4.1, 131], \"test\": [206, 0.27, 5.5, 4.3, 171]")
set(tarn_batch_model_sanitized
    "\"lib\": [130, 0.44, 0, 6.6, 159], \"test\": [240, 0.36, 5.6, 8.9, 294]")
# ThreadSanitizer's compiles take less than the sanitized line expects, its
# test compiles the most so: measured over a build of every thread test, at
# most 0.80 of it for a library's and 0.66 for a test's (the engine tests
# 0.52 to 0.66). Its line is the sanitized one times 0.9 and 0.75.
set(tarn_batch_model_thread
    "\"lib\": [117, 0.40, 0, 5.9, 143], \"test\": [180, 0.27, 4.2, 6.7, 220]")

# What a compile of a generated source may take, by the heaviest measured (of
# either protocol package; oxbeam1's teams.cpp): 1,039 MiB with the sanitizers,
# 922 with ThreadSanitizer; optimised, the most a batch may take.
set(tarn_batch_generated_mib_optimised ${TARN_BATCH_MIB})
set(tarn_batch_generated_mib_sanitized 1152)
set(tarn_batch_generated_mib_thread 1024)

set(tarn_batch_properties COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
set_property(GLOBAL PROPERTY TARN_BATCH_PLAN "")

function(tarn_batch target)
  if(TARN_BATCH_SIZE GREATER 1)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL tarn_batch_describe [[${target}]])")
  endif()
endfunction()

function(tarn_json_string value out)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(tarn_json_list out)
  set(items)
  foreach(item IN LISTS ARGN)
    tarn_json_string("${item}" quoted)
    list(APPEND items "${quoted}")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

# At the end of the target's folder: its sources in groups of equal source
# properties, for the plan.
function(tarn_batch_describe target)
  get_target_property(sources ${target} SOURCES)
  set(kept)
  set(generated)
  set(keys)
  foreach(source IN LISTS sources)
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT source MATCHES "\\.cpp$" OR skip)
      list(APPEND kept ${source})
      continue()
    endif()
    get_source_file_property(is_generated ${source} GENERATED)
    if(is_generated)
      list(APPEND generated ${source})
    endif()
    set(key "")
    set(properties)
    foreach(property ${tarn_batch_properties})
      get_source_file_property(value ${source} ${property})
      if(value)
        string(APPEND key "${property}=${value}|")
        tarn_json_string("${property}" name)
        tarn_json_string("${value}" quoted)
        list(APPEND properties "${name}: ${quoted}")
      endif()
    endforeach()
    string(MD5 id "${key}")
    if(NOT id IN_LIST keys)
      list(APPEND keys ${id})
      list(JOIN properties ", " joined)
      set(properties_${id} "{${joined}}")
      set(group_${id})
    endif()
    list(APPEND group_${id} ${source})
  endforeach()
  set(groups)
  foreach(id IN LISTS keys)
    tarn_json_list(members ${group_${id}})
    list(APPEND groups "{\"properties\": ${properties_${id}}, \"sources\": ${members}}")
  endforeach()
  list(JOIN groups ", " groups)
  tarn_json_list(kept_json ${kept})
  tarn_json_list(generated_json ${generated})
  tarn_json_string("${target}" name)
  tarn_json_string("${CMAKE_CURRENT_SOURCE_DIR}" source_dir)
  tarn_json_string("${CMAKE_CURRENT_BINARY_DIR}" binary_dir)
  get_target_property(factor ${target} TARN_BATCH_MEMORY_FACTOR)
  if(NOT factor)
    set(factor 1)
  endif()
  set_property(GLOBAL APPEND_STRING PROPERTY TARN_BATCH_PLAN
    ",\n{\"name\": ${name}, \"source_dir\": ${source_dir}, \"binary_dir\": ${binary_dir}, \"memory_factor\": ${factor}, \"kept\": ${kept_json}, \"generated\": ${generated_json}, \"groups\": [${groups}]}")
endfunction()

# The compiler launcher with the memory gate's reservation set to MIB, or
# nothing where compiles do not wait there.
function(tarn_gate_launcher mib out)
  set(launcher)
  set(at 0)
  foreach(part IN LISTS CMAKE_CXX_COMPILER_LAUNCHER)
    math(EXPR at "${at} + 1")
    if(part MATCHES "compile_gate\\.sh$")
      set(launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
      list(REMOVE_AT launcher ${at})
      list(INSERT launcher ${at} "${mib}")
      break()
    endif()
  endforeach()
  set(${out} "${launcher}" PARENT_SCOPE)
endfunction()

# At the end of the tree: plans every target's batches and gives each its own.
function(tarn_batch_plan)
  get_property(targets GLOBAL PROPERTY TARN_BATCH_PLAN)
  if(targets STREQUAL "")
    return()
  endif()
  string(SUBSTRING "${targets}" 1 -1 targets)
  tarn_json_string("${TARN_SRC_ROOT}" src_root)
  tarn_json_string("${CMAKE_BINARY_DIR}/gen" gen_root)
  get_directory_property(options DIRECTORY ${CMAKE_SOURCE_DIR} COMPILE_OPTIONS)
  if(options MATCHES "-fsanitize=thread")
    set(kind thread)
  elseif(options MATCHES "-fsanitize=")
    set(kind sanitized)
  else()
    set(kind optimised)
  endif()
  set(model ${tarn_batch_model_${kind}})
  set(generated_mib ${tarn_batch_generated_mib_${kind}})
  # The memory gate's reservation, when compiles wait there, per target.
  tarn_gate_launcher("{mib}" launcher)
  tarn_json_list(launcher_json ${launcher})
  set(request "{\"settings\": {\"src_root\": ${src_root}, \"gen_root\": ${gen_root}, \"batch_size\": ${TARN_BATCH_SIZE}, \"batch_mib\": ${TARN_BATCH_MIB}, \"generated_mib\": ${generated_mib}, \"model\": {${model}}, \"launcher\": ${launcher_json}, \"least_mib\": 256, \"most_mib\": ${TARN_COMPILE_MIB}},\n\"targets\": [${targets}]}\n")
  set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/batches)
  file(CONFIGURE OUTPUT ${dir}/plan.json CONTENT "${request}" @ONLY)
  execute_process(COMMAND ${TARN_PYTHON3} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/batch_plan.py ${dir}/plan.json ${dir}/plan.cmake
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cmake/batch_plan.py could not plan the batches (${failed})")
  endif()
  include(${dir}/plan.cmake)
endfunction()

find_program(TARN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TARN_PYTHON3)
  find_program(TARN_PYTHON3 python3 REQUIRED)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/batch_plan.py)
cmake_language(DEFER CALL tarn_batch_plan)
