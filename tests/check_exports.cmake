# Fails unless the module's dynamic symbol table defines exactly one name, Run.
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  # Version nodes of the linker are not functions of ours.
  if(NOT line MATCHES " A ")
    list(APPEND names "${name}")
  endif()
endforeach()
if(NOT names STREQUAL "Run")
  message(FATAL_ERROR "the module exports [${names}], expected only Run")
endif()
message(STATUS "exports: ${names}")
