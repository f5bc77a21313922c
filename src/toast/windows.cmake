# Toasts of the Windows program: the notification runtime (combase.dll,
# found at run time), else balloons of a notification icon.
add_library(toast STATIC toast_win.cc toast_xml.cc notification_runtime_win.cc balloon_win.cc)
target_link_libraries(toast PUBLIC common PRIVATE platform fmt::fmt shell32 user32)
