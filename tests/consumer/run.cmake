# Installs the development files of a build tree into a scratch prefix, then
# configures, builds and runs the outside program of this folder against it.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -P run.cmake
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
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
run("${WORK_DIR}/build/app")
message("${last_output}")
if(NOT last_output MATCHES "\"device\": *\"phone\"")
  message(FATAL_ERROR "unexpected output: ${last_output}")
endif()
