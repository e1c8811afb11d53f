# libhdf5, which the driver reads HDF5 event files with (the layouts of
# public datasets: quorvel_driver/src/files/hdf5_*).
#
# Defines the target quorvel_hdf5 and QUORVEL_HDF5_FOUND. Linux: Debian's
# serial libhdf5-dev (headers in hdf5/serial/), required; its filter
# plugins (blosc, LZF) are found by libhdf5 itself at run time in its
# built-in plugin folder. Windows (mingw-w64): libhdf5 built from Debian's
# source package when scripts/windows/build.js names its build in
# QUORVEL_HDF5_ROOT; without it the driver is built without HDF5 and refuses
# those files, saying so.
include_guard(GLOBAL)

set(QUORVEL_HDF5_FOUND OFF)
if(NOT WIN32)
  find_path(QUORVEL_HDF5_INCLUDE hdf5.h PATH_SUFFIXES hdf5/serial)
  find_library(QUORVEL_HDF5_LIBRARY NAMES hdf5_serial hdf5 PATH_SUFFIXES hdf5/serial)
  if(NOT QUORVEL_HDF5_INCLUDE OR NOT QUORVEL_HDF5_LIBRARY)
    message(FATAL_ERROR "libhdf5 not found: install Debian's libhdf5-dev")
  endif()
  add_library(quorvel_hdf5 INTERFACE)
  target_include_directories(quorvel_hdf5 SYSTEM INTERFACE ${QUORVEL_HDF5_INCLUDE})
  # dlopen makes liblzf global for the LZF plugin (files/hdf5_library.cpp).
  target_link_libraries(quorvel_hdf5 INTERFACE ${QUORVEL_HDF5_LIBRARY} ${CMAKE_DL_LIBS})
  set(QUORVEL_HDF5_FOUND ON)
  return()
endif()

set(QUORVEL_HDF5_ROOT "" CACHE PATH "libhdf5 and its filters built for mingw-w64 (include/, lib/)")
if(QUORVEL_HDF5_ROOT AND EXISTS ${QUORVEL_HDF5_ROOT}/include/hdf5.h)
  add_library(quorvel_hdf5 INTERFACE)
  target_include_directories(quorvel_hdf5 SYSTEM INTERFACE ${QUORVEL_HDF5_ROOT}/include)
  file(GLOB _quorvel_hdf5_libraries ${QUORVEL_HDF5_ROOT}/lib/*.a)
  target_link_libraries(quorvel_hdf5 INTERFACE ${_quorvel_hdf5_libraries})
  set(QUORVEL_HDF5_FOUND ON)
else()
  add_library(quorvel_hdf5 INTERFACE)
endif()
