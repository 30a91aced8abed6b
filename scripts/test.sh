#!/usr/bin/env bash
# Every test: set-up, the builds `linux`, `linux-asan` and `windows`, the
# Linux tests (with the DLL's scenarios under Wine in a virtual display), the
# sanitizer tests and a short fuzzing run.
#
# A failing step does not stop the later ones, so one run shows every
# failure. The end lists the tests that were skipped (each with its ctest
# run) and the last line sums up all ctest runs as "N passed, M failed, K
# skipped"; the exit status is non-zero if any step failed.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
# VX_JOBS: parallel jobs of the builds and test runs (default: every core).
jobs=${VX_JOBS:-$(nproc)}
export VX_JOBS=$jobs

bash scripts/setup.sh || { echo "test: set-up failed" >&2; exit 1; }

failed_steps=()
passed=0
failed=0
skipped=0
skipped_names=()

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
# counts from the summary line "...tests passed, F tests failed out of T"
# and the list of tests that did not run. ctest counts a skipped test among
# the passed ones; here it counts apart, by name.
run_ctest() {
  local label=$1 out rc summary skips
  shift
  out=$(mktemp)
  "$@" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  summary=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$out" | tail -n 1)
  skips=$(grep -E '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$out" |
    sed -E 's/^[[:space:]]+[0-9]+ - (.*) \(Skipped\)$/\1/')
  rm -f "$out"
  if [[ $summary =~ ^([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+)$ ]]; then
    local n_skipped=0
    if [[ -n $skips ]]; then
      n_skipped=$(wc -l <<<"$skips")
      while IFS= read -r name; do skipped_names+=("$label: $name"); done <<<"$skips"
    fi
    failed=$((failed + BASH_REMATCH[1]))
    skipped=$((skipped + n_skipped))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1] - n_skipped))
  elif ((rc != 0)); then
    echo "test: ctest gave no summary" >&2
  fi
  return "$rc"
}

step "build linux" build linux
step "build linux-asan" build linux-asan
step "build windows" build windows

# The test presets of CMakePresets.json carry the environments.
step "ctest linux (with the DLL under Wine)" run_ctest linux \
  xvfb-run -a ctest --preset linux-wine -j "$jobs"

step "ctest linux-asan" run_ctest linux-asan \
  ctest --preset linux-asan -j "$jobs"

step "fuzz (short)" bash scripts/fuzz.sh --short

echo
if ((${#failed_steps[@]})); then
  printf 'test: failed step: %s\n' "${failed_steps[@]}"
fi
if ((${#skipped_names[@]})); then
  echo "test: skipped:"
  printf '  %s\n' "${skipped_names[@]}"
fi
echo "$passed passed, $failed failed, $skipped skipped"
((${#failed_steps[@]} == 0))
