# `vx-testhost run` on bad input: each case must end with exit status 2 and
# print its message with file and line, before any plug-in is loaded.
file(WRITE ${WORK}/bad.nc "G21 G90\n(fine so far)\nG41 D1 G1 X1 F100\n")
file(WRITE ${WORK}/many.nc "G21 G90\nG7\nG1 X1\nO100 sub\nG0 X#1\nM98 P100\n")
file(WRITE ${WORK}/far.nc "G0 X900\n")
file(WRITE ${WORK}/bad-machine.txt "units mm\naxis X steps 200 velocity 90\n")
file(WRITE ${WORK}/bad-session.txt "home X\njog X sideways 1\n")
file(WRITE ${WORK}/ok.nc "G0 X1\n")
file(WRITE ${WORK}/accel-session.txt "home X\nset axisAccel X 0\n")
file(WRITE ${WORK}/fast-session.txt "set axisVelocity Y 80\n")

set(cases
  "${WORK}/bad.nc|bad.nc:3: G41: cutter radius compensation is not supported"
  "${WORK}/many.nc|many.nc:2: unsupported code G7\n[^\n]*many.nc:3: G1 without a feed rate \\(F\\)\n[^\n]*many.nc:4: subroutines \\(O-words\\) are not supported \\(O100 sub\\)\n[^\n]*many.nc:5: parameters \\(#\\) are not supported[^\n]*\n[^\n]*many.nc:6: subroutines \\(M98/M99\\) are not supported"
  "${WORK}/far.nc|far.nc:1: X goes to 1000.000 mm \\(machine coordinates\\), 400.000 mm above its soft limit 600.000 mm. place the program lower by at least 400.000 mm: a work offset in the machine file \\(offset G54 X ...\\) or --offset X-400.000"
  "${WORK}/far.nc --offset X-300|far.nc:1: X goes to 700.000 mm"
  "${WORK}/ok.nc --offset X1,X2|--offset takes axis letters and amounts in machine units"
  "${WORK}/ok.nc --offset Q5|--offset takes axis letters"
  "${WORK}/ok.nc --machine ${WORK}/bad-machine.txt|bad-machine.txt:2: X velocity 90 mm/s"
  "--session ${WORK}/bad-session.txt|bad-session.txt:2: direction must be \\+ or -"
  "${WORK}/ok.nc --rate 0|--rate takes a number"
  "${WORK}/ok.nc --frobnicate|unknown option --frobnicate"
  "${WORK}/missing.nc|missing.nc: cannot read the program"
  "--session ${WORK}|run: cannot read the session script: it is a folder"
  "--session ${WORK}/accel-session.txt|accel-session.txt:2: axisAccel must be above 0 and at most 1000000000: 0"
  "--session ${WORK}/fast-session.txt|fast-session.txt:1: axisVelocity Y: velocity 80 mm/s at 200 steps/mm is 16000 steps/s, above the 14084 steps/s"
  "/dev/zero|/dev/zero: cannot read the program: it is not a regular file \\(a device or a socket\\)"
  "${WORK}/ok.nc --machine /dev/zero|/dev/zero: cannot read the machine file: it is not a regular file"
  "${WORK}/ok.nc --svg ${WORK}|--svg: [^\n]*tests/run is a folder, not a file"
  "${WORK}|run: cannot read the program: it is a folder"
  "${WORK}/ok.nc --machine ${WORK}|run: cannot read the machine file: it is a folder"
  "${PROGRAMS}/flow_control.nc|flow_control.nc:2: parameters \\(#\\) are not supported \\(#1\\)\n[^\n]*flow_control.nc:3: subroutines \\(O-words\\) are not supported \\(o100 sub\\)\n[^\n]*flow_control.nc:4: [^\n]*\n[^\n]*flow_control.nc:5: [^\n]*\n[^\n]*flow_control.nc:6: [^\n]*\n[^\n]*flow_control.nc:7: flow control \\(O-words\\) is not supported \\(O200 if\\)\n[^\n]*flow_control.nc:8: [^\n]*\n[^\n]*flow_control.nc:9: expressions \\(\\[ \\]\\) are not supported \\(X\\[1\\+2\\]\\)\n[^\n]*flow_control.nc:10: subroutines \\(M98/M99\\) are not supported")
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

# One refusal where there is one: the modes a refused line states hold for
# the lines after it, a UTF-16 file without a byte order mark is refused
# once, and CR CR LF is one line end. Standard error is exactly these lines.
set(exact
  "refused_line_keeps_feed.nc|refused_line_keeps_feed.nc:4: G41: cutter radius compensation is not supported (G40 only)"
  "refused_line_keeps_units_and_plane.nc|refused_line_keeps_units_and_plane.nc:3: G42: cutter radius compensation is not supported (G40 only)\n@/refused_line_keeps_units_and_plane.nc:5: G2 R10.160 mm is less than half the distance to its end point (25.400 mm)"
  "utf16_without_bom.nc|utf16_without_bom.nc:1: the file looks like UTF-16 text without a byte order mark (every second byte is 0): save it as plain text (UTF-8 or ANSI)"
  "cr_cr_lf.nc|cr_cr_lf.nc:3: unsupported code G7")
foreach(c IN LISTS exact)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 program)
  list(GET parts 1 expected)
  string(REPLACE "\n@" "\n${PROGRAMS}" expected "${expected}")
  execute_process(COMMAND ${PROGRAM} run ${PROGRAMS}/${program} --plugin ${WORK}/no-plugin-needed.so
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 2)
    message(FATAL_ERROR "run ${program}: exit status ${status}, not 2\n${out}${err}")
  endif()
  if(NOT err STREQUAL "${PROGRAMS}/${expected}\n")
    message(FATAL_ERROR "run ${program}: stderr is not exactly\n${PROGRAMS}/${expected}\nbut:\n${err}")
  endif()
endforeach()
