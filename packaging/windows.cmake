# The bundle for developers of consoles on Windows, one folder in a zip: the
# two DLLs and the console in bin, the header in include/vereroz, and in lib
# the definition file with an import library for mingw and an MSVC-style one.
# Both are made from the definition file: a caller compiled against the
# header asks for the decorated stdcall symbols (EnumDomains@4), which they
# bind to the DLL's undecorated names. (The link's own import library holds
# the undecorated names only and would leave such a caller unresolved.)
find_program(VZ_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
find_program(VZ_MINGW_DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)
set(def ${VZ_EXPORTS_DIR}/vereroz.def)
set(mingw_lib ${CMAKE_CURRENT_BINARY_DIR}/libvereroz.dll.a)
set(msvc_lib ${CMAKE_CURRENT_BINARY_DIR}/vereroz.lib)
add_custom_command(OUTPUT ${mingw_lib}
                   COMMAND ${VZ_MINGW_DLLTOOL} -k -d ${def} -D vereroz.dll -l ${mingw_lib}
                   DEPENDS vereroz_export_table)
add_custom_command(OUTPUT ${msvc_lib}
                   COMMAND ${VZ_LLVM_DLLTOOL} -m i386 -k -d ${def} -D vereroz.dll -l ${msvc_lib}
                   DEPENDS vereroz_export_table)
add_custom_target(vereroz_import_libs ALL DEPENDS ${mingw_lib} ${msvc_lib})

install(PROGRAMS $<TARGET_FILE:vereroz> $<TARGET_FILE:vantrel> $<TARGET_FILE:vereroz_console>
        DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/vereroz/vereroz.h DESTINATION include/vereroz)
install(FILES ${mingw_lib} ${msvc_lib} ${def} DESTINATION lib)
install(FILES README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
