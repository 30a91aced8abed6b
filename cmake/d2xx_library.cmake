# vx_d2xx_library(TARGET EXPORT_MAP): a library the plug-in loads in place
# of FTDI's driver, by the driver's plain name. On Windows FTD2XX.dll, as
# FTDI's driver installs it: stdcall functions under bare names
# (--kill-at), nothing of the static runtime in the export table, stripped,
# marked large-address-aware like the test host that loads it (the flag
# only counts in an executable, but the library says it handles addresses
# above 2 GB). Elsewhere libftd2xx.so with exactly that soname, exporting
# only what EXPORT_MAP lists.
function(vx_d2xx_library target map)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME FTD2XX)
    target_link_options(${target} PRIVATE -Wl,--kill-at -Wl,--exclude-all-symbols -s -Wl,--large-address-aware)
  else()
    set_target_properties(${target} PROPERTIES
      OUTPUT_NAME ftd2xx
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${target} PRIVATE -Wl,--version-script=${map})
    # Under clang's sanitizers the runtime comes with the executable, so a
    # shared library has undefined sanitizer symbols by design.
    if(NOT VX_SANITIZE AND NOT VX_FUZZ)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()
