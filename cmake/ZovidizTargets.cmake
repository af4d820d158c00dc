# Each folder of src/ builds one static library from the sources it holds.
# The libraries call one another in both directions (the hub, the scene and
# the main window know each other), so they are not linked to each other;
# executables link them all at once through zv_all, as one rescanned group.

set(ZV_LIBRARIES "" CACHE INTERNAL "")

# zv_library(NAME <target> DIR <folder below src> [KERNEL] [EXCLUDE <files>...] [LIBS <targets>...])
# KERNEL: a headless kernel that links only the given LIBS (no Qt, no GL).
function(zv_library)
  cmake_parse_arguments(ARG "KERNEL" "NAME;DIR" "EXCLUDE;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/src/${ARG_DIR}/*.cpp"
    "${PROJECT_SOURCE_DIR}/src/${ARG_DIR}/*.h"
    "${PROJECT_SOURCE_DIR}/src/${ARG_DIR}/*.ui"
    "${PROJECT_SOURCE_DIR}/src/${ARG_DIR}/*.qrc")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ex}$")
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
