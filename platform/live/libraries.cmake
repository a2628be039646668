# Protocol libraries of the live backend: OpenLDAP's client library, MIT
# Kerberos through GSS-API, Cyrus SASL (which carries GSSAPI binds); Samba's
# client libraries for shares and the browse service through a module.
find_package(Threads REQUIRED)
find_path(VZ_LDAP_INCLUDE ldap.h REQUIRED)
find_library(VZ_LDAP_LIB ldap REQUIRED)
find_library(VZ_LBER_LIB lber REQUIRED)
find_library(VZ_GSSAPI_LIB gssapi_krb5 REQUIRED)
find_library(VZ_KRB5_LIB krb5 REQUIRED)
find_library(VZ_SASL_LIB sasl2 REQUIRED)
find_library(VZ_RESOLV_LIB resolv REQUIRED)
find_path(VZ_SMBCLIENT_INCLUDE libsmbclient.h PATH_SUFFIXES samba-4.0 REQUIRED)
find_library(VZ_SMBCLIENT_LIB smbclient REQUIRED)
find_library(VZ_SAMBA_ERRORS_LIB samba-errors REQUIRED)
find_library(VZ_SMBCONF_LIB smbconf REQUIRED)
target_include_directories(vzplatform_live SYSTEM PRIVATE ${VZ_LDAP_INCLUDE} ${VZ_SMBCLIENT_INCLUDE})
target_link_libraries(vzplatform_live PUBLIC ${VZ_LDAP_LIB} ${VZ_LBER_LIB} ${VZ_GSSAPI_LIB}
                      ${VZ_KRB5_LIB} ${VZ_SASL_LIB} ${VZ_RESOLV_LIB} ${CMAKE_DL_LIBS} Threads::Threads)

# Samba's client libraries are linked by a module alone, loaded by the share,
# server and browse operations on first use (live/samba/module.h): a process
# that only asks the directory never maps them. It lives in the folder
# "vereroz-modules" beside whatever holds the live backend (the library, a test).
add_library(vereroz_samba MODULE ${CMAKE_CURRENT_LIST_DIR}/samba/module/entry.cpp)
set_target_properties(vereroz_samba PROPERTIES PREFIX "" OUTPUT_NAME samba
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/vereroz-modules
                      CXX_VISIBILITY_PRESET hidden)
target_include_directories(vereroz_samba PRIVATE ${VZ_LAYER_VIEWS}/live)
target_include_directories(vereroz_samba SYSTEM PRIVATE ${VZ_SMBCLIENT_INCLUDE})
target_compile_options(vereroz_samba PRIVATE ${VZ_WARNINGS})
target_link_libraries(vereroz_samba PRIVATE ${VZ_SMBCLIENT_LIB} ${VZ_SAMBA_ERRORS_LIB} ${VZ_SMBCONF_LIB})
# The module calls nothing of the C library itself, but a shared object
# names it all the same (lintian requires it); the driver's runtime libraries
# are dropped as unneeded unless every one is kept.
target_link_options(vereroz_samba PRIVATE LINKER:--no-as-needed)
# Whatever links the live backend finds the module built beside it.
add_dependencies(vzplatform_live vereroz_samba)
