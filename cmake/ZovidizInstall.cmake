# An installed Zovidiz is one portable folder, laid out as scripts/run lays
# out the build's bin folder: the program with the FBX import program beside
# it (where the FBX session looks for it first), the default data folder's
# contents, and an appdata.json that makes the folder its own data folder.
# The program writes its settings there, so install it where its user may
# write, e.g.  cmake --install build/release --prefix ~/zovidiz
# Without a prefix it goes to the build's "install" folder, never over a
# system folder. A later install refreshes the program and its factory data
# but keeps what the user owns: the preferences and shortcuts files already
# there and their own appdata.json.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${PROJECT_BINARY_DIR}/install" CACHE PATH "Install folder" FORCE)
endif()

install(TARGETS zovidiz zovidiz-fbx-import RUNTIME DESTINATION .)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/data/" DESTINATION .
        PATTERN "preferences" EXCLUDE
        PATTERN "shortcuts" EXCLUDE)
install(CODE "set(zv_data \"${PROJECT_SOURCE_DIR}/data\")")
install(CODE [[
  set(zv_folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  foreach(zv_user preferences shortcuts)
    file(GLOB_RECURSE zv_files LIST_DIRECTORIES false RELATIVE "${zv_data}/${zv_user}"
         "${zv_data}/${zv_user}/*")
    foreach(zv_file IN LISTS zv_files)
      set(zv_to "${zv_folder}/${zv_user}/${zv_file}")
      if(EXISTS "${zv_to}")
        message(STATUS "Kept: ${zv_to}")
      else()
        get_filename_component(zv_dir "${zv_to}" DIRECTORY)
        file(COPY "${zv_data}/${zv_user}/${zv_file}" DESTINATION "${zv_dir}")
        message(STATUS "Installing: ${zv_to}")
      endif()
    endforeach()
  endforeach()
  if(NOT EXISTS "${zv_folder}/appdata.json")
    file(WRITE "${zv_folder}/appdata.json" "{ \"portable\": 1 }\n")
    message(STATUS "Installing: ${zv_folder}/appdata.json")
  endif()
]])
