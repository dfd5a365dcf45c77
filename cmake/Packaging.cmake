# Debian packages, one per install component (`cpack -G DEB` in a build
# configured with -DCMAKE_INSTALL_PREFIX=/usr; scripts/package.sh does both):
#   libvexolan1     runtime:     libvexolan.so.1 (the soname's major number)
#   libvexolan-dev  development: header, libvexolan.so link, pkg-config file,
#                                CMake package config
#   vexolan-tools   tools:       vexolan-host (its browser view's page compiled in),
#                                vexolan-plcsim, their man pages and bash
#                                completions
# Each carries copyright and changelog.Debian.gz; the tools' man pages are
# made from their --help by help2man (cmake/ManPages.cmake).
# Library dependencies (Qt 5 Core, libmodbus, libc) come from dpkg-shlibdeps;
# what it cannot see (the dev package's build needs, the driver the host
# loads with dlopen, the dygraphs files the browser view serves) is named here.

# A build for the packages bakes no path of the build tree into a program
# (vexolan-host otherwise also looks for the driver where it was built).
option(VEXOLAN_PACKAGE_BUILD "Build for the Debian packages" OFF)

# Whatever is installed below without naming a component is a tool.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tools)

set(VEXOLAN_PACKAGE_MAINTAINER "Vexolan maintainers <maintainers@vexolan.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexolan)
set(CPACK_PACKAGE_VENDOR "Vexolan")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VEXOLAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvexolan${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file, so that packages built against the library depend on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvexolan-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The header includes Qt's, and both the pkg-config file and the CMake
# config ask for Qt5Core.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "qtbase5-dev")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vexolan-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
# vexolan-host's browser view (--http) serves the charting library from
# Debian's package instead of carrying a copy of it.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libjs-dygraphs")

# The library's package lets dpkg's ldconfig trigger refresh the linker
# cache. CPack also writes postinst and postrm scripts that call ldconfig
# themselves; scripts/package.sh takes those out again.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/cmake/debian/triggers")

# Every package carries the licence and the Debian changelog in its own
# documentation directory. The date is the release's, so that a rebuild
# makes the same files.
set(VEXOLAN_RELEASE_DATE "Wed, 30 Dec 2026 00:00:00 +0000")
set(VEXOLAN_RELEASE_EPOCH 1798588800)
set(VEXOLAN_DEBIAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian)
configure_file(cmake/debian/copyright.in ${VEXOLAN_DEBIAN_DIR}/copyright @ONLY)
configure_file(cmake/debian/changelog.in ${VEXOLAN_DEBIAN_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${VEXOLAN_DEBIAN_DIR}/changelog.Debian.gz
  COMMAND gzip -9 -n -c changelog > changelog.Debian.gz
  DEPENDS ${VEXOLAN_DEBIAN_DIR}/changelog
  WORKING_DIRECTORY ${VEXOLAN_DEBIAN_DIR}
  VERBATIM)
add_custom_target(vexolan_debian_changelog ALL DEPENDS ${VEXOLAN_DEBIAN_DIR}/changelog.Debian.gz)
# The packages are not uploaded to Debian, so their first changelog entry
# closes no "intent to package" bug; lintian is told so in each package.
foreach(component runtime development tools)
  string(TOUPPER ${component} upper)
  set(name ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${VEXOLAN_DEBIAN_DIR}/copyright ${VEXOLAN_DEBIAN_DIR}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
  file(WRITE ${VEXOLAN_DEBIAN_DIR}/overrides/${name}
    "# Not uploaded to Debian: no bug to close.\n${name}: initial-upload-closes-no-bugs\n")
  install(FILES ${VEXOLAN_DEBIAN_DIR}/overrides/${name}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
endforeach()

include(CPack)

# The first line of each description is the package's synopsis; the rest is
# wrapped as Debian control files want it.
cpack_add_component(runtime
  DISPLAY_NAME "Vexolan driver library"
  DESCRIPTION "PLC communication driver for HMI runtimes
The driver an HMI runtime loads to reach its PLCs over a serial line, in
Modbus RTU or the private framed format. It keeps a copy of PLC memory that
the screens read and write.")
cpack_add_component(development
  DISPLAY_NAME "Vexolan development files"
  DESCRIPTION "PLC communication driver for HMI runtimes - development files
The host header, the libvexolan.so link, a pkg-config file and a CMake
package config (find_package(Vexolan)) for building an HMI host against the
driver."
  DEPENDS runtime)
cpack_add_component(tools
  DISPLAY_NAME "Vexolan tools"
  DESCRIPTION "PLC communication driver for HMI runtimes - tools
vexolan-host, a small HMI runtime that drives the library over a serial line
or RTU over TCP and shows the polled variables, in the terminal or as a live
view in the browser, and vexolan-plcsim, a simulated PLC on a serial line, a
pseudo-terminal or TCP with fault injection."
  DEPENDS runtime)
