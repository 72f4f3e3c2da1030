# Installs the development files of a build tree into a scratch prefix, then
# configures, builds and runs the outside programs of this folder against it,
# through CMake and through pkg-config.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... [-DEXTRA_LINK_FLAGS=...] -P run.cmake
# EXTRA_LINK_FLAGS: what a program linking the build's libraries needs beyond
# the .pc file (the sanitizer run-time of an instrumented build).
cmake_minimum_required(VERSION 3.25)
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

# The public headers are installed, and nothing else: no internal header.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/PublicHeaders.cmake")
file(GLOB include_root LIST_DIRECTORIES true "${prefix}/*/orbela-tandem")
file(GLOB_RECURSE installed RELATIVE "${include_root}" "${include_root}/*")
foreach(header ${OT_INTERNAL_HEADERS})
  if(header IN_LIST installed)
    message(FATAL_ERROR "the internal header ${header} is installed")
  endif()
endforeach()
list(SORT installed)
set(expected ${OT_PUBLIC_HEADERS})
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed headers differ from the public ones:\n${installed}\n${expected}")
endif()
# Nothing but the names the product gives without a namespace reaches the
# global namespace from them, and no header defines a macro.
find_program(PYTHON3 python3 REQUIRED)
execute_process(COMMAND "${PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/global_names.py" "${include_root}"
                        PlatformOSX PlatformUEOSX CertificateVerifyDelegate AppDelegate
                        AgentOSXHttpHandler
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "installed headers reach the global namespace:\n${out}")
endif()
# The API reference of those headers is installed beside them.
file(GLOB_RECURSE reference "${prefix}/*/doc/liborbela-tandem-dev/html/index.html")
if(NOT reference)
  message(FATAL_ERROR "no API reference installed")
endif()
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
  run("${WORK_DIR}/build/${program}" "${WORK_DIR}/${program}.json")
  message("${program}: ${last_output}")
  if(NOT last_output MATCHES "\"device\": *\"phone\"|<device>phone</device>")
    message(FATAL_ERROR "unexpected output of ${program}: ${last_output}")
  endif()
endforeach()

# The same program through pkg-config, with the compiler's own defaults: the
# flags carry what a consumer needs to compile (the standard among them) and
# no more (no Boost definition, no ICU: no installed header includes either,
# and ICU is loaded at run time). The .pc file names the install prefix, as
# the distribution's do; this copy lies elsewhere.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB_RECURSE pc_file "${prefix}/*/orbela-tandem.pc")
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
set(pkg_config ${PKG_CONFIG} "--define-variable=prefix=${prefix}")
run(${pkg_config} --variable=includedir orbela-tandem)
string(STRIP "${last_output}" includedir)
if(NOT EXISTS "${includedir}/orbela-tandem/data/Var.h")
  message(FATAL_ERROR "orbela-tandem.pc: includedir ${includedir} does not hold the headers")
endif()
run(${pkg_config} --cflags orbela-tandem)
string(STRIP "${last_output}" cflags)
run(${pkg_config} --libs orbela-tandem)
string(STRIP "${last_output}" libs)
if(cflags MATCHES "BOOST|icu" OR libs MATCHES "icu")
  message(FATAL_ERROR "orbela-tandem.pc carries more than a consumer needs: ${cflags} ${libs}")
endif()
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_LINK_FLAGS}")
run(c++ -Wall -Wextra -Werror ${cflags} "${CMAKE_CURRENT_LIST_DIR}/app.cpp"
    -o "${WORK_DIR}/app-pkg-config" ${libs} ${extra})
run("${WORK_DIR}/app-pkg-config" "${WORK_DIR}/app-pkg-config.json")
if(NOT last_output MATCHES "\"device\": *\"phone\"")
  message(FATAL_ERROR "unexpected output of the pkg-config build: ${last_output}")
endif()
