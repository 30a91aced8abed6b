#!/usr/bin/env bash
# Fuzzing: builds the fuzz targets of the `linux-fuzz` preset (clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) and runs each
# on a fresh copy of its seed corpus (tests/fuzz/corpus/<name>). libFuzzer
# adds every new input to the corpus folder it is given, so it never runs on
# the tree's own folder.
#
#   scripts/fuzz.sh --short            each target for 20 s, one process
#   scripts/fuzz.sh --short --seconds 30 --targets plugin
#                                      one target for 30 s
#   scripts/fuzz.sh --long SECONDS     each target for SECONDS on every core
#                                      (targets one after another)
#   options: --targets "plugin reply profile gcode", --workers N (long run),
#            --seconds N (short run), --work DIR (work folder)
#   VX_JOBS=N: parallel jobs of the build (default: every core)
#
# Prints one line per target: executions, coverage (cov: edges, ft:
# features, of the final corpus) and crashes, and fails if any target
# crashed. Work folder (printed at the end and kept): a fresh temporary
# folder, or --work DIR; in it <target>/ with corpus/, crashes/ (the inputs
# that failed, with libFuzzer's own names) and logs/.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
repo=$PWD

mode=""
seconds=0
targets="plugin reply profile gcode"
workers=$(nproc)
work=""
short_seconds=""
usage() {
  echo "usage: scripts/fuzz.sh --short [--seconds N] | --long SECONDS [--targets \"plugin reply profile gcode\"] [--workers N] [--work DIR]" >&2
  exit 2
}
while (($#)); do
  case $1 in
    --short) mode=short; seconds=20 ;;
    --long)
      mode=long
      seconds=${2:-}
      shift
      ;;
    --targets)
      targets=${2:-}
      shift
      ;;
    --workers)
      workers=${2:-}
      shift
      ;;
    --seconds)
      short_seconds=${2:-}
      [[ -n $short_seconds ]] || usage
      shift
      ;;
    --work)
      work=${2:-}
      [[ -n $work ]] || usage
      shift
      ;;
    *) usage ;;
  esac
  shift
done
if [[ -n $short_seconds ]]; then
  [[ $mode == short ]] || usage
  seconds=$short_seconds
fi
if [[ -z $mode || ! $seconds =~ ^[0-9]+$ || $seconds -lt 1 || ! $workers =~ ^[0-9]+$ || $workers -lt 1 ]]; then
  usage
fi
for name in $targets; do
  [[ -d tests/fuzz/corpus/$name ]] || { echo "fuzz: no target \"$name\" (plugin, reply, profile, gcode)" >&2; exit 2; }
done
[[ $mode == short ]] && workers=1

# Only the fuzz targets and what they link: the other builds of scripts/test.sh
# cover the rest of the tree.
fuzz_targets=()
for name in $targets; do fuzz_targets+=("fuzz_$name"); done
mkdir -p build/linux-fuzz
buildlog=build/linux-fuzz/fuzz-build.log
if ! { cmake --preset linux-fuzz && cmake --build --preset linux-fuzz -j "${VX_JOBS:-$(nproc)}" --target "${fuzz_targets[@]}"; } \
  >"$buildlog" 2>&1; then
  tail -n 40 "$buildlog" >&2
  echo "fuzz: the linux-fuzz build failed (whole output in $buildlog)" >&2
  exit 1
fi

bin=$repo/build/linux-fuzz/tests/fuzz
if [[ -n $work ]]; then
  mkdir -p "$work" && runs=$(cd "$work" && pwd)
else
  runs=$(mktemp -d "${TMPDIR:-/tmp}/vx-fuzz-runs.XXXXXX")
fi
case $runs/ in
  "$repo"/tests/* | "$repo"/src/* | "$repo"/tools/*)
    echo "fuzz: the work folder $runs lies in the source tree" >&2
    exit 2
    ;;
esac
# The profile target writes real files; on a memory file system its saves
# cost no disk flushes.
scratch=$(mktemp -d /dev/shm/vx-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Every sanitizer report ends the input as a crash.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}
flags=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1)

# The plug-in's own message boxes and the emulator's notes go to stderr for
# every input that ends in one; the logs keep everything else.
quiet() { grep -avE '^(CONEXION USB|XMLNetProfile|vxemu): ' || true; }

# One fuzzing process until the deadline; a crash ends the process, so it
# starts again on the grown corpus until the time is used up.
worker() {
  local exe=$1 dir=$2 id=$3 deadline=$4 n=0 left
  while :; do
    left=$((deadline - $(date +%s)))
    ((left >= 1)) || break
    n=$((n + 1))
    TMPDIR=$scratch "$exe" "${flags[@]}" -max_total_time="$left" -artifact_prefix="$dir/crashes/" \
      "$dir/corpus" 2>&1 | quiet >"$dir/logs/worker$id.run$n.log"
    # A short run stops at its first crash.
    [[ $mode == short ]] && break
  done
}

status=0
summary=()
for name in $targets; do
  exe=$bin/fuzz_$name
  if [[ ! -x $exe ]]; then
    echo "fuzz: $exe was not built" >&2
    status=1
    continue
  fi
  dir=$runs/$name
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/crashes" "$dir/logs"
  cp -r "$repo/tests/fuzz/corpus/$name/." "$dir/corpus/"
  seeds=$(find "$dir/corpus" -type f | wc -l)
  echo "fuzz: $name: $seeds seeds, ${seconds}s, $workers process(es)"
  deadline=$(($(date +%s) + seconds))
  for ((w = 1; w <= workers; w++)); do
    worker "$exe" "$dir" "$w" "$deadline" &
  done
  wait

  execs=$(cat "$dir"/logs/*.log 2>/dev/null | awk '/^stat::number_of_executed_units:/ {s += $NF} END {print s + 0}')
  crashes=$(find "$dir/crashes" -type f | wc -l)
  # Coverage of the final corpus: one pass over it without mutation.
  TMPDIR=$scratch "$exe" -runs=0 "$dir/corpus" 2>&1 | quiet >"$dir/logs/coverage.log"
  cov=$(grep -aoE 'INITED cov: [0-9]+ ft: [0-9]+' "$dir/logs/coverage.log" | tail -n 1)
  edges=$(sed -E 's/INITED cov: ([0-9]+) ft: ([0-9]+)/\1/' <<<"$cov")
  features=$(sed -E 's/INITED cov: ([0-9]+) ft: ([0-9]+)/\2/' <<<"$cov")
  units=$(find "$dir/corpus" -type f | wc -l)
  line=$(printf '%-8s executions %-10s cov %-6s ft %-7s corpus %-6s crashes %s' \
    "$name" "$execs" "${edges:-?}" "${features:-?}" "$units" "$crashes")
  summary+=("$line")
  if ((crashes)); then
    status=1
    echo "fuzz: $name: $crashes crash(es) in $dir/crashes:" >&2
    find "$dir/crashes" -type f -printf '  %f\n' | sort >&2
    # What each failed run reported (the whole report is in its log).
    grep -al -E 'deadly signal|^==[0-9]+==ERROR' "$dir"/logs/worker*.log | while read -r log; do
      echo "--- ${log#"$repo"/}" >&2
      grep -a -m 3 -E 'runtime error|ERROR: [A-Za-z]+Sanitizer|^fuzz_[a-z]+: |^axis [0-9]|^unexpected|^expected|^status|^moveBufferFill|^board received' \
        "$log" >&2
    done
  fi
done

echo
echo "fuzz ($mode, ${seconds}s per target, work folder $runs):"
printf '  %s\n' "${summary[@]}"
exit "$status"
