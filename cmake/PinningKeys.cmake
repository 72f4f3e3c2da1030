# Stages the pinning keys of the bundle:
#   ${OT_BUNDLE_DIR}/Contents/Resources/resources/certificates/ot/
# - the "google" set: public keys (PEM) of the root certificates that Debian's
#   ca-certificates package ships under those names; a name it does not ship
#   is skipped with a message;
# - the "tavo" set: the *.pem files of OT_TAVO_KEYS_DIR (empty by default).
#
# Included by the root CMakeLists.txt; the same file runs in script mode
# (cmake -P) at build time to do the staging.

if(CMAKE_SCRIPT_MODE_FILE)
  set(out "${OT_KEYS_OUT}")
  file(REMOVE_RECURSE "${out}")
  file(MAKE_DIRECTORY "${out}")
  set(mozilla "/usr/share/ca-certificates/mozilla")
  # name in the bundle | certificate in ca-certificates
  set(google_keys
    "Google-Internet-Authority-G2.pem|Google_Internet_Authority_G2.crt"
    "Google-Internet-Authority-G3.pem|Google_Internet_Authority_G3.crt"
    "GlobalSignECCR4.pem|GlobalSign_ECC_Root_CA_-_R4.crt"
    "GlobalSignR2.pem|GlobalSign_Root_CA_-_R2.crt"
    "GTSR1.pem|GTS_Root_R1.crt"
    "GTSR2.pem|GTS_Root_R2.crt"
    "GTSR3.pem|GTS_Root_R3.crt"
    "GTSR4.pem|GTS_Root_R4.crt")
  foreach(entry ${google_keys})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 cert)
    if(NOT EXISTS "${mozilla}/${cert}")
      message(STATUS "Pinning keys: ${cert} is not shipped by ca-certificates; ${name} skipped")
      continue()
    endif()
    execute_process(
      COMMAND "${OT_OPENSSL}" x509 -in "${mozilla}/${cert}" -noout -pubkey
      OUTPUT_FILE "${out}/${name}"
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      file(REMOVE "${out}/${name}")
      message(STATUS "Pinning keys: cannot read ${cert}; ${name} skipped")
    endif()
  endforeach()
  if(OT_TAVO_KEYS_DIR)
    file(GLOB tavo_keys "${OT_TAVO_KEYS_DIR}/*.pem")
    foreach(key ${tavo_keys})
      file(COPY "${key}" DESTINATION "${out}")
    endforeach()
  endif()
  return()
endif()

find_program(OT_OPENSSL openssl REQUIRED)
set(OT_PINNING_KEYS_DIR "${OT_BUNDLE_DIR}/Contents/Resources/resources/certificates/ot")
set(OT_PINNING_KEYS_STAMP "${CMAKE_BINARY_DIR}/bundle-pinning-keys.stamp")
set(OT_PINNING_KEYS_DEPENDS "${CMAKE_CURRENT_LIST_FILE}")
if(OT_TAVO_KEYS_DIR)
  file(GLOB OT_TAVO_KEY_FILES CONFIGURE_DEPENDS "${OT_TAVO_KEYS_DIR}/*.pem")
  list(APPEND OT_PINNING_KEYS_DEPENDS ${OT_TAVO_KEY_FILES})
endif()
add_custom_command(
  OUTPUT "${OT_PINNING_KEYS_STAMP}"
  COMMAND ${CMAKE_COMMAND} "-DOT_KEYS_OUT=${OT_PINNING_KEYS_DIR}"
          "-DOT_TAVO_KEYS_DIR=${OT_TAVO_KEYS_DIR}" "-DOT_OPENSSL=${OT_OPENSSL}"
          -P "${CMAKE_CURRENT_LIST_FILE}"
  COMMAND ${CMAKE_COMMAND} -E touch "${OT_PINNING_KEYS_STAMP}"
  DEPENDS ${OT_PINNING_KEYS_DEPENDS}
  COMMENT "Staging bundle resources: certificates/ot"
  VERBATIM)
add_custom_target(ot_pinning_keys ALL DEPENDS "${OT_PINNING_KEYS_STAMP}")
if(TARGET ot_agent_exe)
  add_dependencies(ot_agent_exe ot_pinning_keys)
endif()
# The networking tests (of base and the agent) read the staged keys.
function(ot_pinning_keys_late_wiring)
  foreach(program test_base test_agent)
    if(TARGET ${program})
      add_dependencies(${program} ot_pinning_keys)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL ot_pinning_keys_late_wiring)
