# Fails when a source file outside the toolkit's backend folders includes a
# header of a drawing or window system library (cairo, Pango, fontconfig,
# SDL, X11): the model, the windows and the tools reach them only through
# the canvas and window-host doors of src/ui. Tests and benchmarks that
# drive a real X display from outside (xdotool, XTest) are not checked.
# cmake -DROOT=<source dir> [-DDIRS="src;tools;fuzz"] -P check_backend_includes.cmake
if(NOT DEFINED DIRS)
  set(DIRS src tools fuzz)
endif()
# Folders whose files may include them: this build's backends.
set(backend_dirs src/ui/backend/)
set(pattern "^[ \t]*#[ \t]*include[ \t]*[<\"](cairo|pango/|fontconfig/|SDL|X11/)")

set(offenders "")
foreach(dir IN LISTS DIRS)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.cc ${ROOT}/${dir}/*.cpp)
  foreach(file IN LISTS files)
    set(allowed FALSE)
    foreach(backend IN LISTS backend_dirs)
      string(FIND "${file}" "${backend}" at)
      if(at EQUAL 0)
        set(allowed TRUE)
      endif()
    endforeach()
    if(allowed)
      continue()
    endif()
    file(STRINGS ${ROOT}/${file} hits REGEX "${pattern}")
    foreach(hit IN LISTS hits)
      string(STRIP "${hit}" hit)
      string(APPEND offenders "  ${file}: ${hit}\n")
    endforeach()
  endforeach()
endforeach()
if(offenders)
  message(FATAL_ERROR "Drawing and window system headers outside src/ui/backend/ "
                      "(use the canvas and window-host doors of src/ui):\n${offenders}")
endif()
