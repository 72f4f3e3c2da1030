# Installation and the Debian packages (`make package`):
#   component "runtime" -> orbela-tandem-agent: the bundle under
#     lib/orbela-tandem, the system-wide autostart entry, the service program
#     and its systemd user unit;
#   component "dev" -> liborbela-tandem-dev: the headers of the layers below
#     the agent, their static libraries, the CMake package OrbelaTandem and
#     orbela-tandem.pc.
# Configure with -DCMAKE_INSTALL_PREFIX=/usr for the packages (the Makefile
# does); the autostart entry then lands in /etc.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OT_PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging")
set(OT_INSTALL_BUNDLE_SUBDIR "lib/orbela-tandem/${OT_BUNDLE_NAME}.app")
set(OT_INSTALL_BUNDLE_DIR "${CMAKE_INSTALL_PREFIX}/${OT_INSTALL_BUNDLE_SUBDIR}")
set(OT_INSTALL_INCLUDE_SUBDIR "${CMAKE_INSTALL_INCLUDEDIR}/orbela-tandem")
set(OT_INSTALL_CMAKE_SUBDIR "${CMAKE_INSTALL_LIBDIR}/cmake/OrbelaTandem")
set(OT_PACKAGED_LAYERS io data xml sys base tandem)
set(OT_GENERATED_PACKAGING_DIR "${CMAKE_BINARY_DIR}/packaging")

# ---- runtime ---------------------------------------------------------------
install(DIRECTORY "${OT_BUNDLE_DIR}/" DESTINATION "${OT_INSTALL_BUNDLE_SUBDIR}"
        COMPONENT runtime
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE
        REGEX "/Contents/(MacOS|Frameworks)$" EXCLUDE)
install(TARGETS ot_agent_exe RUNTIME DESTINATION "${OT_INSTALL_BUNDLE_SUBDIR}/Contents/MacOS"
        COMPONENT runtime)
install(TARGETS ot_service_module LIBRARY DESTINATION "${OT_INSTALL_BUNDLE_SUBDIR}/Contents/Frameworks"
        COMPONENT runtime)
install(TARGETS orbela-agent-service RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
        COMPONENT runtime)
# The service program finds the installed bundle beside it, else (run from the
# build tree) the staged one; both as paths relative to the program's folder,
# so that no path of the build machine is written into it. The packages are
# built without the second: the installed program knows no build tree.
option(OT_STAGED_BUNDLE_FALLBACK "The service program falls back to the build tree's staged bundle" ON)
target_compile_definitions(orbela-agent-service PRIVATE
  OT_INSTALLED_BUNDLE_SUBDIR="${OT_INSTALL_BUNDLE_SUBDIR}")
if(OT_STAGED_BUNDLE_FALLBACK)
  file(RELATIVE_PATH OT_STAGED_BUNDLE_FROM_BIN "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}" "${OT_BUNDLE_DIR}")
  target_compile_definitions(orbela-agent-service PRIVATE
    OT_STAGED_BUNDLE_FROM_BIN="${OT_STAGED_BUNDLE_FROM_BIN}")
