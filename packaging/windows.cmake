# The bundle for developers of consoles on Windows, one folder in a zip
# (vereroz-VERSION-win32 or -win64, after the machine): the two DLLs and the
# console in bin, the header in include/vereroz, and in lib the definition
# file with an import library for mingw and an MSVC-style one. Both are made
# from the definition file: a 32-bit caller compiled against the header asks
# for the decorated stdcall symbols (EnumDomains@4), which they bind to the
# DLL's undecorated names. (The link's own import library holds the
# undecorated names only and would leave such a caller unresolved.) On x86-64
# the names are undecorated on both sides.
find_program(VZ_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
if(VZ_PE_MACHINE STREQUAL "x86-64")
  set(llvm_machine i386:x86-64)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(llvm_machine i386)
  set(CPACK_SYSTEM_NAME win32)
endif()
set(def ${VZ_EXPORTS_DIR}/vereroz.def)
set(mingw_lib ${CMAKE_CURRENT_BINARY_DIR}/libvereroz.dll.a)
set(msvc_lib ${CMAKE_CURRENT_BINARY_DIR}/vereroz.lib)
add_custom_command(OUTPUT ${mingw_lib}
                   COMMAND ${CMAKE_DLLTOOL} -k -d ${def} -D vereroz.dll -l ${mingw_lib}
                   DEPENDS vereroz_export_table)
add_custom_command(OUTPUT ${msvc_lib}
                   COMMAND ${VZ_LLVM_DLLTOOL} -m ${llvm_machine} -k -d ${def} -D vereroz.dll
                           -l ${msvc_lib}
                   DEPENDS vereroz_export_table)
add_custom_target(vereroz_import_libs ALL DEPENDS ${mingw_lib} ${msvc_lib})

install(PROGRAMS $<TARGET_FILE:vereroz> $<TARGET_FILE:vantrel> $<TARGET_FILE:vereroz_console>
        DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/vereroz/vereroz.h DESTINATION include/vereroz)
install(FILES ${mingw_lib} ${msvc_lib} ${def} DESTINATION lib)
# The notes for the bundle's own machine.
if(VZ_PE_MACHINE STREQUAL "x86-64")
  set(VZ_BUNDLE_BITS 64)
  set(VZ_BUNDLE_GCC x86_64-w64-mingw32-gcc)
  set(VZ_BUNDLE_CALL "undecorated names (x86-64 has one calling convention)")
  set(VZ_BUNDLE_DEF "the exports and their ordinals")
else()
  set(VZ_BUNDLE_BITS 32)
  set(VZ_BUNDLE_GCC i686-w64-mingw32-gcc)
  set(VZ_BUNDLE_CALL "undecorated stdcall names")
  set(VZ_BUNDLE_DEF "the exports, their ordinals and argument bytes")
endif()
configure_file(README.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP)
