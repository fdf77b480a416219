# Warnings as errors apply to our own targets only; third-party code is never built with them.
function(smdr_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wswitch-enum -Werror)
  endif()
endfunction()
