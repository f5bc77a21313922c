# Toasts of the Windows program: balloons of a notification icon.
add_library(toast STATIC toast_win.cc)
target_link_libraries(toast PUBLIC common PRIVATE fmt::fmt shell32 user32)
