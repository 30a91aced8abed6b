# `vx-testhost run` on bad input: each case must end with exit status 2 and
# print its message with file and line, before any plug-in is loaded.
file(WRITE ${WORK}/bad.nc "G21 G90\n(fine so far)\nG2 X1 Y1 I1\n")
file(WRITE ${WORK}/bad-machine.txt "units mm\naxis X steps 200 velocity 90\n")
file(WRITE ${WORK}/bad-session.txt "home X\njog X sideways 1\n")
file(WRITE ${WORK}/ok.nc "G0 X1\n")

set(cases
  "${WORK}/bad.nc|bad.nc:3: unsupported code G2"
  "${WORK}/ok.nc --machine ${WORK}/bad-machine.txt|bad-machine.txt:2: X velocity 90 mm/s"
  "--session ${WORK}/bad-session.txt|bad-session.txt:2: direction must be \\+ or -"
  "${WORK}/ok.nc --rate 0|--rate takes a number"
  "${WORK}/ok.nc --frobnicate|unknown option --frobnicate"
  "${WORK}/missing.nc|missing.nc: cannot read the program")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 args)
  list(GET parts 1 expected)
  separate_arguments(args)
  execute_process(COMMAND ${PROGRAM} run ${args} --plugin ${WORK}/no-plugin-needed.so
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 2)
    message(FATAL_ERROR "run ${args}: exit status ${status}, not 2\n${out}${err}")
  endif()
  if(NOT err MATCHES "${expected}")
    message(FATAL_ERROR "run ${args}: stderr lacks \"${expected}\":\n${err}")
  endif()
endforeach()
