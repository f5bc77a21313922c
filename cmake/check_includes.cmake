# Checks every quoted #include of our libraries against cmake/layers.cmake:
# a library's files may include headers of the libraries it may link, and
# of no other library of ours. Run by the build (target check_includes) as
#   cmake -DMANIFEST=<file> -DSTAMP=<file> -P check_includes.cmake
# The manifest, written at configure time by velnora_check_includes, sets
#   VELNORA_LIBS            the layered and forbidden libraries
#   VELNORA_CHECKED         the layered ones, whose files are checked
#   VELNORA_DIR_<lib>       the folder its headers are included by ("common/http",
#                           "tests/support")
#   VELNORA_ROOT_<lib>      that folder on disk
#   VELNORA_ALLOWED_<lib>   the libraries it may link
#   VELNORA_SOURCES_<lib>   its source files
# A header belongs to the library whose folder is the longest prefix of its
# path, so common/http/*.h is common_http's and common/*.h common's; an
# include that names no library's folder (a system or generated header) is
# not judged here. Tests beside the code (and their headers, *_test*.h) are
# not checked: they are programs of their own and link what they test.

cmake_minimum_required(VERSION 3.25)
include(${MANIFEST})

# The library that owns include path ${path}, or "" when none does.
function(owner_of path out)
  set(best "")
  set(best_len 0)
  foreach(lib IN LISTS VELNORA_LIBS)
    set(dir "${VELNORA_DIR_${lib}}/")
    string(LENGTH "${dir}" len)
    string(SUBSTRING "${path}" 0 ${len} head)
    if(head STREQUAL dir AND len GREATER best_len)
      set(best ${lib})
      set(best_len ${len})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(errors "")
foreach(lib IN LISTS VELNORA_CHECKED)
  set(files ${VELNORA_SOURCES_${lib}})
  file(GLOB_RECURSE headers "${VELNORA_ROOT_${lib}}/*.h")
  foreach(header IN LISTS headers)
    file(RELATIVE_PATH rel "${VELNORA_ROOT_${lib}}" "${header}")
    if(rel MATCHES "_test[^/]*\\.h$")
      continue()
    endif()
    owner_of("${VELNORA_DIR_${lib}}/${rel}" owner)
    if(owner STREQUAL lib)
      list(APPEND files "${header}")
    endif()
  endforeach()
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" path "${line}")
      owner_of("${path}" owner)
      if(owner STREQUAL "" OR owner STREQUAL lib OR owner IN_LIST VELNORA_ALLOWED_${lib})
        continue()
      endif()
      string(APPEND errors "  ${file}: #include \"${path}\" (${lib} may not use ${owner})\n")
    endforeach()
  endforeach()
endforeach()

if(errors)
  message(FATAL_ERROR "Includes against the layering (cmake/layers.cmake):\n${errors}")
endif()
file(TOUCH "${STAMP}")
