# SQLite, which the driver reads rosbag2 bags (.db3) with: the target
# quorvel_sqlite.
#
# Linux: Debian's libsqlite3-dev. Windows (mingw-w64): Debian has no mingw
# build of SQLite, so it is compiled here from Debian's own source package of
# the same version, which the prerequisite step unpacks
# (scripts/prerequisites/prerequisites.js) and scripts/windows/build.js names in
# QUORVEL_SQLITE_SOURCE_DIR. The package holds SQLite's source tree, not
# its amalgamation: the amalgamation (sqlite3.c, sqlite3.h) is made from it
# on the build machine by the tree's own configure and make (a host C
# compiler and tclsh), once per build folder, and then compiled with one
# call of the cross compiler.
include_guard(GLOBAL)

if(NOT WIN32)
  find_package(SQLite3 REQUIRED)
  add_library(quorvel_sqlite INTERFACE)
  target_link_libraries(quorvel_sqlite INTERFACE SQLite::SQLite3)
  return()
endif()

enable_language(C)
set(QUORVEL_SQLITE_SOURCE_DIR "" CACHE PATH "Debian's SQLite source package, unpacked (sqlite3-<version>/)")
if(NOT EXISTS ${QUORVEL_SQLITE_SOURCE_DIR}/tool/mksqlite3c.tcl)
  message(FATAL_ERROR "Debian's SQLite sources are not at QUORVEL_SQLITE_SOURCE_DIR (${QUORVEL_SQLITE_SOURCE_DIR}): npm run build:windows fetches and names them")
endif()
find_program(QUORVEL_HOST_CC NAMES gcc cc NO_CMAKE_FIND_ROOT_PATH)
find_program(QUORVEL_TCLSH NAMES tclsh tclsh8.6 NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUORVEL_HOST_CC OR NOT QUORVEL_TCLSH)
  message(FATAL_ERROR "the SQLite amalgamation is made with a host C compiler and tclsh: install Debian's gcc and tcl")
endif()

set(_quorvel_sqlite_dir ${CMAKE_BINARY_DIR}/sqlite-amalgamation)
file(MAKE_DIRECTORY ${_quorvel_sqlite_dir})
# configure's and make's output go to logs beside the amalgamation.
add_custom_command(
  OUTPUT ${_quorvel_sqlite_dir}/sqlite3.c ${_quorvel_sqlite_dir}/sqlite3.h
  COMMAND sh -c "CC='${QUORVEL_HOST_CC}' TCLSH_CMD='${QUORVEL_TCLSH}' sh '${QUORVEL_SQLITE_SOURCE_DIR}/configure' --disable-tcl --disable-readline > configure.log 2>&1 && make sqlite3.c > make.log 2>&1"
  WORKING_DIRECTORY ${_quorvel_sqlite_dir}
  DEPENDS ${QUORVEL_SQLITE_SOURCE_DIR}/VERSION
  COMMENT "SQLite amalgamation from Debian's sources"
  VERBATIM)
add_library(quorvel_sqlite STATIC ${_quorvel_sqlite_dir}/sqlite3.c)
target_include_directories(quorvel_sqlite SYSTEM PUBLIC ${_quorvel_sqlite_dir})
# What the driver needs: reading, from several threads (one connection
# each), without extensions loaded from files. Warnings are SQLite's own
# business.
target_compile_definitions(quorvel_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_OMIT_DEPRECATED)
target_compile_options(quorvel_sqlite PRIVATE -w)
