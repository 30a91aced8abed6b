# Rebuilds the import library of FTD2XX.dll from the export list the linker
# wrote. The linker's own import library carries the names that --kill-at
# stripped, so a caller's reference to a stdcall function (_FT_OpenEx@12)
# would find nothing; dlltool with the decorated names and --kill-at makes
# import symbols with the decoration that resolve to the bare exports.
#
# cmake -DDLLTOOL=... -DDEF=... -DDLL_NAME=... -DIMPLIB=... -P implib.cmake
file(STRINGS "${DEF}" lines)
set(out "EXPORTS\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]+([A-Za-z_0-9]+) = ([A-Za-z_0-9]+@[0-9]+)")
    string(APPEND out "    ${CMAKE_MATCH_2}\n")
  elseif(line MATCHES "^[ \t]+([A-Za-z_0-9]+)")
    string(APPEND out "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
set(decorated "${DEF}.decorated")
file(WRITE "${decorated}" "${out}")
execute_process(
  COMMAND "${DLLTOOL}" --def "${decorated}" --dllname "${DLL_NAME}" --output-lib "${IMPLIB}" --kill-at
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dlltool failed (${rc}) making ${IMPLIB}")
endif()
