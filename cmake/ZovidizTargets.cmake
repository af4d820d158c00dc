# The program's static libraries, one per layer (see README "Architecture").
# Each links only the libraries of the layers below it, so a call upward
# fails to link; tests/layers/check_layers.py fails on an include upward.

set(ZV_LIBRARIES "" CACHE INTERNAL "")

# zv_library(NAME <target> DIRS <folders below src>... [KERNEL] [FILES <files below src>...]
#            [EXCLUDE <regex>...] [LIBS <targets>...])
# DIRS: every source below the folders; FILES: single sources (without
# extension: the .h and .cpp of that name) that belong to this library
# although their folder builds another. EXCLUDE drops sources whose path
# matches. KERNEL: a headless kernel that links only the given LIBS (no Qt,
# no GL).
function(zv_library)
  cmake_parse_arguments(ARG "KERNEL" "NAME" "DIRS;FILES;EXCLUDE;LIBS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE dir_sources CONFIGURE_DEPENDS
      "${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp"
      "${PROJECT_SOURCE_DIR}/src/${dir}/*.h"
      "${PROJECT_SOURCE_DIR}/src/${dir}/*.ui"
      "${PROJECT_SOURCE_DIR}/src/${dir}/*.qrc")
    list(APPEND sources ${dir_sources})
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  foreach(file IN LISTS ARG_FILES)
    foreach(ext h cpp)
      if(EXISTS "${PROJECT_SOURCE_DIR}/src/${file}.${ext}")
        list(APPEND sources "${PROJECT_SOURCE_DIR}/src/${file}.${ext}")
      endif()
    endforeach()
  endforeach()
  list(FILTER sources INCLUDE REGEX "\\.cpp$|\\.h$|\\.ui$|\\.qrc$")
  set(has_cpp "${sources}")
  list(FILTER has_cpp INCLUDE REGEX "\\.cpp$")
  if(NOT has_cpp)
    return()
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  if(ARG_KERNEL)
    target_compile_options(${ARG_NAME} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LIBS})
  else()
    target_link_libraries(${ARG_NAME} PUBLIC zv_deps ${ARG_LIBS})
  endif()
  set(ZV_LIBRARIES ${ZV_LIBRARIES} ${ARG_NAME} CACHE INTERNAL "")
endfunction()
