# Run by ctest as a test of its own: installs the build into a fresh folder
# twice and checks the installed folder is a whole portable Zovidiz — the
# program and its FBX import program side by side (the FBX session looks
# beside the program first) and runnable from there, the factory data, an
# appdata.json that makes the folder the data folder — and that the second
# install refreshes factory files but keeps the user's settings.
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR PREFIX)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")

function(install_once)
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install failed (${rc}):\n${out}${err}")
  endif()
endfunction()

function(expect_file path)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "the install has no ${path}")
  endif()
endfunction()

install_once()
foreach(path zovidiz zovidiz-fbx-import shaders ui preferences/views.xml shortcuts/main.xml)
  expect_file(${path})
endforeach()
file(READ "${PREFIX}/appdata.json" appdata)
if(NOT appdata MATCHES "\"portable\": *1")
  message(FATAL_ERROR "the installed appdata.json does not make the folder portable: ${appdata}")
endif()

# The installed import program runs on its own (no library of the build
# tree): without arguments it prints its usage and ends with 64.
execute_process(COMMAND "${PREFIX}/zovidiz-fbx-import" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 64 OR NOT err MATCHES "usage: zovidiz-fbx-import")
  message(FATAL_ERROR "the installed zovidiz-fbx-import did not run (${rc}): ${err}")
endif()

# The user's settings survive a second install; a factory file changed in
# the folder is refreshed.
file(WRITE "${PREFIX}/preferences/views.xml" "user's own\n")
file(WRITE "${PREFIX}/appdata.json" "{ \"portable\": 0 }\n")
file(GLOB shaders LIST_DIRECTORIES false "${PREFIX}/shaders/*/*")
list(GET shaders 0 factory)
file(READ "${factory}" original)
file(WRITE "${factory}" "damaged\n")
install_once()
file(READ "${PREFIX}/preferences/views.xml" views)
file(READ "${PREFIX}/appdata.json" appdata)
file(READ "${factory}" refreshed)
if(NOT views STREQUAL "user's own\n" OR NOT appdata STREQUAL "{ \"portable\": 0 }\n")
  message(FATAL_ERROR "a second install overwrote the user's settings")
endif()
if(NOT refreshed STREQUAL original)
  message(FATAL_ERROR "a second install did not refresh ${factory}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
