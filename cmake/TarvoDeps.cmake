# Finds the third-party libraries: the cross-built ones from the cache that tools/setup/deps.sh
# fills (its deps.cmake names the folders), or the host's for the native build.
find_program(TARVO_PROTOC protoc)
if(NOT TARVO_PROTOC)
  message(FATAL_ERROR "protoc not found: run tools/setup/setup.sh (package protobuf-compiler)")
endif()

if(TARVO_NATIVE)
  find_package(Protobuf REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
  add_library(tarvo::protobuf ALIAS protobuf::libprotobuf)
  add_library(tarvo::jsoncpp ALIAS PkgConfig::JSONCPP)
  if(NOT TARGET GTest::gtest_main)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  return()
endif()

set(TARVO_DEPS_FILE "$ENV{HOME}/.cache/tarvotool/deps/deps.cmake" CACHE FILEPATH
    "Paths of the cross-built libraries, written by tools/setup/deps.sh")
if(NOT EXISTS "${TARVO_DEPS_FILE}")
  message(FATAL_ERROR "Cross-built libraries missing (${TARVO_DEPS_FILE}): run tools/setup/setup.sh")
endif()
include("${TARVO_DEPS_FILE}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARVO_DEPS_FILE}")

function(tarvo_import_static name dir lib)
  if(NOT EXISTS "${dir}/lib/${lib}")
    message(FATAL_ERROR "${dir}/lib/${lib} missing: run tools/setup/setup.sh")
  endif()
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${dir}/lib/${lib}"
                        INTERFACE_INCLUDE_DIRECTORIES "${dir}/include")
endfunction()

tarvo_import_static(tarvo::protobuf "${TARVO_PROTOBUF_DIR}" libprotobuf.a)
tarvo_import_static(tarvo::jsoncpp "${TARVO_JSONCPP_DIR}" libjsoncpp.a)
tarvo_import_static(tarvo_gtest "${TARVO_GTEST_DIR}" libgtest.a)
tarvo_import_static(tarvo_gtest_main "${TARVO_GTEST_DIR}" libgtest_main.a)
tarvo_import_static(tarvo_gmock "${TARVO_GTEST_DIR}" libgmock.a)
set_property(TARGET tarvo_gtest_main APPEND PROPERTY INTERFACE_LINK_LIBRARIES tarvo_gtest)
set_property(TARGET tarvo_gmock APPEND PROPERTY INTERFACE_LINK_LIBRARIES tarvo_gtest)
add_library(GTest::gtest ALIAS tarvo_gtest)
add_library(GTest::gtest_main ALIAS tarvo_gtest_main)
add_library(GTest::gmock ALIAS tarvo_gmock)

# Every cross-built test runs through the Wine bench.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/tools/wine/wine-run.sh" CACHE FILEPATH "" FORCE)
