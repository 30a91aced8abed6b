# The HTML report in a real browser: headless Chromium renders the report of
# a program with warnings; the screenshot must not be blank, and the page
# as rendered must hold the warning's program line, with that line's text.
# Without Chromium (set-up installs Debian's) the test is skipped (77).
find_program(chromium NAMES chromium chromium-browser)
if(NOT chromium)
  message("chromium not found: the report's browser test is skipped")
  cmake_language(EXIT 77)
endif()
find_program(convert NAMES convert REQUIRED)

set(report ${WORK}/browser-report.html)
set(shot ${WORK}/browser-report.png)
file(REMOVE ${report} ${shot})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=VXEMU_CONFIG
                        ${PROGRAM} run ${PROGRAMS}/spindle_off.nc --plugin ${PLUGIN} --board ${BOARD} --quiet
                        --report ${report}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT EXISTS ${report})
  message(FATAL_ERROR "run spindle_off.nc --report: exit status ${status}, no report\n${out}${err}")
endif()

# A browser of its own: a fresh profile, nothing fetched, nothing synced.
set(profile ${WORK}/browser-profile)
file(REMOVE_RECURSE ${profile})
set(flags --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
          --disable-component-update --disable-sync --user-data-dir=${profile})
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  list(APPEND flags --no-sandbox)  # Chromium refuses to run as root in its sandbox
endif()
execute_process(COMMAND ${chromium} ${flags} --window-size=1450,2200 --screenshot=${shot} file://${report}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT status EQUAL 0 OR NOT EXISTS ${shot})
  message(FATAL_ERROR "chromium --screenshot: exit status ${status}, no screenshot\n${out}${err}")
endif()
execute_process(COMMAND ${chromium} ${flags} --dump-dom file://${report}
                RESULT_VARIABLE status OUTPUT_VARIABLE dom ERROR_VARIABLE err TIMEOUT 120)
file(REMOVE_RECURSE ${profile})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "chromium --dump-dom: exit status ${status}\n${err}")
endif()

# Not blank: the page's pixels vary (a white page has a deviation of 0),
# and the picture's colours are there, not only text.
execute_process(COMMAND ${convert} ${shot} -format "%[fx:standard_deviation] %k" info:
                OUTPUT_VARIABLE stats OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(stats)
list(GET stats 0 deviation)
list(GET stats 1 colours)
if(deviation LESS 0.05 OR colours LESS 500)
  message(FATAL_ERROR "the screenshot ${shot} looks blank: deviation ${deviation}, ${colours} colours")
endif()

# The warning names the program's line 6 and shows it as the file has it.
foreach(expected
        "<span class=\"warned\">ready to run, 2 warnings</span>"
        "spindle_off.nc, line 6</span>: feeds below the work's Z 0 with the spindle at speed 0"
        "<span class=\"source\">6: G1 Z-2 F300</span>"
        "spindle_off.nc, line 19</span>"
        "<svg xmlns=\"http://www.w3.org/2000/svg\"")
  string(FIND "${dom}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the rendered report lacks\n${expected}\n(${report})")
  endif()
endforeach()
