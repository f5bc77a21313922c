# The Windows canvas (GDI+) and window host (Win32): only DLLs that ship
# with Windows (gdiplus, user32, gdi32, shlwapi).
add_library(ui_backend STATIC
  gdiplus_canvas_win.cc
  gdiplus_images_win.cc
  win32_display_win.cc
  win32_window_host_win.cc
)
target_link_libraries(ui_backend PUBLIC ui platform common PRIVATE gdiplus shlwapi user32 gdi32)
