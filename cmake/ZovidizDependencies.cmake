# Third-party libraries, all from Debian's packages (scripts/setup installs them).

set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTOUIC ON)
set(CMAKE_AUTORCC ON)

find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network UiTools OpenGL Test)

set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)

find_package(TBB 2021 CONFIG REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(tinyxml2 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
# Cbc over Clp: the Patch tool's division balancing.
pkg_check_modules(COIN REQUIRED IMPORTED_TARGET cbc osi-clp clp)
find_package(Backward CONFIG REQUIRED)
find_package(assimp 5.2 CONFIG REQUIRED)
# TIFF output of baked maps.
find_package(TIFF REQUIRED)

# Everything every library of the program compiles against. Heavy libraries
# (OpenVDB, OpenMesh, solvers) are linked only by the libraries that use them.
add_library(zv_deps INTERFACE)
target_compile_definitions(zv_deps INTERFACE QT_NO_KEYWORDS)
target_compile_options(zv_deps INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_link_libraries(zv_deps INTERFACE
  Qt5::Core Qt5::Gui Qt5::Widgets Qt5::Network Qt5::UiTools Qt5::OpenGL
  OpenGL::GL OpenGL::GLU
  TBB::tbb
  Eigen3::Eigen
  tinyxml2::tinyxml2 PkgConfig::TINYXML)

# Sketch network and quad patches: OpenMesh for the patch mesh, lp_solve 5.5
# for the small pattern programs. lp_solve ships only static archives and no
# CMake files; its header defines short macros, so only one source includes it.
if(NOT TARGET OpenMeshCore)
  find_package(OpenMesh REQUIRED CONFIG)
endif()
if(NOT TARGET zv_lpsolve)
  find_path(LPSOLVE_INCLUDE_DIR lpsolve/lp_lib.h REQUIRED)
  find_library(LPSOLVE_LIBRARY NAMES lpsolve55_pic lpsolve55 REQUIRED)
  find_library(COLAMD_LIBRARY NAMES colamd REQUIRED)
  add_library(zv_lpsolve INTERFACE)
  target_include_directories(zv_lpsolve SYSTEM INTERFACE "${LPSOLVE_INCLUDE_DIR}")
  target_link_libraries(zv_lpsolve INTERFACE "${LPSOLVE_LIBRARY}" "${COLAMD_LIBRARY}" dl m)
endif()

# Glue: OpenVDB's level sets, in one kernel library. Its Find module needs
# Boost iostreams and sets BUILD_SHARED_LIBS, so every add_library names
# STATIC or SHARED.
if(NOT TARGET OpenVDB::openvdb)
  list(APPEND CMAKE_MODULE_PATH /usr/lib/x86_64-linux-gnu/cmake/OpenVDB)
  find_package(OpenVDB REQUIRED)
endif()
