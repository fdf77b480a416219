# Warnings as errors are for the presets and the test command, where the
# compiler is the one the code was tried with; someone else's compiler (a
# packager's, a newer or older GCC) gets the warnings and still a build.
option(SMDR_WERROR "Treat compiler warnings as errors (on in the presets and the test command)" OFF)

# The warnings apply to our own targets only; third-party code is never built with them.
function(smdr_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${SMDR_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wswitch-enum
                           $<$<BOOL:${SMDR_WERROR}>:-Werror>)
    # GCC 12 at -O3 reports overlaps inside std::string that are not there
    # (its bug 105329); with -Werror that would fail every Release build.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
    endif()
  endif()
endfunction()
