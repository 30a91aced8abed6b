#!/usr/bin/env bash
# The main job: streams examples/demo.nc through the plug-in
# (build/linux/src/plugin/libVostrelAxisUSB.so) to the emulated board, with
# the test host standing in for Mach3.
#
# Outputs:
#   stdout        the test host's report of the run
#   docs/demo.svg the tool path as the board played it
#
# Until the test host has its `run` mode, this falls back to its `lifecycle`
# mode (start-up, updates, shut-down against the emulated board), which
# prints a report and writes no figure.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake --preset linux
cmake --build --preset linux -j "$(nproc)"

host=build/linux/tools/testhost/vx-testhost
plugin=build/linux/src/plugin/libVostrelAxisUSB.so
[[ -x $host ]] || { echo "main-job: $host was not built" >&2; exit 1; }

lifecycle() {
  echo "main-job: the test host has no run mode yet; running its lifecycle instead" >&2
  "$host" lifecycle --plugin "$plugin"
  exit
}

[[ -f examples/demo.nc ]] || lifecycle

mkdir -p docs
out=$(mktemp)
trap 'rm -f "$out"' EXIT
set +e
"$host" run examples/demo.nc --svg docs/demo.svg 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
set -e
if ((rc != 0)) && grep -Eqi 'usage|unknown (mode|command)' "$out"; then
  lifecycle
fi
exit "$rc"
