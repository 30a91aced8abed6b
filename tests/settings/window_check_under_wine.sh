#!/usr/bin/env bash
# The position window checks of the Windows build (tests/wine/window_check)
# under Wine, from the Linux test run. Skipped (77) unless VX_WINDOWS_BUILD
# names the Windows build folder and Wine and a display are there.
set -u
source_dir=$1
build=${VX_WINDOWS_BUILD:-}
[[ -n $build ]] || { echo "VX_WINDOWS_BUILD is not set"; exit 77; }
[[ $build == /* ]] || build=$source_dir/$build
exe=$build/tests/wine/window_check.exe
command -v wine >/dev/null || { echo "wine is not installed"; exit 77; }
[[ -n ${DISPLAY:-} ]] || { echo "no display (run inside xvfb-run -a)"; exit 77; }
[[ -f $exe ]] || { echo "$exe not found: build the windows preset"; exit 1; }
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$exe"
