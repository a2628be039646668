# GoogleTest, found as a package. Debian builds it for the host only; the
# cross build installs its own copy from Debian's sources (the googletest
# package) into the build tree, once, and finds that.
if(CMAKE_CROSSCOMPILING)
  set(vz_gtest ${CMAKE_BINARY_DIR}/googletest)
  if(NOT EXISTS ${vz_gtest}/install/lib/cmake/GTest/GTestConfig.cmake)
    message(STATUS "Building GoogleTest for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
    file(MAKE_DIRECTORY ${vz_gtest})
    execute_process(
      COMMAND ${CMAKE_COMMAND} -S /usr/src/googletest -B ${vz_gtest}/build
              -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
              -DCMAKE_INSTALL_PREFIX=${vz_gtest}/install -DBUILD_GMOCK=OFF
      OUTPUT_FILE ${vz_gtest}/configure.log ERROR_FILE ${vz_gtest}/configure.log
      COMMAND_ERROR_IS_FATAL ANY)
    execute_process(
      COMMAND ${CMAKE_COMMAND} --build ${vz_gtest}/build --target install -j 4
      OUTPUT_FILE ${vz_gtest}/build.log ERROR_FILE ${vz_gtest}/build.log
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  find_package(GTest CONFIG REQUIRED PATHS ${vz_gtest}/install NO_DEFAULT_PATH)
else()
  find_package(GTest REQUIRED)
endif()
