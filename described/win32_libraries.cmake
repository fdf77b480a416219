# The Win32 cross build of the described-layouts module: PCRE2 for
# mingw-w64, built from Debian's pcre2 source package into
# SMDR_WIN32_PCRE2_PREFIX (scripts/test.d/30-win32.sh does so: Debian ships
# no PCRE2 for mingw-w64), and toml++ as headers only, from the Linux
# package's headers. Without them the module is left out of this build.
set(SMDR_WIN32_PCRE2_PREFIX "" CACHE PATH "PCRE2 built for mingw-w64 (include/pcre2.h, lib/libpcre2-8.a)")
set(SMDR_DESCRIBED_WIN32 OFF)
if(NOT SMDR_WIN32_PCRE2_PREFIX OR NOT EXISTS ${SMDR_WIN32_PCRE2_PREFIX}/lib/libpcre2-8.a)
  message(STATUS "no PCRE2 for mingw-w64 (SMDR_WIN32_PCRE2_PREFIX): the described-layouts module is not built")
  return()
endif()
if(NOT EXISTS /usr/include/toml++/toml.h)
  message(STATUS "no toml++ headers (libtomlplusplus-dev): the described-layouts module is not built")
  return()
endif()

add_library(smdr_win32_pcre2 INTERFACE)
target_include_directories(smdr_win32_pcre2 SYSTEM INTERFACE ${SMDR_WIN32_PCRE2_PREFIX}/include)
target_compile_definitions(smdr_win32_pcre2 INTERFACE PCRE2_STATIC)
target_link_libraries(smdr_win32_pcre2 INTERFACE ${SMDR_WIN32_PCRE2_PREFIX}/lib/libpcre2-8.a)

# toml++'s headers alone in a folder of their own: /usr/include whole would
# put the Linux system headers before mingw-w64's.
set(smdr_toml_headers ${CMAKE_BINARY_DIR}/toml-headers)
file(MAKE_DIRECTORY ${smdr_toml_headers})
if(NOT EXISTS ${smdr_toml_headers}/toml++)
  file(CREATE_LINK /usr/include/toml++ ${smdr_toml_headers}/toml++ SYMBOLIC)
endif()
add_library(smdr_win32_toml INTERFACE)
target_include_directories(smdr_win32_toml SYSTEM INTERFACE ${smdr_toml_headers})
target_compile_definitions(smdr_win32_toml INTERFACE TOML_HEADER_ONLY=1)

set(SMDR_PCRE2_TARGET smdr_win32_pcre2)
set(SMDR_TOML_TARGET smdr_win32_toml)
set(SMDR_DESCRIBED_WIN32 ON)
