# The distribution's hardening for every program and library of the build:
# the flags dpkg-buildflags gives with hardening=+all (stack protector,
# _FORTIFY_SOURCE, format checks, full RELRO and BIND_NOW), plus the two that
# newer releases of dpkg add to that set (stack-clash protection and CET).
# The optimisation and debug flags stay those of the build type.
#
# dpkg-buildflags also maps the folder it runs in to "." in debug information
# and __FILE__ (-ffile-prefix-map): it runs in the source folder, so that no
# build path ends up in a binary.
#
# The linker packs the relative relocations (DT_RELR) where it can, so that
# BIND_NOW leaves the start of a program cheap.

include(CheckLinkerFlag)

set(OT_HARDEN_COMPILE_FLAGS "")
set(OT_HARDEN_LINK_FLAGS "")
find_program(OT_DPKG_BUILDFLAGS dpkg-buildflags)
if(OT_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${OT_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9s]?)$")
    if(kind STREQUAL "LDFLAGS")
      list(APPEND OT_HARDEN_LINK_FLAGS ${flags})
    else()
      list(APPEND OT_HARDEN_COMPILE_FLAGS ${flags})
    endif()
  endforeach()
else()
  list(APPEND OT_HARDEN_COMPILE_FLAGS -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -fstack-protector-strong
       -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2)
  list(APPEND OT_HARDEN_LINK_FLAGS -Wl,-z,relro -Wl,-z,now)
endif()
foreach(flag -fstack-clash-protection -fcf-protection)
  if(NOT flag IN_LIST OT_HARDEN_COMPILE_FLAGS)
    list(APPEND OT_HARDEN_COMPILE_FLAGS ${flag})
  endif()
endforeach()
list(REMOVE_DUPLICATES OT_HARDEN_COMPILE_FLAGS)

check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" OT_LINKER_PACKS_RELOCS)
if(OT_LINKER_PACKS_RELOCS)
  list(APPEND OT_HARDEN_LINK_FLAGS -Wl,-z,pack-relative-relocs)
endif()

add_compile_options(${OT_HARDEN_COMPILE_FLAGS})
add_link_options(${OT_HARDEN_LINK_FLAGS})
message(STATUS "Hardening: ${OT_HARDEN_COMPILE_FLAGS} ${OT_HARDEN_LINK_FLAGS}")
