# smdr_driver_module(TARGET EXPORTS_DIR): a driver module as hosts load it,
# the first module (src/) and the described-layouts module (described/)
# alike: one export, Run, by the linker's version script (exports.map) or,
# for the Win32 DLL, its .def file (exports.def) with the runtime linked in,
# installed where smdr-host looks for it.
function(smdr_driver_module target exports_dir)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    PREFIX "lib")
  smdr_warnings(${target})
  if(WIN32)
    # One export, undecorated, and no runtime DLL beyond what every Windows has.
    set_target_properties(${target} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ ${exports_dir}/exports.def)
  else()
    # The version script keeps every name but Run out of the dynamic symbol
    # table, runtime template instances included.
    target_link_options(${target} PRIVATE -Wl,--version-script=${exports_dir}/exports.map -Wl,--no-undefined)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${exports_dir}/exports.map)
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${SMDR_INSTALL_MODULEDIR} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
