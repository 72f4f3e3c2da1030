# The layer libraries and the check that the linker makes of their boundary.
#
# ot_add_layer(LAYER [LAYERS lower targets...] [LIBRARIES outside libraries...]
#              [EXCLUDE file names...])
#   One library per layer, ot_LAYER, from every .cpp below src/LAYER of the
#   calling folder (but the EXCLUDE names): static, or an interface library
#   when the layer is headers only. The layers below it are public (their
#   headers are part of its own); its outside libraries are private: no
#   installed header includes theirs, and a layer above that calls one of
#   them has not named it. CMake still hands a static library's private
#   libraries on for linking ($<LINK_ONLY:...>), so that a program linking
#   the layer links.
#
# ot_add_layer_boundary(LAYER)
#   What makes the boundary the linker's: a shared object, ot_LAYER_boundary,
#   of the whole of the layer's archive, linked with -z defs against the
#   boundary objects of the layers below it and the layer's own outside
#   libraries, and nothing else. The linker resolves no symbol through the
#   libraries of a library (DSO missing from command line), so a layer that
#   calls an outside library it did not name (base calling libcurl, which
#   only sys names) fails to link here, as does a layer that calls a layer
#   above it.

function(ot_add_layer layer)
  cmake_parse_arguments(arg "" "" "LAYERS;LIBRARIES;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/${layer}/*.cpp)
  foreach(name ${arg_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "/src/${layer}/${name}$")
  endforeach()
  if(srcs)
    add_library(ot_${layer} STATIC ${srcs})
    set(scope PUBLIC)
    set_target_properties(ot_${layer} PROPERTIES OUTPUT_NAME orbela-tandem-${layer})
    target_link_libraries(ot_${layer} PRIVATE ${arg_LIBRARIES})
  else()
    add_library(ot_${layer} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(ot_${layer} ${scope}
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/src>)
  # The headers use C++20: a program that sets no standard of its own gets it.
  target_compile_features(ot_${layer} ${scope} cxx_std_20)
  target_link_libraries(ot_${layer} ${scope} ${arg_LAYERS})
  set_target_properties(ot_${layer} PROPERTIES EXPORT_NAME ${layer})
  set_property(TARGET ot_${layer} PROPERTY OT_LAYERS_BELOW ${arg_LAYERS})
  set_property(TARGET ot_${layer} PROPERTY OT_OUTSIDE_LIBRARIES ${arg_LIBRARIES})
endfunction()

function(ot_add_layer_boundary layer)
  get_target_property(type ot_${layer} TYPE)
  if(NOT type STREQUAL "STATIC_LIBRARY")
    return()
  endif()
  get_target_property(libraries ot_${layer} OT_OUTSIDE_LIBRARIES)
  if(NOT libraries)
    set(libraries "")
  endif()
  # Every layer below, not only the nearest: a layer may call any of them.
  get_target_property(pending ot_${layer} OT_LAYERS_BELOW)
  set(lower_boundaries "")
  while(pending)
    list(POP_FRONT pending lower)
    if(TARGET ${lower}_boundary AND NOT ${lower}_boundary IN_LIST lower_boundaries)
      list(APPEND lower_boundaries ${lower}_boundary)
    endif()
    get_target_property(further ${lower} OT_LAYERS_BELOW)
    if(further)
      list(APPEND pending ${further})
    endif()
  endwhile()
  set(stub "${CMAKE_CURRENT_BINARY_DIR}/layer-boundary-stub.cpp")
  if(NOT EXISTS "${stub}")
    file(WRITE "${stub}" "// The layer's archive is linked whole around this empty unit.\n")
  endif()
  add_library(ot_${layer}_boundary SHARED "${stub}")
  add_dependencies(ot_${layer}_boundary ot_${layer})
  # The archive by its file, not the target: the target would bring the
  # libraries of the layers below it along.
  target_link_libraries(ot_${layer}_boundary PRIVATE
    -Wl,--whole-archive "$<TARGET_FILE:ot_${layer}>" -Wl,--no-whole-archive
    ${lower_boundaries} ${libraries})
  target_link_options(ot_${layer}_boundary PRIVATE
    -Wl,-z,defs -Wl,--no-copy-dt-needed-entries -Wl,--no-as-needed)
  set_target_properties(ot_${layer}_boundary PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/layer-boundary")
endfunction()
