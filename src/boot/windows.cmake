# Entry, start-up and shut-down of the Windows program; the installer
# executable with its resources (the 7-Zip library, the skin, the icon, the
# manifest: per-monitor DPI awareness).
add_library(boot STATIC
  firewall_rule.cc
  front_ends.cc
  initialize.cc
  single_instance.cc
  startup_services.cc
)
target_link_libraries(boot PUBLIC global_config common platform ipc env telemetry device_id wrapper impl ui
  CURL::libcurl)

# A windowed program (no console of its own), as the installer is.
add_executable(VelnoraInstaller WIN32 main.cc)
target_link_libraries(VelnoraInstaller PRIVATE boot)
target_link_options(VelnoraInstaller PRIVATE -s)
velnora_add_resources(VelnoraInstaller
  CUSTOM 103 ${VELNORA_7Z_LIBRARY}
  ZIPRES 102 ${VELNORA_SKIN_ZIP}
  ICON 101 ${VELNORA_ICON_ICO}
  24 1 ${PROJECT_SOURCE_DIR}/cmake/windows/installer.manifest)
add_dependencies(VelnoraInstaller skin_zip)

velnora_test(boot_test
  SOURCES boot_test.cc
  LIBS boot)
