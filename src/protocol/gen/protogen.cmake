# Generates a protocol package's code from the *.desc files beside its
# CMakeLists at build time, into the build folder, and builds the package:
#   tarn_protocol_package(<name> DEPS ... [PRIVATE_DEPS ...] [TEST_DEPS ...])
# The generated code is large and regular: in the sanitizer build it and the
# round-trip shards (records_round_trip_*_test.cpp) compile without
# optimisation, which bounds the time and memory of any one compile.
function(tarn_protocol_package name)
  cmake_parse_arguments(arg "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB descs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.desc)
  file(GLOB generator CONFIGURE_DEPENDS ${TARN_SRC_ROOT}/protocol/gen/*.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${descs})
  set(out ${CMAKE_BINARY_DIR}/gen/protocol/${name})
  set(sources ${out}/${name}.cpp)
  set(generated ${out}/${name}.h ${out}/all_records.h)
  foreach(desc ${descs})
    get_filename_component(stem ${desc} NAME_WE)
    list(APPEND generated ${out}/${stem}.h)
    list(APPEND sources ${out}/${stem}.cpp)
    file(STRINGS ${desc} protocols REGEX "^protocol ")
    if(protocols)
      list(APPEND sources ${out}/${stem}_rpc.cpp)
    endif()
  endforeach()
  list(APPEND generated ${sources})
  # Each round-trip shard instantiates the codec for its share of the records,
  # as much as one compile should take: each compiles alone.
  file(GLOB shards ${CMAKE_CURRENT_SOURCE_DIR}/records_round_trip_*_test.cpp)
  set_source_files_properties(${shards} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  if(TARN_SANITIZE OR TARN_TSAN)
    set_source_files_properties(${sources} ${shards} PROPERTIES COMPILE_OPTIONS -O0)
  endif()
  find_program(TARN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT TARN_PYTHON3)
    find_program(TARN_PYTHON3 python3 REQUIRED)
  endif()
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${TARN_PYTHON3} ${TARN_SRC_ROOT}/protocol/gen/protogen.py
            --package ${name} --out ${out} ${descs}
    DEPENDS ${descs} ${generator}
    COMMENT "Generating the ${name} protocol package"
    VERBATIM)
  add_custom_target(${name}_generated DEPENDS ${generated})
  tarn_package(${name} DEPS ${arg_DEPS} PRIVATE_DEPS ${arg_PRIVATE_DEPS} SOURCES ${sources}
               TEST_DEPS ${arg_TEST_DEPS})
  add_dependencies(tarn_${name} ${name}_generated)
endfunction()
