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

set(QUORVEL_HDF5_ROOT "" CACHE PATH "libhdf5 and zlib built for mingw-w64 (include/, lib/)")
set(QUORVEL_BLOSC_SOURCE_DIR "" CACHE PATH "Debian's c-blosc source package, unpacked")
set(QUORVEL_LZF_SOURCE_DIR "" CACHE PATH "Debian's liblzf source package, unpacked")
add_library(quorvel_hdf5 INTERFACE)
if(NOT QUORVEL_HDF5_ROOT OR NOT EXISTS ${QUORVEL_HDF5_ROOT}/include/hdf5.h OR NOT EXISTS ${QUORVEL_BLOSC_SOURCE_DIR}/blosc/blosc.c
   OR NOT EXISTS ${QUORVEL_LZF_SOURCE_DIR}/lzf_d.c)
  message(STATUS "libhdf5 for Windows not given (QUORVEL_HDF5_ROOT, QUORVEL_BLOSC_SOURCE_DIR, QUORVEL_LZF_SOURCE_DIR): the driver refuses HDF5 files")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/compression_libraries.cmake)
enable_language(C)

# blosc's library with its LZ4, ZSTD and zlib codecs (the same LZ4 and ZSTD
# as AEDAT 4's), and the SSE2 shuffle of the x86-64 baseline.
set(_quorvel_blosc_dir ${QUORVEL_BLOSC_SOURCE_DIR}/blosc)
add_library(quorvel_blosc STATIC
  ${_quorvel_blosc_dir}/blosc.c ${_quorvel_blosc_dir}/blosclz.c ${_quorvel_blosc_dir}/fastcopy.c
  ${_quorvel_blosc_dir}/shuffle.c ${_quorvel_blosc_dir}/shuffle-generic.c ${_quorvel_blosc_dir}/bitshuffle-generic.c
  ${_quorvel_blosc_dir}/shuffle-sse2.c ${_quorvel_blosc_dir}/bitshuffle-sse2.c)
target_include_directories(quorvel_blosc SYSTEM PUBLIC ${_quorvel_blosc_dir} PRIVATE ${QUORVEL_HDF5_ROOT}/include)
target_compile_definitions(quorvel_blosc PRIVATE HAVE_LZ4 HAVE_ZSTD HAVE_ZLIB SHUFFLE_SSE2_ENABLED BLOSC_STATIC)
# Its own Windows threads beside winpthread, which every binary links
# statically: the names of its functions made its own.
foreach(_quorvel_name pthread_create pthread_cond_init pthread_cond_destroy pthread_cond_wait pthread_cond_signal
        pthread_cond_broadcast win32_pthread_join die)
  target_compile_definitions(quorvel_blosc PRIVATE ${_quorvel_name}=quorvel_blosc_${_quorvel_name})
endforeach()
target_compile_definitions(quorvel_blosc INTERFACE BLOSC_STATIC)
target_compile_options(quorvel_blosc PRIVATE -w -msse2)
# It asks the CPU for AVX2 with xgetbv (to pick a shuffle it is not built with).
set_source_files_properties(${_quorvel_blosc_dir}/shuffle.c PROPERTIES COMPILE_OPTIONS -mxsave)
target_link_libraries(quorvel_blosc PRIVATE quorvel_lz4 quorvel_zstd)

add_library(quorvel_lzf STATIC ${QUORVEL_LZF_SOURCE_DIR}/lzf_c.c ${QUORVEL_LZF_SOURCE_DIR}/lzf_d.c)
target_include_directories(quorvel_lzf SYSTEM PUBLIC ${QUORVEL_LZF_SOURCE_DIR})
# Its 64-bit Windows branch spells the type as MSVC does.
target_compile_definitions(quorvel_lzf PRIVATE _int64=__int64)
target_compile_options(quorvel_lzf PRIVATE -w)

target_include_directories(quorvel_hdf5 SYSTEM INTERFACE ${QUORVEL_HDF5_ROOT}/include)
target_link_libraries(quorvel_hdf5 INTERFACE ${QUORVEL_HDF5_ROOT}/lib/libhdf5.a quorvel_blosc quorvel_lzf quorvel_lz4 quorvel_zstd
  ${QUORVEL_HDF5_ROOT}/lib/libz.a shlwapi)
# No plugins there: the driver registers the blosc and LZF filters itself
# (files/hdf5_filters.cpp).
target_compile_definitions(quorvel_hdf5 INTERFACE QUORVEL_HDF5_OWN_FILTERS=1)
set(QUORVEL_HDF5_FOUND ON)
