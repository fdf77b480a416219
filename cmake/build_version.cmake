# cmake -DSOURCE_DIR=DIR -DOUTPUT=FILE -P build_version.cmake
# Writes FILE, a header naming the commit a build is made from: `git
# describe --always --dirty` of the checkout DIR, or nothing where DIR is
# no git checkout of its own (a source package, an unpacked tarball).
# Run at every build; the file is rewritten only when it changes, so that a
# build of the same commit compiles nothing again.
set(commit "")
find_program(SMDR_GIT git)
if(SMDR_GIT)
  execute_process(COMMAND "${SMDR_GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  file(REAL_PATH "${SOURCE_DIR}" source)
  if(NOT failed AND NOT top STREQUAL "")
    file(REAL_PATH "${top}" top)
  endif()
  # A folder inside some other checkout is not that checkout's commit.
  if(NOT failed AND top STREQUAL source)
    execute_process(COMMAND "${SMDR_GIT}" -C "${SOURCE_DIR}" describe --always --dirty
      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(failed)
      set(commit "")
    endif()
  endif()
endif()
set(text "// Written by cmake/build_version.cmake at build time.\n#define SMDR_BUILD_COMMIT \"${commit}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