endif()
# The system-wide configuration of the list server (sys::PlatformContext).
set(OT_SYSTEM_CONFIG_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/orbela-tandem")
target_compile_definitions(ot_sys PRIVATE OT_SYSTEM_CONFIG_DIR="${OT_SYSTEM_CONFIG_DIR}")

# The autostart entry's Exec quotes the path, which holds spaces; inside the
# quotes only ", `, $ and \ would need a backslash, and the path has none.
set(OT_INSTALLED_AGENT "${OT_INSTALL_BUNDLE_DIR}/Contents/MacOS/${OT_BUNDLE_NAME}")
if(OT_INSTALLED_AGENT MATCHES "[\"`$\\\\]")
  message(FATAL_ERROR "install path needs escaping in the autostart entry: ${OT_INSTALLED_AGENT}")
endif()
configure_file("${OT_PACKAGING_DIR}/orbela-tandem-agent.desktop.in"
               "${OT_GENERATED_PACKAGING_DIR}/orbela-tandem-agent.desktop" @ONLY)
configure_file("${OT_PACKAGING_DIR}/orbela-agent-service.service.in"
               "${OT_GENERATED_PACKAGING_DIR}/orbela-agent-service.service" @ONLY)
# Desktops that run the autostart entries themselves and never start
# graphical-session.target start the user unit through a second entry and
# its starter.
set(OT_INSTALLED_SESSION_STARTER "${CMAKE_INSTALL_PREFIX}/lib/orbela-tandem/orbela-agent-session-start")
configure_file("${OT_PACKAGING_DIR}/orbela-agent-service.desktop.in"
               "${OT_GENERATED_PACKAGING_DIR}/orbela-agent-service.desktop" @ONLY)
install(FILES "${OT_GENERATED_PACKAGING_DIR}/orbela-tandem-agent.desktop"
              "${OT_GENERATED_PACKAGING_DIR}/orbela-agent-service.desktop"
        DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart" COMPONENT runtime)
install(PROGRAMS "${OT_PACKAGING_DIR}/orbela-agent-session-start"
        DESTINATION "lib/orbela-tandem" COMPONENT runtime)
install(FILES "${OT_GENERATED_PACKAGING_DIR}/orbela-agent-service.service"
        DESTINATION "lib/systemd/user" COMPONENT runtime)
# The list server's configuration, every line a comment, and the folder of its
# pinned keys.
install(FILES "${OT_PACKAGING_DIR}/list-server.conf" DESTINATION "${OT_SYSTEM_CONFIG_DIR}"
        COMPONENT runtime)
install(DIRECTORY DESTINATION "${OT_SYSTEM_CONFIG_DIR}/certificates" COMPONENT runtime)

# copyright and the compressed changelog of each package, and the manual
# page, as Debian policy asks. Compressed at configure time, so that an
# install of any component finds them whatever targets were built.
find_program(OT_GZIP gzip REQUIRED)
set(OT_CHANGELOG_GZ "${OT_GENERATED_PACKAGING_DIR}/changelog.gz")
set(OT_MANPAGE_GZ "${OT_GENERATED_PACKAGING_DIR}/orbela-agent-service.1.gz")
foreach(pair "changelog|${OT_CHANGELOG_GZ}" "orbela-agent-service.1|${OT_MANPAGE_GZ}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 compressed)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${OT_PACKAGING_DIR}/${source}")
  execute_process(COMMAND ${OT_GZIP} -9 -n -c "${OT_PACKAGING_DIR}/${source}"
                  OUTPUT_FILE "${compressed}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot compress packaging/${source}")
  endif()
endforeach()
install(FILES "${OT_MANPAGE_GZ}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT runtime)
foreach(component runtime dev)
  if(component STREQUAL "runtime")
    set(package orbela-tandem-agent)
  else()
    set(package liborbela-tandem-dev)
  endif()
  install(FILES "${OT_PACKAGING_DIR}/copyright" "${OT_CHANGELOG_GZ}"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component})
endforeach()

# ---- dev -------------------------------------------------------------------
# The public headers only (cmake/PublicHeaders.cmake), at their paths below
# src/; the internal ones stay beside their sources.
include(cmake/PublicHeaders.cmake)
ot_check_header_lists("${CMAKE_SOURCE_DIR}" "${OT_PACKAGED_LAYERS}")
foreach(header ${OT_PUBLIC_HEADERS})
  get_filename_component(folder "${header}" DIRECTORY)
  install(FILES "${CMAKE_SOURCE_DIR}/src/${header}"
          DESTINATION "${OT_INSTALL_INCLUDE_SUBDIR}/${folder}" COMPONENT dev)
endforeach()
# The API reference of those headers (cmake/Docs.cmake), made as the files
# are installed, so that the packages need no step of their own for it.
include(cmake/Docs.cmake)
install(CODE "
  execute_process(COMMAND \"${CMAKE_COMMAND}\" --build \"${CMAKE_BINARY_DIR}\" --target docs
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"the API reference (make docs) did not build\")
  endif()" COMPONENT dev)
install(DIRECTORY "${OT_DOCS_HTML_DIR}/" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/liborbela-tandem-dev/html"
        COMPONENT dev)
set(OT_PACKAGED_TARGETS "")
foreach(layer ${OT_PACKAGED_LAYERS})
  list(APPEND OT_PACKAGED_TARGETS ot_${layer})
endforeach()
install(TARGETS ${OT_PACKAGED_TARGETS} EXPORT OrbelaTandemTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev
        INCLUDES DESTINATION "${OT_INSTALL_INCLUDE_SUBDIR}")
install(EXPORT OrbelaTandemTargets NAMESPACE OrbelaTandem::
        DESTINATION "${OT_INSTALL_CMAKE_SUBDIR}" COMPONENT dev)
configure_package_config_file("${OT_PACKAGING_DIR}/OrbelaTandemConfig.cmake.in"
  "${OT_GENERATED_PACKAGING_DIR}/OrbelaTandemConfig.cmake"
  INSTALL_DESTINATION "${OT_INSTALL_CMAKE_SUBDIR}")
write_basic_package_version_file("${OT_GENERATED_PACKAGING_DIR}/OrbelaTandemConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${OT_GENERATED_PACKAGING_DIR}/OrbelaTandemConfig.cmake"
              "${OT_GENERATED_PACKAGING_DIR}/OrbelaTandemConfigVersion.cmake"
        DESTINATION "${OT_INSTALL_CMAKE_SUBDIR}" COMPONENT dev)
# Plain paths below the install prefix, as the distribution's .pc files have
# them; a copy installed elsewhere is used with
# pkg-config --define-variable=prefix=FOLDER.
configure_file("${OT_PACKAGING_DIR}/orbela-tandem.pc.in"
               "${OT_GENERATED_PACKAGING_DIR}/orbela-tandem.pc" @ONLY)
install(FILES "${OT_GENERATED_PACKAGING_DIR}/orbela-tandem.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT dev)

# ---- CPack -----------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orbela-tandem)
set(CPACK_PACKAGE_VENDOR "Orbela Tandem developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Orbela Tandem developers <developers@orbela-tandem.example.org>")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orbela-tandem.example.org/")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME orbela-tandem-agent)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"background agent that opens the desktop application for supported phones
The agent retires its own login item at every login. Its service program,
run as a systemd user service, watches USB device arrivals and opens the
desktop application when a supported phone is attached, keeping the list of
supported devices up to date.")
# ICU's common library is loaded at run time (sys/CaseMapping.cpp), so
# dpkg-shlibdeps cannot see it.
string(REGEX MATCH "^[0-9]+" OT_ICU_MAJOR "${ICU_VERSION}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libicu${OT_ICU_MAJOR}")
# The autostart entry is a conffile wherever the prefix puts it.
configure_file("${OT_PACKAGING_DIR}/conffiles.in" "${OT_GENERATED_PACKAGING_DIR}/runtime/conffiles"
               @ONLY)
# The maintainer scripts enable the systemd user unit on installation and
# clean up its links on removal and purge (deb-systemd-helper).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${OT_GENERATED_PACKAGING_DIR}/runtime/conffiles"
    "${OT_PACKAGING_DIR}/postinst" "${OT_PACKAGING_DIR}/postrm")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
string(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ", init-system-helpers (>= 1.60)")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME liborbela-tandem-dev)
# Every file of the development package is the same on each architecture or
# lies in the architecture's library folder: it is co-installable. CPack has
# no variable for the Multi-Arch field, so it follows the section's line.
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "libdevel\nMulti-Arch: same")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
# Static libraries: their users link the libraries below them too.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libjansson-dev, libcurl4-openssl-dev, libssl-dev, libicu-dev, libarchive-dev, libsystemd-dev, libproxy-dev, libboost-filesystem-dev (>= 1.74), libboost-system-dev (>= 1.74), pkg-config")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"development files of the Orbela Tandem base libraries
Headers, static libraries, a CMake package (OrbelaTandem) and a pkg-config
file for the layers the desktop application builds on: values and JSON,
XML, the platform layer, logging and networking, settings and the update
engine.")

include(CPack)
