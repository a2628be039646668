# The Linux install: versioned libraries, the headers under include/vereroz,
# the console, a pkg-config file and a CMake package. The Debian packages are
# made from debian/ (the target deb).

# The library finds the event log beside it when the two are installed where
# the loader does not look: a program's DT_RUNPATH (-Wl,-rpath) does not reach
# the library's own dependencies. In a folder of the system's linker no search
# path is wanted (Debian's packages carry none).
set(vz_system_libdirs ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES}
                      ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES})
if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST vz_system_libdirs)
  set_target_properties(vereroz PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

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
# The Samba module, loaded by the library from this folder beside it (never
# through the loader's search path).
if(TARGET vereroz_samba)
  install(TARGETS vereroz_samba LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vereroz-modules)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/vereroz/vereroz.h ${PROJECT_SOURCE_DIR}/vantrel/vantrel.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vereroz)
# The console's own documents: not how to build the sources, nor the lab's.
install(FILES ${PROJECT_SOURCE_DIR}/docs/console.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/network DESTINATION ${CMAKE_INSTALL_DOCDIR})

# pkg-config: the prefix is the one installed to (cmake --install --prefix
# included), written out at install time. An absolute path, so that pkg-config
# knows /usr/include and the system's libdir for its own and leaves them out.
set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(VZ_PC_PREFIX "@vz_prefix@")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VZ_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VZ_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(vereroz.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vereroz.pc.in @ONLY)
install(CODE "set(vz_pc_in [[${CMAKE_CURRENT_BINARY_DIR}/vereroz.pc.in]])
  set(vz_pcdir [[${pcdir}]])")
install(CODE [[
  # As pkg-config compares it with its own folders: absolute, no trailing /.
  get_filename_component(vz_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  get_filename_component(vz_pc "${vz_pc_in}" DIRECTORY)
  set(vz_pc "${vz_pc}/pkgconfig/vereroz.pc")
  configure_file(${vz_pc_in} ${vz_pc} @ONLY)
  if(NOT IS_ABSOLUTE "${vz_pcdir}")
    set(vz_pcdir "${vz_prefix}/${vz_pcdir}")
  endif()
  # file(INSTALL) puts DESTDIR in front and records the file in the manifest.
  file(INSTALL DESTINATION "${vz_pcdir}" TYPE FILE FILES ${vz_pc})
]])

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
