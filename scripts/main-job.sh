#!/usr/bin/env bash
# The main job: streams examples/demo.nc through the plug-in
# (build/linux/src/plugin/libVostrelAxisUSB.so) to the emulated board, with
# the test host standing in for Mach3.
#
# Outputs:
#   stdout         the test host's report of the run
#   docs/demo.svg  the tool path as the board played it
#   docs/demo.html the same run's report as one page to open in a browser
#
# Exit status: the test host's (0 ok, 1 the run failed, 2 bad input, 3 the
# plug-in ended the process).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake --preset linux
# VX_JOBS: parallel jobs of the build (default: every core), as in scripts/test.sh.
cmake --build --preset linux -j "${VX_JOBS:-$(nproc)}"

host=build/linux/tools/testhost/vx-testhost
[[ -x $host ]] || { echo "main-job: $host was not built" >&2; exit 1; }

mkdir -p docs
exec "$host" run examples/demo.nc --svg docs/demo.svg --report docs/demo.html
