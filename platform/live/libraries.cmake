# Protocol libraries of the live backend: OpenLDAP's client library, MIT
# Kerberos through GSS-API, Cyrus SASL (which carries GSSAPI binds), and
# Samba's client libraries for shares and the browse service.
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
                      ${VZ_KRB5_LIB} ${VZ_SASL_LIB} ${VZ_RESOLV_LIB} ${VZ_SMBCLIENT_LIB}
                      ${VZ_SAMBA_ERRORS_LIB} ${VZ_SMBCONF_LIB} Threads::Threads)
