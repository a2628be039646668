# The Linux install: versioned libraries, the headers under include/vereroz,
# the console, a pkg-config file and a CMake package. The Debian packages are
# made from debian/ (the target deb).

# The library finds the event log beside it wherever the two are installed.
set_target_properties(vereroz PROPERTIES INSTALL_RPATH "$ORIGIN")

# What is installed is what was built: say so when that is the Debug build.
install(CODE [[
  if(CMAKE_INSTALL_CONFIG_NAME STREQUAL "Debug")
    message(NOTICE "Installing a Debug build (not optimised, not stripped); the release "
                   "preset makes the one to install: cmake --preset release")
  endif()
]])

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

# The Debian packages, from a copy of the sources through dpkg-buildpackage,
# into build/deb of the tree configured.
add_custom_target(deb
  COMMAND ${PROJECT_SOURCE_DIR}/packaging/build-debs ${CMAKE_BINARY_DIR}/deb
  COMMENT "Making the Debian packages in ${CMAKE_BINARY_DIR}/deb" USES_TERMINAL VERBATIM)
