#!/usr/bin/env bash
# docs/position-window.png: the position window as the DLL shows it, taken
# under Wine in a virtual display while tests/wine/window_check (its "keep"
# scenario: all rows shown) holds the window on screen, cropped to the
# window.
#
#   scripts/window-screenshot.sh [windows-build-folder]   (default build/windows)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/windows}
exe=$build/tests/wine/window_check.exe
out=docs/position-window.png
if [[ ! -f $exe ]]; then
  echo "window-screenshot: $exe not found; build first: cmake --preset windows && cmake --build --preset windows" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

xvfb-run -a -s "-screen 0 640x480x24" bash -c '
  set -u
  # A virtual desktop, so that Wine draws the frame and the title bar itself.
  wine explorer /desktop=vx,640x480 "$1" --scenario keep --hold 8000 >"$2/log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    grep -q "^WINDOW " "$2/log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  sleep 1.5  # painted
  import -window root "$2/screen.png"
  wait "$pid"
' _ "$exe" "$work" || {
  cat "$work/log" >&2
  echo "window-screenshot: the window check failed" >&2
  exit 1
}

if grep -q "^FAIL" "$work/log"; then
  cat "$work/log" >&2
  echo "window-screenshot: the window check failed" >&2
  exit 1
fi
line=$(grep "^WINDOW " "$work/log" | head -n 1 | tr -d "\r") && [[ -n $line ]] || {
  cat "$work/log" >&2
  echo "window-screenshot: the window was never shown" >&2
  exit 1
}
read -r _ left top right bottom <<<"$line"
((left < 0)) && left=0
((top < 0)) && top=0
convert "$work/screen.png" -crop "$((right - left))x$((bottom - top))+${left}+${top}" +repage "$out"
echo "window-screenshot: $out ($((right - left))x$((bottom - top)))"
