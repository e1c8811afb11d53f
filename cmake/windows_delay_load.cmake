# Node-API on Windows, applied to every addon target (every target whose
# suffix is ".node") once the project's folders are defined. Included by the
# root CMakeLists.txt when building for Windows.
#
# An addon imports its Node-API functions from "node.exe" through a
# delay-load import library, so that they are bound on first use rather than
# by the loader; the hook resolveHostModule (src/addon/host_binding.cpp),
# compiled into each addon, then binds them to the process's libnode.dll or
# main executable, whatever that is called. The driver DLL is named as the
# addon loads it, quorvel_driver.dll, without mingw's "lib" prefix.

execute_process(COMMAND node -p "require('node-api-headers').def_paths.node_api_def"
                WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE QUORVEL_NODE_API_DEF OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _quorvel_def_result)
if(NOT _quorvel_def_result EQUAL 0 OR NOT EXISTS "${QUORVEL_NODE_API_DEF}")
  message(FATAL_ERROR "node_api.def of the node-api-headers package not found (npm ci first)")
endif()
if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "dlltool not found (the toolchain file names it)")
endif()

# node_api.def lists every Node-API function, the js_native_api ones included.
set(QUORVEL_NODE_API_DELAY_DIR ${CMAKE_BINARY_DIR}/node_api_delay)
set(QUORVEL_NODE_API_DELAY_LIB ${QUORVEL_NODE_API_DELAY_DIR}/libnode_api_delayed.a)
file(MAKE_DIRECTORY ${QUORVEL_NODE_API_DELAY_DIR})
# dlltool names the library's symbols after the output path it is given, so
# it runs beside its output and is given the bare name.
add_custom_command(OUTPUT ${QUORVEL_NODE_API_DELAY_LIB}
  COMMAND ${CMAKE_DLLTOOL} --input-def ${QUORVEL_NODE_API_DEF} --dllname node.exe
          --output-delaylib libnode_api_delayed.a
  WORKING_DIRECTORY ${QUORVEL_NODE_API_DELAY_DIR}
  DEPENDS ${QUORVEL_NODE_API_DEF}
  COMMENT "Delay-load import library of the Node-API functions from node.exe"
  VERBATIM)
add_custom_target(quorvel_node_api_delayed DEPENDS ${QUORVEL_NODE_API_DELAY_LIB})

set(QUORVEL_HOST_BINDING_SOURCE ${CMAKE_SOURCE_DIR}/src/addon/host_binding.cpp)
set(QUORVEL_DELAY_TABLE_END_SOURCE ${CMAKE_SOURCE_DIR}/cmake/windows/delay_import_table_end.cpp)
find_program(QUORVEL_NODE node REQUIRED NO_CMAKE_FIND_ROOT_PATH)

function(quorvel_bind_node_api_on_first_use target)
  add_dependencies(${target} quorvel_node_api_delayed)
  target_link_libraries(${target} PRIVATE ${QUORVEL_NODE_API_DELAY_LIB})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QUORVEL_NODE_API_DELAY_LIB})
  target_sources(${target} PRIVATE ${QUORVEL_DELAY_TABLE_END_SOURCE})
  # GNU ld leaves the PE header's delay-import directory empty; it is filled
  # in after each link (a build step of its own, as a target's POST_BUILD
  # can only be added in the target's folder).
  set(stamp ${QUORVEL_NODE_API_DELAY_DIR}/${target}.directory-set)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${QUORVEL_NODE} ${CMAKE_SOURCE_DIR}/scripts/windows/set_delay_import_directory.js
            $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${target} ${CMAKE_SOURCE_DIR}/scripts/windows/set_delay_import_directory.js
            ${CMAKE_SOURCE_DIR}/scripts/windows/pe_image.js
    COMMENT "Delay-import directory of ${target}"
    VERBATIM)
  add_custom_target(${target}_delay_import_directory ALL DEPENDS ${stamp})
  get_target_property(sources ${target} SOURCES)
  if(NOT QUORVEL_HOST_BINDING_SOURCE IN_LIST sources)
    # An addon other than quorvel_native (the test harness) gets the same
    # hook; its own include path need not reach src/.
    target_sources(${target} PRIVATE ${QUORVEL_HOST_BINDING_SOURCE})
    set_source_files_properties(${QUORVEL_HOST_BINDING_SOURCE} TARGET_DIRECTORY ${target}
      PROPERTIES INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/src)
  endif()
endfunction()

function(quorvel_collect_targets directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    quorvel_collect_targets(${subdirectory} nested)
    list(APPEND targets ${nested})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

quorvel_collect_targets(${CMAKE_SOURCE_DIR} _quorvel_targets)
foreach(target ${_quorvel_targets})
  get_target_property(suffix ${target} SUFFIX)
  if(suffix STREQUAL ".node")
    quorvel_bind_node_api_on_first_use(${target})
  endif()
endforeach()

set_target_properties(quorvel_driver PROPERTIES PREFIX "" IMPORT_PREFIX "")

# Tests that only the Windows form has.
if(QUORVEL_BUILD_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/test/windows/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/test/windows ${CMAKE_BINARY_DIR}/test/windows)
endif()
