# `vx-testhost run` on our own CAM-style programs, without --quiet: each must
# end with exit status 0 and print its notes (file and line) before the run.
set(cases
  "fanuc_cycles.nc|note       [^\n]*fanuc_cycles.nc:2: O1001: the program's number \\(a label. the dry run goes on\\)\n  note       [^\n]*fanuc_cycles.nc:8: M6: tool change to T3 \\(the dry run goes on\\)\n  note       [^\n]*fanuc_cycles.nc:11: G64 P0.01: the path tolerance is not used: the corners follow the machine's junction deviation\n  note       [^\n]*fanuc_cycles.nc:17: dwell 0.200 s \\(the axes stand still\\)\n  note       [^\n]*fanuc_cycles.nc:19: M1: optional stop \\(the dry run goes on\\)\n  note       [^\n]*fanuc_cycles.nc:20: message for the operator: check the holes\n  note       [^\n]*fanuc_cycles.nc:20: M0: program pause \\(the dry run goes on\\)\n"
  "plasma_style.tap|note       [^\n]*plasma_style.tap:14: G31: the probe touches at Z -13.000 mm \\(machine coordinates\\). the move stops there\n  note       [^\n]*plasma_style.tap:18: dwell 0.500 s \\(the axes stand still\\)\n  note       [^\n]*plasma_style.tap:20: M667: a macro, not simulated\n"
  "mastercam_style.nc|note       [^\n]*mastercam_style.nc:2: O0000: the program's number")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 program)
  list(GET parts 1 expected)
  execute_process(COMMAND ${PROGRAM} run ${PROGRAMS}/${program} --plugin ${PLUGIN} --board ${BOARD}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "run ${program}: exit status ${status}, not 0\n${out}${err}")
  endif()
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "run ${program}: stdout lacks \"${expected}\":\n${out}")
  endif()
  if(NOT out MATCHES "result       ok")
    message(FATAL_ERROR "run ${program}: no \"result ok\":\n${out}")
  endif()
endforeach()
