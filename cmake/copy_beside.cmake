# vx_copy_plugin_and_board(TARGET): copies the plug-in DLL and the board
# emulator (as FTD2XX.dll) into the current binary folder whenever they
# change, so a program there finds them beside itself under Wine, as Mach3
# finds FTD2XX.dll first in its own folder. TARGET is the custom target made
# for the copies (part of the default build).
function(vx_copy_plugin_and_board target)
  set(copies)
  foreach(pair VostrelAxisUSB:VostrelAxisUSB.dll vx_board:FTD2XX.dll)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 lib)
    list(GET pair 1 file)
    if(TARGET ${lib})
      set(copy ${CMAKE_CURRENT_BINARY_DIR}/${file})
      add_custom_command(OUTPUT ${copy}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${lib}> ${copy}
        DEPENDS ${lib} $<TARGET_FILE:${lib}>
        VERBATIM)
      list(APPEND copies ${copy})
    endif()
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${copies})
endfunction()
