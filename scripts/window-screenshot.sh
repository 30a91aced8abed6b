#!/usr/bin/env bash
# docs/position-window.png: the position window as the DLL shows it in the
# middle of a dry run, taken under Wine in a virtual display. The Windows
# test host streams examples/demo.nc in real time (its read-outs 800 to 802
# answer the position in the program's units, so the window follows the
# run; --window has the plug-in show it from start-up); the picture is taken
# a few seconds in and cropped to the window.
#
#   scripts/window-screenshot.sh [windows-build-folder] [seconds-into-the-run]
#   (defaults: build/windows, 12)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/windows}
at=${2:-12}
exe=$build/tools/testhost/vx-testhost.exe
out=docs/position-window.png
if [[ ! -f $exe ]]; then
  echo "window-screenshot: $exe not found; build first: cmake --preset windows && cmake --build --preset windows" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset VXEMU_CONFIG VXEMU_TRACE VXEMU_CAPTURE
xvfb-run -a -s "-screen 0 640x480x24" bash -c '
  set -u
  # A virtual desktop, so that Wine draws the frame and the title bar itself.
  wine explorer /desktop=vx,640x480 "$1" run examples/demo.nc --realtime --quiet --window \
    >"$2/log" 2>&1 &
  pid=$!
  sleep "$3"
  kill -0 "$pid" 2>/dev/null || exit 1
  import -window root "$2/screen.png"
  wait "$pid"
' _ "$exe" "$work" "$at" || {
  cat "$work/log" >&2
  echo "window-screenshot: the run failed or ended before the picture" >&2
  exit 1
}
grep -q "result       ok" "$work/log" || {
  cat "$work/log" >&2
  echo "window-screenshot: the run did not end well" >&2
  exit 1
}
# The window is the only thing on the desktop: crop to it.
convert "$work/screen.png" -fuzz 2% -trim +repage "$out"
echo "window-screenshot: $out ($(identify -format '%wx%h' "$out"), ${at} s into the run)"
