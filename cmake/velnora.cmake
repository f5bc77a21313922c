# velnora_test(NAME SOURCES a_test.cc ... LIBS lib ... [TIMEOUT s] [LOCK name])
# One gtest executable; its tests are discovered and run by ctest with a time-out.
# Tests sharing a LOCK never run at the same time (for example tests that look
# for a process by name, which another test's process would answer).
function(velnora_test name)
  cmake_parse_arguments(T "" "TIMEOUT;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(lock)
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${lock}
    ENVIRONMENT "VELNORA_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endfunction()

# velnora_add_resources(TARGET TYPE ID FILE [TYPE ID FILE ...])
# Links files into an executable as module resources found by type and id.
function(velnora_add_resources target)
  set(args ${ARGN})
  string(MAKE_C_IDENTIFIER "${target}" sym)  # target names may hold '-'
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  set(i 0)
  set(idx 0)
  while(i LESS n)
    list(GET args ${i} type)
    math(EXPR j "${i} + 1")
    list(GET args ${j} id)
    math(EXPR k "${i} + 2")
    list(GET args ${k} file)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_res_${idx}.S)
    file(WRITE ${out}
"    .section .rodata.velnora_res_${idx},\"a\"\n"
"    .balign 16\n"
"    .globl velnora_res_${sym}_${idx}_begin\n"
"velnora_res_${sym}_${idx}_begin:\n"
"    .incbin \"${file}\"\n"
"    .globl velnora_res_${sym}_${idx}_end\n"
"velnora_res_${sym}_${idx}_end:\n"
"    .byte 0\n"
"    .section .note.GNU-stack,\"\",@progbits\n")
    set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
    set(reg ${CMAKE_CURRENT_BINARY_DIR}/${target}_res_${idx}.cc)
    file(WRITE ${reg}
"#include \"platform/resource.h\"\n"
"extern \"C\" const unsigned char velnora_res_${sym}_${idx}_begin[];\n"
"extern \"C\" const unsigned char velnora_res_${sym}_${idx}_end[];\n"
"namespace {\n"
"const bool registered = platform::RegisterResource(\"${type}\", ${id},\n"
"    velnora_res_${sym}_${idx}_begin,\n"
"    static_cast<size_t>(velnora_res_${sym}_${idx}_end - velnora_res_${sym}_${idx}_begin));\n"
"}  // namespace\n")
    target_sources(${target} PRIVATE ${out} ${reg})
    math(EXPR i "${i} + 3")
    math(EXPR idx "${idx} + 1")
  endwhile()
  target_link_libraries(${target} PRIVATE platform)
endfunction()

# Layering. Each library of src/ names the libraries of ours it may link
# (velnora_allow); everything else it links must be outside the project
# (Debian packages). The order runs base → platform → common → common_archive /
# common_http / common_stores → global_config → device_id → env / devar /
# ipc / telemetry / ui → feedback → tool → toast → impl → wrapper → boot; a
# link that points up or sideways without being listed stops the configure
# step, so the build fails.
function(velnora_allow lib)
  set_property(GLOBAL PROPERTY VELNORA_ALLOWED_${lib} "${ARGN}")
  set_property(GLOBAL APPEND PROPERTY VELNORA_LAYERED ${lib})
endfunction()

# Libraries no library of src/ may link (test and tool code).
function(velnora_forbid lib)
  set_property(GLOBAL APPEND PROPERTY VELNORA_FORBIDDEN ${lib})
endfunction()

function(velnora_check_layers)
  get_property(layered GLOBAL PROPERTY VELNORA_LAYERED)
  get_property(forbidden GLOBAL PROPERTY VELNORA_FORBIDDEN)
  set(ours ${layered} ${forbidden})
  set(errors "")
  foreach(lib IN LISTS layered)
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_property(allowed GLOBAL PROPERTY VELNORA_ALLOWED_${lib})
    get_target_property(type ${lib} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${lib} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    list(TRANSFORM links REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
    list(REMOVE_DUPLICATES links)
    foreach(link IN LISTS links)
      if(link IN_LIST ours AND NOT link IN_LIST allowed AND NOT link STREQUAL lib)
        string(APPEND errors "  ${lib} links ${link} (allowed: ${allowed})\n")
      endif()
    endforeach()
  endforeach()
  if(errors)
    message(FATAL_ERROR "Links against the layering (cmake/layers.cmake):\n${errors}")
  endif()
endfunction()

# Writes what cmake/check_includes.cmake needs to know about each library
# and adds the target check_includes to the build: it fails when a file of a
# library includes a header of a library of ours it may not link.
function(velnora_check_includes)
  get_property(layered GLOBAL PROPERTY VELNORA_LAYERED)
  get_property(forbidden GLOBAL PROPERTY VELNORA_FORBIDDEN)
  set(manifest "${CMAKE_BINARY_DIR}/check_includes_manifest.cmake")
  set(text "")
  set(libs "")
  set(checked "")
  set(depends "")
  foreach(lib IN LISTS layered forbidden)
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(root ${lib} SOURCE_DIR)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${root}" NORMALIZE inside)
    if(NOT inside)
      continue()
    endif()
    # Libraries of src/ are included as "<folder below src>/x.h", test and
    # tool code as "<folder below the project>/x.h".
    set(src_root "${PROJECT_SOURCE_DIR}/src")
    cmake_path(IS_PREFIX src_root "${root}" NORMALIZE under_src)
    if(under_src)
      file(RELATIVE_PATH dir "${src_root}" "${root}")
    else()
      file(RELATIVE_PATH dir "${PROJECT_SOURCE_DIR}" "${root}")
    endif()
    list(APPEND libs ${lib})
    string(APPEND text "set(VELNORA_DIR_${lib} \"${dir}\")\n")
    string(APPEND text "set(VELNORA_ROOT_${lib} \"${root}\")\n")
    if(lib IN_LIST layered)
      list(APPEND checked ${lib})
      get_property(allowed GLOBAL PROPERTY VELNORA_ALLOWED_${lib})
      get_target_property(type ${lib} TYPE)
      set(sources "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(listed ${lib} SOURCES)
        foreach(source IN LISTS listed)
          cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${root}" NORMALIZE)
          if(source MATCHES "\\.(cc|h)$" AND EXISTS "${source}")
            list(APPEND sources "${source}")
          endif()
        endforeach()
      endif()
      file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${root}/*.h")
      list(APPEND depends ${sources} ${headers})
      string(APPEND text "set(VELNORA_ALLOWED_${lib} \"${allowed}\")\n")
      string(APPEND text "set(VELNORA_SOURCES_${lib} \"${sources}\")\n")
    endif()
  endforeach()
  string(PREPEND text "set(VELNORA_LIBS \"${libs}\")\nset(VELNORA_CHECKED \"${checked}\")\n")
  file(WRITE "${manifest}" "${text}")
  list(REMOVE_DUPLICATES depends)
  set(stamp "${CMAKE_BINARY_DIR}/check_includes.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${depends} "${manifest}" "${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake"
    COMMENT "Checking #includes against cmake/layers.cmake"
    VERBATIM)
  add_custom_target(check_includes ALL DEPENDS "${stamp}")
endfunction()
