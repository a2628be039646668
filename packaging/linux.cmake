# The Linux install: versioned libraries, the headers under include/vereroz,
# the console, a pkg-config file and a CMake package; and the Debian package.

# The library finds the event log beside it wherever the two are installed.
set_target_properties(vereroz PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS vereroz vantrel EXPORT vereroz-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS vereroz_console RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/vereroz/vereroz.h ${PROJECT_SOURCE_DIR}/vantrel/vantrel.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vereroz)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/console.md
              ${PROJECT_SOURCE_DIR}/docs/live.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/network DESTINATION ${CMAKE_INSTALL_DOCDIR})

# pkg-config: the prefix is found from the file's own place, so the same file
# serves /usr and any other prefix.
set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VZ_PC_TO_PREFIX /${pcdir} /)
string(REGEX REPLACE "/$" "" VZ_PC_TO_PREFIX "${VZ_PC_TO_PREFIX}")
configure_file(vereroz.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vereroz.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vereroz.pc DESTINATION ${pcdir})

# find_package(vereroz): the targets vereroz::vereroz and vereroz::vantrel.
set(cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/vereroz)
install(EXPORT vereroz-targets NAMESPACE vereroz:: DESTINATION ${cmakedir})
configure_package_config_file(vereroz-config.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/vereroz-config.cmake
                              INSTALL_DESTINATION ${cmakedir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vereroz-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vereroz-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vereroz-config-version.cmake
        DESTINATION ${cmakedir})

# The Debian package: everything above under /usr; its dependencies are
# those dpkg-shlibdeps finds for the programs and libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
