# Debian packages, one per install component (`cpack -G DEB` in a build
# configured with -DCMAKE_INSTALL_PREFIX=/usr; scripts/package.sh does both):
#   libvexolan1     runtime:     libvexolan.so.1 (the soname's major number)
#   libvexolan-dev  development: header, libvexolan.so link, pkg-config file,
#                                CMake package config
#   vexolan-tools   tools:       vexolan-host (its bench view's page compiled in),
#                                vexolan-plcsim
# Library dependencies (Qt 5 Core, libmodbus, libc) come from dpkg-shlibdeps;
# what it cannot see (the dev package's build needs, the driver the host
# loads with dlopen, the dygraphs files the bench view serves) is named here.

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
# vexolan-host's bench view (--http) serves the charting library from
# Debian's package instead of carrying a copy of it.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libjs-dygraphs")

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
and shows the polled variables, in the terminal or as a live view in the
browser, and vexolan-plcsim, a simulated PLC on a
serial line or a pseudo-terminal with fault injection."
  DEPENDS runtime)
