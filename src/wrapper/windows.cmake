# The front ends of the Windows program: the base and the silent mode. The
# windows and boxes need the toolkit's Windows backends (the next step).
add_library(wrapper STATIC
  install_ctrl_code.cc
  install_reports.cc
  install_silent.cc
  install_wrapper.cc
  tiny_message_box_win.cc
)
target_link_libraries(wrapper PUBLIC impl tool telemetry ipc global_config common platform ui
  nlohmann_json::nlohmann_json)
