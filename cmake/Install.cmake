# Installs the library, the host header, a pkg-config file and a CMake
# package config, so a host project can use find_package(Vexolan) or
# pkg-config --cflags --libs vexolan.
include(CMakePackageConfigHelpers)

install(TARGETS vexolan EXPORT VexolanTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/vexolan/vexolan.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vexolan
  COMPONENT development)
install(EXPORT VexolanTargets NAMESPACE Vexolan::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vexolan COMPONENT development)

configure_package_config_file(cmake/VexolanConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VexolanConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vexolan)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VexolanConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VexolanConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/VexolanConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vexolan COMPONENT development)

# The prefix is found from the file's own place, so the pkg-config file stays
# right wherever the tree is installed.
file(RELATIVE_PATH VEXOLAN_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VEXOLAN_PC_TO_PREFIX "${VEXOLAN_PC_TO_PREFIX}")
configure_file(cmake/vexolan.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vexolan.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vexolan.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
