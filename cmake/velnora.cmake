# velnora_test(NAME SOURCES a_test.cc ... LIBS lib ...)
# One gtest executable; its tests are discovered and run by ctest with a time-out.
function(velnora_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${T_TIMEOUT}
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
