# The Windows build's own prerequisites, set up before the project's folders
# so that their find_package() calls find them. Included by the root
# CMakeLists.txt when building for Windows; only the mingw-w64 cross build
# (cmake/mingw-w64-x86_64.cmake) is set up.
if(NOT MINGW)
  message(FATAL_ERROR "The Windows build is set up for mingw-w64 only (cmake/mingw-w64-x86_64.cmake)")
endif()
# Package redirects (below) need 3.24.
cmake_minimum_required(VERSION 3.24)
include(CMakePackageConfigHelpers)

# The C++ runtime and winpthread are linked into each binary, so that the
# addon, its driver DLL and the test programs need nothing beside them but
# each other and Windows' own DLLs.
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)

# Header-only nlohmann-json from Debian's host package. Only its own folder is
# copied and put on the include path: adding /usr/include itself would put
# glibc's headers in front of the Windows ones.
find_path(QUORVEL_HOST_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp
  PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUORVEL_HOST_NLOHMANN_JSON_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install Debian's nlohmann-json3-dev")
endif()
set(QUORVEL_NLOHMANN_JSON_INCLUDE ${CMAKE_BINARY_DIR}/header_only/include)
file(COPY ${QUORVEL_HOST_NLOHMANN_JSON_INCLUDE}/nlohmann DESTINATION ${QUORVEL_NLOHMANN_JSON_INCLUDE})
file(STRINGS ${QUORVEL_NLOHMANN_JSON_INCLUDE}/nlohmann/json.hpp _quorvel_json_version_lines
  REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) ")
if(EXISTS ${QUORVEL_NLOHMANN_JSON_INCLUDE}/nlohmann/detail/abi_macros.hpp)
  file(STRINGS ${QUORVEL_NLOHMANN_JSON_INCLUDE}/nlohmann/detail/abi_macros.hpp _quorvel_json_abi_lines
    REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) ")
  list(APPEND _quorvel_json_version_lines ${_quorvel_json_abi_lines})
endif()
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "NLOHMANN_JSON_VERSION_${part} +([0-9]+)" _ "${_quorvel_json_version_lines}")
  set(_quorvel_json_${part} ${CMAKE_MATCH_1})
endforeach()
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/nlohmann_json-config.cmake
"if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES \"${QUORVEL_NLOHMANN_JSON_INCLUDE}\")
endif()
")
write_basic_package_version_file(${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/nlohmann_json-config-version.cmake
  VERSION ${_quorvel_json_MAJOR}.${_quorvel_json_MINOR}.${_quorvel_json_PATCH}
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)

if(QUORVEL_BUILD_TESTS)
  # GoogleTest from Debian's sources, built with the cross compiler; the
  # targets it defines (GTest::gtest, GTest::gtest_main, ...) are what the
  # test folders' find_package(GTest) then finds.
  find_path(QUORVEL_GOOGLETEST_SOURCE_DIR CMakeLists.txt
    PATHS /usr/src/googletest NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT QUORVEL_GOOGLETEST_SOURCE_DIR)
    message(FATAL_ERROR "GoogleTest sources not found in /usr/src/googletest: install Debian's googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QUORVEL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
    "# GTest::gtest and GTest::gtest_main are built from source in this project.\n")
  file(STRINGS ${QUORVEL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt _quorvel_gtest_version_line
    REGEX "set\\(GOOGLETEST_VERSION ")
  string(REGEX MATCH "[0-9]+(\\.[0-9]+)*" _quorvel_gtest_version "${_quorvel_gtest_version_line}")
  write_basic_package_version_file(${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config-version.cmake
    VERSION ${_quorvel_gtest_version} COMPATIBILITY AnyNewerVersion ARCH_INDEPENDENT)

  # The test programs are Windows executables: CTest runs them under wine,
  # in the build's own wine prefix (scripts/windows/wine.js prepares it), and
  # asks them for their test lists only when the tests run, so that building
  # needs no wine.
  find_program(QUORVEL_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  set(QUORVEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the Windows tests run in")
  if(QUORVEL_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${QUORVEL_WINEPREFIX} WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= ${QUORVEL_WINE64})
  endif()
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
