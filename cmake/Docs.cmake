# `make docs` (the target docs): the API reference of the public headers
# (cmake/PublicHeaders.cmake) with Doxygen, in ${OT_DOCS_HTML_DIR}. Doxygen
# fails on any warning, an undocumented public entity among them.

find_program(OT_DOXYGEN doxygen)
set(OT_DOCS_DIR "${CMAKE_BINARY_DIR}/docs")
set(OT_DOCS_HTML_DIR "${OT_DOCS_DIR}/html")
set(OT_DOCS_MAIN_PAGE "${CMAKE_SOURCE_DIR}/docs/mainpage.md")
set(OT_DOCS_FILTER "${CMAKE_SOURCE_DIR}/docs/header_filter.py")
set(OT_DOCS_HEADERS "")
foreach(header ${OT_PUBLIC_HEADERS})
  list(APPEND OT_DOCS_HEADERS "${CMAKE_SOURCE_DIR}/src/${header}")
endforeach()
list(TRANSFORM OT_DOCS_HEADERS PREPEND "\"" OUTPUT_VARIABLE quoted)
list(TRANSFORM quoted APPEND "\"")
string(JOIN " \\\n                         " OT_DOCS_INPUT ${quoted})
configure_file("${CMAKE_SOURCE_DIR}/docs/Doxyfile.in" "${OT_DOCS_DIR}/Doxyfile" @ONLY)

if(OT_DOXYGEN)
  set(command "${OT_DOXYGEN}" "${OT_DOCS_DIR}/Doxyfile")
else()
  set(command ${CMAKE_COMMAND} -E echo "make docs needs doxygen (scripts/install-deps.sh installs it)"
      COMMAND ${CMAKE_COMMAND} -E false)
endif()
add_custom_command(
  OUTPUT "${OT_DOCS_HTML_DIR}/index.html"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${OT_DOCS_HTML_DIR}"
  COMMAND ${command}
  DEPENDS ${OT_DOCS_HEADERS} "${OT_DOCS_MAIN_PAGE}" "${OT_DOCS_FILTER}"
          "${CMAKE_SOURCE_DIR}/docs/Doxyfile.in"
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
  COMMENT "API reference (Doxygen): ${OT_DOCS_HTML_DIR}"
  VERBATIM)
add_custom_target(docs DEPENDS "${OT_DOCS_HTML_DIR}/index.html")
