# The toolkit in the Windows program: for now only the screen facts the
# start-up reports; the Win32 window host and canvas are the next step.
add_library(ui STATIC screen_win.cc win32_calls_win.cc)
target_link_libraries(ui PUBLIC platform common PRIVATE user32 gdi32)
