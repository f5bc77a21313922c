# The platform layer of the Windows program: the Windows backends (*_win.cc)
# beside the shared code. Included from CMakeLists.txt when building for
# Windows.
add_library(platform STATIC
  command_line.cc
  web_address.cc
  registry_value.cc
  wide_text_win.cc
  error_win.cc
  registry_win.cc
  paths_win.cc
  path_names.cc
  named_mutex_win.cc
  resource_win.cc
  dynamic_library_win.cc
  process_win.cc
  drop_elevation_win.cc
  channel_win.cc
  file_win.cc
  socket_win.cc
  shell_link_win.cc
  firewall_win.cc
  drives_win.cc
  crash_logger_win.cc
  code_page_win.cc
  clipboard_win.cc
  folder_picker_win.cc
  machine_facts_win.cc
  graphics_win.cc
  admin_only_win.cc
  installed_products_win.cc
)
target_include_directories(platform PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(platform PUBLIC base Threads::Threads
  PRIVATE advapi32 userenv shell32 ole32 oleaut32 uuid ws2_32 iphlpapi opengl32 gdi32 user32)

velnora_test(platform_test
  SOURCES command_line_test.cc
    resource_test.cc
    socket_test.cc
    registry_win_test.cc
    named_mutex_win_test.cc
    channel_win_test.cc
    process_win_test.cc
    paths_win_test.cc
    file_win_test.cc
    shell_link_win_test.cc
    firewall_win_test.cc
    admin_only_win_test.cc
  LIBS platform nlohmann_json::nlohmann_json)
# velnora-argv-echo (tests/support) reports the arguments its main was given.
add_dependencies(platform_test velnora-argv-echo)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/resource_sample.bin "resource bytes\n")
velnora_add_resources(platform_test CUSTOM 777 ${CMAKE_CURRENT_BINARY_DIR}/resource_sample.bin)
