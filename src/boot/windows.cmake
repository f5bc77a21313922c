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
# The 7-Zip library is carried gzip-compressed (0.73 MB -> 0.34 MB) and
# inflated when it is written out.
set(packed_7z ${CMAKE_CURRENT_BINARY_DIR}/7za.dll.gz)
add_custom_command(OUTPUT ${packed_7z}
  COMMAND gzip -9 -n -c ${VELNORA_7Z_LIBRARY} > ${packed_7z}
  DEPENDS ${VELNORA_7Z_LIBRARY}
  COMMENT "Compressing the 7-Zip library")
add_custom_target(packed_7z DEPENDS ${packed_7z})
velnora_add_resources(VelnoraInstaller
  CUSTOM 103 ${packed_7z}
  ZIPRES 102 ${VELNORA_SKIN_ZIP}
  ICON 101 ${VELNORA_ICON_ICO}
  24 1 ${PROJECT_SOURCE_DIR}/cmake/windows/installer.manifest)
add_dependencies(VelnoraInstaller skin_zip packed_7z)

velnora_test(boot_test
  SOURCES boot_test.cc
  LIBS boot)
