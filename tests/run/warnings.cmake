# `vx-testhost run` on programs that a real machine would cut wrongly or
# stop on: each run ends with exit status 0 and "result ok", and the
# summary counts the warnings and gives each with its file and line, word
# for word. Dwells are notes, with their total.
set(late ${WORK}/late-board.txt)
file(WRITE ${late} "reply-after-polls 4\n")

# Runs PROGRAM (in the programs folder) with the board configuration CONFIG
# ("" for none) and the arguments after it; checks the exit status, the
# result and the count of warnings (0: no warnings line).
function(run_case program config count)
  set(env ${CMAKE_COMMAND} -E env --unset=VXEMU_CONFIG)
  if(config)
    set(env ${CMAKE_COMMAND} -E env VXEMU_CONFIG=${config})
  endif()
  execute_process(COMMAND ${env} ${PROGRAM} run ${PROGRAMS}/${program} --plugin ${PLUGIN} --board ${BOARD} ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(what "run ${program} ${ARGN}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what}: exit status ${status}, not 0\n${out}${err}")
  endif()
  set(result "\n  result       ok\n")
  if(count EQUAL 1)
    set(result "\n  result       ok, with 1 warning (listed above)\n")
  elseif(count GREATER 1)
    set(result "\n  result       ok, with ${count} warnings (listed above)\n")
  endif()
  string(FIND "${out}" "${result}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${what}: no \"${result}\":\n${out}")
  endif()
  if(count EQUAL 0)
    if(out MATCHES "\n  warnings ")
      message(FATAL_ERROR "${what}: warnings where none were expected:\n${out}")
    endif()
  else()
    string(FIND "${out}" "\n  warnings     ${count} (where the real machine would cut wrongly or stop; the run goes on)\n" at)
    if(at LESS 0)
      message(FATAL_ERROR "${what}: the summary does not count ${count} warnings:\n${out}")
    endif()
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(self "${PROGRAMS}/${program}" PARENT_SCOPE)
  set(what "${what}" PARENT_SCOPE)
endfunction()

# The text must be in the last run's stdout, SELF standing for its program.
function(expect text)
  string(REPLACE "SELF" "${self}" text "${text}")
  string(FIND "${out}" "${text}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${what}: stdout lacks\n${text}\nin\n${out}")
  endif()
endfunction()

run_case(spindle_off.nc "" 2)
expect([=[
    SELF:6: feeds below the work's Z 0 with the spindle at speed 0 (M3/M4 without S at line 3): 5 feed moves from here to line 10, down to Z -2.000 mm (work coordinates); the tool would be pushed into the part without turning. Give the speed with S (M3 S...)
    SELF:19: feeds below the work's Z 0 with the spindle off (since line 17): 2 feed moves from here to line 20, down to Z -0.500 mm (work coordinates); the tool would be pushed into the part without turning. Start the spindle before the cut (M3 S...)
]=])
# Before the run too, with the notes.
expect([=[
  warning    SELF:6: feeds below the work's Z 0 with the spindle at speed 0]=])

run_case(inch.nc "" 1)
expect([=[
    SELF:4: feeds below the work's Z 0 with the spindle off (no M3/M4 before it): 5 feed moves from here to line 8, down to Z -0.0500 in (work coordinates); the tool would be pushed into the part without turning. Start the spindle before the cut (M3 S...)
]=])

run_case(no_end.nc "" 2)
expect([=[
    SELF:8: the program has no M2 or M30: it ends at its last line, and Mach3 neither rewinds it nor switches the spindle and coolant off; end it with M30
    SELF:8: the program ends with the spindle (M3/M4 at line 3) and the flood coolant (M8 at line 4) still on: switch them off (M5, M9) or end with M30
]=])

run_case(dwell.nc "" 0)
expect([=[
  note       SELF:5: dwell 1.500 s (the axes stand still)
  note       SELF:6: dwell 0.500 s (the axes stand still)
  note       SELF:7: dwell 0.500 s (the axes stand still)
  note       SELF:8: dwell 0.500 s (the axes stand still)
  note       SELF:9: 3 dwells of 0.250 s, 0.750 s in all (the axes stand still)
]=])
expect([=[
  dwells       7, 3.750 s in all
]=])

run_case(gap.nc "" 1 --rate 2)
expect([=[
    SELF:4: the board ran dry 34 times (longest gap 0.320 s, 10.880 s in all), first here: it had played every record while the motion was to go on, which on a real machine is a stop in the middle of a move. At 2 updates a second an update's 0.500 s is more than the 20 blocks (0.180 s) the plug-in lets the host queue ahead (its look-ahead); update at least 5.6 times a second (--rate 5.6; Mach3 updates 10 times a second)
]=])
# At 5.6 updates a second the look-ahead covers an update.
run_case(gap.nc "" 0 --rate 5.6)

run_case(gap.nc "${late}" 1)
expect([=[
    the board answered late, short or with a lone DD: 65 of 65 replies took more than one poll (up to 5), first at update 6. The plug-in sleeps 2 ms after each poll that finds fewer than 3 bytes, at most 400 times: up to 0.008 s of real time in an update, of the 0.100 s between updates. The board must answer every frame at once with its three bytes (DD, status, 00)
]=])
