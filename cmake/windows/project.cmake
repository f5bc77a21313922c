# The Windows x64 program (mingw-w64 cross build, preset "windows"). Included
# by the top-level CMakeLists.txt in place of the Linux configuration: the
# same folders, their *_win.cc backends, libraries from the recipe cache,
# resources compiled from .rc files and tests run under wine.
enable_language(RC)
include(${CMAKE_CURRENT_LIST_DIR}/deps.cmake)
set(VELNORA_7Z_LIBRARY ${VELNORA_WIN_7Z_DLL})
# The tests that load or compare the library find it beside them
# (tests/support/seven_zip.h).
configure_file(${VELNORA_7Z_LIBRARY} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/7za.dll COPYONLY)
find_package(Threads REQUIRED)
include(${PROJECT_SOURCE_DIR}/cmake/velnora.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/layers.cmake)

add_compile_options(-Wall -Wextra -Wpedantic -Werror=return-type -Wno-restrict)
# Smaller code; unused sections are dropped at link time.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)
# _POSIX_THREAD_SAFE_FUNCTIONS: the C runtime's localtime_r and gmtime_r.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _POSIX_THREAD_SAFE_FUNCTIONS)
# Tests that need the Linux-only helper programs (the devserver, the demo
# packages) name them with add_dependencies; here those targets do not
# exist, and the tests themselves are left out by name below.
set(CMAKE_WARN_DEPRECATED OFF CACHE BOOL "" FORCE)
cmake_policy(SET CMP0046 OLD)

# velnora_test on Windows: one ctest per test program, run under wine
# (CMAKE_CROSSCOMPILING_EMULATOR, cmake/windows/wine-run.sh).
# Test programs that need what only the Linux build has (the diagnosis
# tests fork a child that becomes another user, and plant links with
# std::filesystem, whose create_symlink libstdc++ does not implement for
# mingw-w64; the window toolkit's tests): configured, so the folders' CMake
# files apply to them as written, but neither built nor run. (The devserver and the collector reach the
# others through wine-run.sh's starter.)
set(VELNORA_WIN_SKIPPED_TESTS
  feedback_test
  wrapper_test windows_test)
# The tests' helpers (tests/support, header-only here: of its helper
# programs only velnora-argv-echo is built for Windows, below).
add_library(test_support INTERFACE)
target_include_directories(test_support INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(test_support INTERFACE platform)
# The program the process and self-update tests start and read back.
add_executable(velnora-argv-echo tests/support/argv_echo.cc)
target_link_libraries(velnora-argv-echo PRIVATE platform nlohmann_json::nlohmann_json)
# Programs whose product code reads the tests' CA file and settings as an
# unelevated run does: wine starts every program elevated and keeps no
# security descriptor on files, and an elevated run trusts no file a user
# could change, so they are started with the limited token
# (velnora-run-limited).
set(VELNORA_WIN_LIMITED_TESTS http_test tool_net_test tool_self_update_test tool_feedback_test)
# Cases of a program that do not run here, each with its reason.
include(${CMAKE_CURRENT_LIST_DIR}/excluded_cases.cmake)
function(velnora_test name)
  cmake_parse_arguments(T "" "TIMEOUT;LOCK" "SOURCES;LIBS" ${ARGN})
  if(name IN_LIST VELNORA_WIN_SKIPPED_TESTS)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(filter)
  if(VELNORA_WIN_EXCLUDED_${name})
    list(JOIN VELNORA_WIN_EXCLUDED_${name} ":" cases)
    set(filter --gtest_filter=-${cases})
  endif()
  # Programs that clear the product's keys and folders (tests/support's
  # fresh machine) share the one machine of the wine prefix.
  set(locks wine_${name})
  if(name IN_LIST VELNORA_WIN_MACHINE_TESTS)
    list(APPEND locks wine_machine)
  endif()
  if(T_LOCK)
    list(APPEND locks ${T_LOCK})
  endif()
  # Started by its Windows path (drive Z: is the host's root in the tests'
  # prefix) through a program that ends with the exit code Windows records
  # for it: velnora-run-limited, else velnora-exit-code. The host status of
  # a test program's own wine process reads 0 in some runs after it crashed.
  string(REPLACE "/" "\\" program "Z:${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.exe")
  if(name IN_LIST VELNORA_WIN_LIMITED_TESTS)
    add_test(NAME ${name} COMMAND velnora-run-limited ${program} ${filter})
  else()
    add_test(NAME ${name} COMMAND velnora-exit-code ${program} ${filter})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} RESOURCE_LOCK "${locks}"
    ENVIRONMENT "VELNORA_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endfunction()

# velnora_add_resources on Windows: real module resources, compiled by
# windres from a generated .rc file and found with FindResourceW.
function(velnora_add_resources target)
  set(args ${ARGN})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  set(text "")
  set(files "")
  list(LENGTH args n)
  set(i 0)
  while(i LESS n)
    list(GET args ${i} type)
    math(EXPR j "${i} + 1")
    list(GET args ${j} id)
    math(EXPR k "${i} + 2")
    list(GET args ${k} file)
    string(APPEND text "${id} ${type} \"${file}\"\n")
    list(APPEND files ${file})
    math(EXPR i "${i} + 3")
  endwhile()
  file(WRITE ${rc} "${text}")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${files}")
  target_sources(${target} PRIVATE ${rc})
  target_link_libraries(${target} PRIVATE platform)
endfunction()

enable_testing()
add_subdirectory(src/base)
add_subdirectory(src/platform)
add_subdirectory(src/common)
add_subdirectory(src/global_config)
add_subdirectory(src/device_id)
add_subdirectory(src/env)
add_subdirectory(src/devar)
add_subdirectory(src/doctor)
add_subdirectory(src/ipc)
add_subdirectory(src/telemetry)
add_subdirectory(src/feedback)
add_subdirectory(src/tool)
add_subdirectory(src/toast)
add_subdirectory(src/impl)
add_subdirectory(skin)
add_subdirectory(src/ui)
add_subdirectory(src/wrapper)
add_subdirectory(src/boot)
# The programs the packages carry (Setup.exe, VelnoraStore.exe, ...) and
# velnora-ipc, as Windows programs for the scenarios under wine.
include_directories(${PROJECT_SOURCE_DIR})
add_subdirectory(tools/demo)
# Their names already end in .exe.
set_target_properties(demo-setup demo-store demo-engine demo-launcher demo-uninstall PROPERTIES SUFFIX "")
add_subdirectory(tools/velnora-ipc)
# The downloader's command-line front end, which devar_crash_test starts and
# kills (its own test, devar_get_test, reads devar-get's output through the
# POSIX program runner and stays in the Linux build).
add_executable(devar-get tools/devar-get/main.cc)
target_link_libraries(devar-get PRIVATE devar)
add_subdirectory(tests/windows)

velnora_check_layers()
