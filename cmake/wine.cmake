# Tests that run under Wine share one prefix in the build tree, made on first
# use by the wine_prefix fixture, and run with Wine's own messages off. The
# 32-bit and the 64-bit builds each have a prefix of their own kind.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(vz_wine_arch win64)
  set(vz_prefix_name wineprefix64)
else()
  set(vz_wine_arch win32)
  set(vz_prefix_name wineprefix)
endif()
if(NOT DEFINED VZ_WINEPREFIX)
  get_filename_component(vz_build_parent ${CMAKE_BINARY_DIR} DIRECTORY)
  if(vz_build_parent STREQUAL "${CMAKE_SOURCE_DIR}/build")
    set(vz_default_prefix ${CMAKE_SOURCE_DIR}/build/${vz_prefix_name})  # shared by the presets
  else()
    set(vz_default_prefix ${CMAKE_BINARY_DIR}/${vz_prefix_name})
  endif()
  set(VZ_WINEPREFIX ${vz_default_prefix} CACHE PATH "Wine prefix of the Wine tests")
endif()

set(VZ_WINE_ENVIRONMENT
    "WINEPREFIX=${VZ_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")

if(NOT TEST wine_prefix)
  # The kind is chosen when the prefix is made only: Wine refuses a prefix of
  # the other kind rather than use it.
  add_test(NAME wine_prefix
           COMMAND bash -c ". '${CMAKE_SOURCE_DIR}/scripts/wine-env'")
  set_tests_properties(wine_prefix PROPERTIES
    FIXTURES_SETUP wine ENVIRONMENT "${VZ_WINE_ENVIRONMENT};VZ_WINEARCH=${vz_wine_arch}"
    TIMEOUT 300)
endif()

function(vz_wine_test name)
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine ENVIRONMENT "${VZ_WINE_ENVIRONMENT}" ${ARGN})
endfunction()
