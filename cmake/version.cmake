# The version header, made from project(VERSION): one number for the
# sonames, the Windows version resources, the console and the packages.
configure_file(${CMAKE_CURRENT_LIST_DIR}/vzversion.h.in ${CMAKE_BINARY_DIR}/vzversion/vzversion.h
               @ONLY)
add_library(vz_version INTERFACE)
target_include_directories(vz_version INTERFACE $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/vzversion>)
