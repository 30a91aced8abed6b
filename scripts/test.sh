#!/usr/bin/env bash
# Every test: set-up, the builds `linux`, `linux-asan` and `windows`, the
# Linux tests (with the DLL's scenarios under Wine in a virtual display), the
# sanitizer tests and a short fuzzing run.
#
# A failing step does not stop the later ones, so one run shows every
# failure. The last line sums up all ctest runs as "N passed, N failed"; the
# exit status is non-zero if any step failed.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
repo=$PWD
jobs=$(nproc)

bash scripts/setup.sh || { echo "test: set-up failed" >&2; exit 1; }

failed_steps=()
passed=0
failed=0

step() {
  local name=$1
  shift
  printf '\n=== %s\n' "$name"
  if ! "$@"; then
    failed_steps+=("$name")
    printf '=== %s: FAILED\n' "$name"
  fi
}

build() {
  local preset=$1
  cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs" -- -k 0
}

# Runs ctest with the given arguments, streaming its output, and adds its
# counts from the summary line "...tests passed, F tests failed out of T".
run_ctest() {
  local out rc summary
  out=$(mktemp)
  "$@" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  summary=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$out" | tail -n 1)
  rm -f "$out"
  if [[ $summary =~ ^([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+)$ ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  elif ((rc != 0)); then
    echo "test: ctest gave no summary" >&2
  fi
  return "$rc"
}

step "build linux" build linux
step "build linux-asan" build linux-asan
step "build windows" build windows

step "ctest linux (with the DLL under Wine)" run_ctest \
  env VX_WINDOWS_BUILD="$repo/build/windows" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  xvfb-run -a ctest --test-dir build/linux --output-on-failure -j "$jobs"

step "ctest linux-asan" run_ctest \
  env ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/linux-asan --output-on-failure -j "$jobs"

step "fuzz (short)" bash scripts/fuzz.sh --short

echo
if ((${#failed_steps[@]})); then
  printf 'test: failed step: %s\n' "${failed_steps[@]}"
fi
echo "$passed passed, $failed failed"
((${#failed_steps[@]} == 0))
