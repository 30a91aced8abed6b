# `vx-testhost run` and a program's machine time: beyond --max-hours (1000
# hours unless given) it is refused with exit status 2 before the plug-in is
# loaded, naming the line where the time passes the bound and the program's
# time in all; within it, it runs.
file(WRITE ${WORK}/tb-drill.nc "G0 X0 Y0 Z5\n")
foreach(i RANGE 1 20)
  file(APPEND ${WORK}/tb-drill.nc "G82 X${i} Y0 Z-1 R2 P3600 L1000 F100\n")
endforeach()
file(APPEND ${WORK}/tb-drill.nc "M30\n")
# 200 mm (work X100 is machine X200) at 0.01 mm/min: 20000 minutes.
file(WRITE ${WORK}/tb-slow.nc "G1 X100 F0.01\nM30\n")
file(WRITE ${WORK}/tb-hour.nc "G0 X1\nG4 P1800\nG4 P1800\nM30\n")

set(refused
  "tb-drill.nc|tb-drill.nc:2: the program passes 1000 hours of machine time here and takes 200[0-9][0-9]\\.[0-9] hours in all, more than a run may take \\(--max-hours raises the bound. each hour costs wall time, every update driving the plug-in\\)\n$"
  "tb-slow.nc --max-hours 100|tb-slow.nc:1: the program passes 100 hours of machine time here and takes 333\\.3 hours in all"
  "tb-hour.nc --max-hours 0.75|tb-hour.nc:3: the program passes 0\\.75 hours of machine time here and takes 1\\.0 hours in all"
  "tb-hour.nc --max-hours 0|--max-hours takes a number of hours above 0 and at most 1000000, not \"0\""
  "tb-hour.nc --max-hours 2e6|--max-hours takes a number of hours above 0 and at most 1000000")
foreach(c IN LISTS refused)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 args)
  list(GET parts 1 expected)
  separate_arguments(args)
  list(GET args 0 program)
  list(REMOVE_AT args 0)
  execute_process(COMMAND ${PROGRAM} run ${WORK}/${program} ${args} --plugin ${WORK}/no-plugin-needed.so
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 2)
    message(FATAL_ERROR "run ${program} ${args}: exit status ${status}, not 2\n${out}${err}")
  endif()
  if(NOT err MATCHES "${expected}")
    message(FATAL_ERROR "run ${program} ${args}: stderr lacks \"${expected}\":\n${err}")
  endif()
endforeach()

# An hour of dwell within a bound just above it runs, every update driving
# the plug-in: 36000 updates at 10 Hz and more.
execute_process(COMMAND ${PROGRAM} run ${WORK}/tb-hour.nc --max-hours 1.01 --quiet --plugin ${PLUGIN} --board ${BOARD}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "run tb-hour.nc --max-hours 1.01: exit status ${status}\n${out}${err}")
endif()
if(NOT out MATCHES "time         36[0-9][0-9]\\.[0-9][0-9] s simulated, 36[0-9][0-9][0-9] updates at 10 Hz")
  message(FATAL_ERROR "run tb-hour.nc: not an hour of updates:\n${out}")
endif()
