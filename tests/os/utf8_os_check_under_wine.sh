#!/usr/bin/env bash
# The Windows side of utf8_os (tests/wine/utf8_os_check) under Wine, from
# the Linux test run, given names outside ASCII as arguments and in its
# environment; Wine passes both on as wide text. Skipped (77) unless
# VX_WINDOWS_BUILD names the Windows build folder and Wine is there.
set -u
source_dir=$1
build=${VX_WINDOWS_BUILD:-}
[[ -n $build ]] || { echo "VX_WINDOWS_BUILD is not set"; exit 77; }
[[ $build == /* ]] || build=$source_dir/$build
exe=$build/tests/wine/utf8_os_check.exe
command -v wine >/dev/null || { echo "wine is not installed"; exit 77; }
[[ -f $exe ]] || { echo "$exe not found: build the windows preset"; exit 1; }
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export VX_UTF8_OS_CHECK='部品 フ'
exec wine "$exe" 'Fräse ü' 'Деталь 7' '部品 フ'
