# The third-party libraries of the Windows program, cross-built by
# cmake/windows/build-deps.sh into VELNORA_WIN_DEPS, offered under the same
# target names the Linux build gets from find_package.
if(NOT VELNORA_WIN_DEPS OR NOT EXISTS ${VELNORA_WIN_DEPS}/.complete)
  message(FATAL_ERROR "VELNORA_WIN_DEPS must name a finished library cache (./dev build windows makes one)")
endif()
set(deps ${VELNORA_WIN_DEPS})

function(velnora_win_import name)
  cmake_parse_arguments(A "" "LIB" "DEFS;LINKS" ${ARGN})
  if(A_LIB)
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${deps}/lib/${A_LIB})
  else()
    add_library(${name} INTERFACE IMPORTED GLOBAL)
  endif()
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${deps}/include
    INTERFACE_COMPILE_DEFINITIONS "${A_DEFS}" INTERFACE_LINK_LIBRARIES "${A_LINKS}")
endfunction()

velnora_win_import(ZLIB::ZLIB LIB libz.a)
velnora_win_import(OpenSSL::Crypto LIB libcrypto.a LINKS "ws2_32;crypt32;bcrypt;user32;advapi32")
velnora_win_import(OpenSSL::SSL LIB libssl.a LINKS OpenSSL::Crypto)
velnora_win_import(CURL::libcurl LIB libcurl.a DEFS CURL_STATICLIB
  LINKS "OpenSSL::SSL;ZLIB::ZLIB;ws2_32;crypt32;bcrypt;wldap32;advapi32")
velnora_win_import(SQLite::SQLite3 LIB libsqlite3.a)
velnora_win_import(SQLiteCpp LIB libSQLiteCpp.a LINKS SQLite::SQLite3)
velnora_win_import(nlohmann_json::nlohmann_json)
# xxhash (chunk digests of downloads) header-only: libxxhash-dev's one header,
# copied alone so that no other host header is seen.
file(COPY /usr/include/xxhash.h DESTINATION ${CMAKE_BINARY_DIR}/xxhash-include)
add_library(PkgConfig::XXHASH INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::XXHASH PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/xxhash-include
  INTERFACE_COMPILE_DEFINITIONS XXH_INLINE_ALL)
# fmt as a header-only library: the -dev package's headers need no build.
velnora_win_import(fmt::fmt DEFS FMT_HEADER_ONLY)
velnora_win_import(PkgConfig::HTTPLIB LIB libcpp-httplib.a DEFS "CPPHTTPLIB_OPENSSL_SUPPORT;CPPHTTPLIB_ZLIB_SUPPORT"
  LINKS "OpenSSL::SSL;ZLIB::ZLIB;ws2_32;crypt32")
velnora_win_import(GTest::gtest LIB libgtest.a)
velnora_win_import(GTest::gmock LIB libgmock.a LINKS GTest::gtest)
velnora_win_import(GTest::gtest_main LIB libgtest_main.a LINKS GTest::gtest)
velnora_win_import(GTest::gmock_main LIB libgmock_main.a LINKS GTest::gmock)
set(VELNORA_WIN_7Z_DLL ${deps}/bin/7za.dll)

# The window toolkit's libraries, from a recipe of their own (built here on
# first configure, then taken from the cache).
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/build-ui-deps.sh
  OUTPUT_VARIABLE VELNORA_WIN_UI_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE ui_deps_status)
if(NOT ui_deps_status EQUAL 0 OR NOT EXISTS ${VELNORA_WIN_UI_DEPS}/.complete)
  message(FATAL_ERROR "cmake/windows/build-ui-deps.sh failed")
endif()
foreach(lib pugixml zip)
  add_library(velnora_win_${lib} STATIC IMPORTED GLOBAL)
  set_target_properties(velnora_win_${lib} PROPERTIES IMPORTED_LOCATION ${VELNORA_WIN_UI_DEPS}/lib/lib${lib}.a
    INTERFACE_INCLUDE_DIRECTORIES ${VELNORA_WIN_UI_DEPS}/include)
endforeach()
set_target_properties(velnora_win_zip PROPERTIES INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC
  INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
