# The toolkit in the Windows program: the same model (pugixml, libzip
# cross-built by cmake/windows/build-ui-deps.sh), the Windows canvas and
# window host (backend/windows.cmake) and the same window classes.
add_library(ui STATIC
  controls.cc
  geometry.cc
  paint_manager.cc
  skin_archive.cc
)
target_link_libraries(ui PUBLIC platform common PRIVATE velnora_win_pugixml velnora_win_zip)

add_subdirectory(backend)
add_subdirectory(window)
