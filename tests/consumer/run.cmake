# Installs the development files of a build tree into a scratch prefix, then
# configures, builds and runs the outside programs of this folder against it,
# through CMake and through pkg-config.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... [-DEXTRA_LINK_FLAGS=...] -P run.cmake
# EXTRA_LINK_FLAGS: what a program linking the build's libraries needs beyond
# the .pc file (the sanitizer run-time of an instrumented build).
foreach(var BUILD_DIR WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGV}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --component dev)
# Nothing of the build or source tree may be needed: the installed files only.
file(GLOB_RECURSE installed_config "${prefix}/*/OrbelaTandemTargets.cmake")
foreach(file ${installed_config})
  file(READ "${file}" text)
  string(FIND "${text}" "${BUILD_DIR}" at)
  if(NOT at EQUAL -1 OR text MATCHES "/src[;\"]")
    message(FATAL_ERROR "${file} names the build or source tree")
  endif()
endforeach()
run(${CMAKE_COMMAND} -S "${CMAKE_CURRENT_LIST_DIR}" -B "${WORK_DIR}/build"
    "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build" --parallel 2)
foreach(program app data_only xml_only)
  run("${WORK_DIR}/build/${program}")
  message("${program}: ${last_output}")
  if(NOT last_output MATCHES "\"device\": *\"phone\"|<device>phone</device>")
    message(FATAL_ERROR "unexpected output of ${program}: ${last_output}")
  endif()
endforeach()

# The same program through pkg-config, with the compiler's own defaults but
# the standard: the flags carry only what a consumer needs (no Boost
# definition, no ICU: no installed header includes either, and ICU is loaded
# at run time).
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB_RECURSE pc_file "${prefix}/*/orbela-tandem.pc")
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
run(${PKG_CONFIG} --cflags orbela-tandem)
string(STRIP "${last_output}" cflags)
run(${PKG_CONFIG} --libs orbela-tandem)
string(STRIP "${last_output}" libs)
if(cflags MATCHES "BOOST|icu" OR libs MATCHES "icu")
  message(FATAL_ERROR "orbela-tandem.pc carries more than a consumer needs: ${cflags} ${libs}")
endif()
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_LINK_FLAGS}")
run(c++ -std=c++20 -Wall -Wextra -Werror ${cflags} "${CMAKE_CURRENT_LIST_DIR}/app.cpp"
    -o "${WORK_DIR}/app-pkg-config" ${libs} ${extra})
run("${WORK_DIR}/app-pkg-config")
if(NOT last_output MATCHES "\"device\": *\"phone\"")
  message(FATAL_ERROR "unexpected output of the pkg-config build: ${last_output}")
endif()
