# Stages the agent's application bundle:
#   ${OT_BUNDLE_DIR}/Contents/Info.plist                from resources/Info.plist.in
#   ${OT_BUNDLE_DIR}/Contents/MacOS/Orbela Tandem Agent  (the executable target places itself)
#   ${OT_BUNDLE_DIR}/Contents/Resources/resources/{locales,data}
# certificates/ot is staged beside them by cmake/PinningKeys.cmake.

set(OT_BUNDLE_RESOURCES_DIR "${OT_BUNDLE_DIR}/Contents/Resources/resources")

configure_file("${CMAKE_SOURCE_DIR}/resources/Info.plist.in"
               "${OT_BUNDLE_DIR}/Contents/Info.plist" @ONLY)

set(OT_BUNDLE_STAMPS "")
foreach(folder locales data)
  file(GLOB_RECURSE OT_BUNDLE_${folder}_FILES CONFIGURE_DEPENDS
       "${CMAKE_SOURCE_DIR}/resources/${folder}/*")
  set(stamp "${CMAKE_BINARY_DIR}/bundle-${folder}.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${OT_BUNDLE_RESOURCES_DIR}/${folder}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${OT_BUNDLE_RESOURCES_DIR}/${folder}"
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/resources/${folder}"
            "${OT_BUNDLE_RESOURCES_DIR}/${folder}"
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS ${OT_BUNDLE_${folder}_FILES}
    COMMENT "Staging bundle resources: ${folder}"
    VERBATIM)
  list(APPEND OT_BUNDLE_STAMPS "${stamp}")
endforeach()

add_custom_target(ot_bundle_resources ALL DEPENDS ${OT_BUNDLE_STAMPS})
# Building the agent stages the whole bundle.
add_dependencies(ot_agent_exe ot_bundle_resources)

# Targets defined after this file: the service harness runs on the staged
# bundle by default (cmake/Packaging.cmake says where it finds it), and the
# agent's tests run the staged executables.
function(ot_bundle_late_wiring)
  if(TARGET orbela-agent-service)
    add_dependencies(orbela-agent-service ot_bundle_resources)
  endif()
  if(TARGET test_agent)
    add_dependencies(test_agent ot_agent_exe)
    if(TARGET orbela-agent-service)
      add_dependencies(test_agent orbela-agent-service)
    endif()
  endif()
endfunction()
cmake_language(DEFER CALL ot_bundle_late_wiring)
