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
#   scripts/fuzz.sh --help             this text
#   options: --targets "plugin reply profile gcode", --workers N (long run),
#            --seconds N (short run), --work DIR (work folder)
#   VX_JOBS=N: parallel jobs of the build (default: every core)
#   VX_FUZZ_BIN=DIR: run the fuzz targets found in DIR (fuzz_<name>)
#            instead of building them
#
# Prints one line per target: executions, coverage (cov: edges, ft:
# features, of the final corpus), crashes and slow units. Fails (exit 1) if
# any target crashed, leaked, timed out (10 s per input) or ran out of
# memory (2048 MB). A slow unit (libFuzzer's report of an input that ran
# 10 s or more and ended, often only a loaded machine) is no failure: it is
# kept and listed apart, to be run alone and looked at. A bad option: exit
# 2, before anything is built. Work folder (printed at the end and kept): a
# fresh temporary folder, or --work DIR; in it <target>/ with corpus/,
# crashes/ (the inputs that failed, with libFuzzer's own names), slow/ (the
# slow units) and logs/.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
repo=$PWD

mode=""
seconds=0
targets="plugin reply profile gcode"
workers=$(nproc)
work=""
short_seconds=""
usage_line='usage: scripts/fuzz.sh --short [--seconds N] | --long SECONDS [--targets "plugin reply profile gcode"] [--workers N] [--work DIR] | --help'
# The explanation at the top of this file.
help() {
  sed -n '2,/^[^#]/p' "${BASH_SOURCE[0]}" | sed -e '/^[^#]/d' -e 's/^# \{0,1\}//'
  exit 0
}
refuse() {
  echo "fuzz: $1" >&2
  echo "$usage_line" >&2
  exit 2
}
# The value of option $1, which must be there and not be another option.
value() {
  [[ -n ${2:-} && ${2:-} != --* ]] || refuse "$1 needs $3"
}
whole() {
  [[ $2 =~ ^[0-9]+$ && $2 -ge 1 ]] || refuse "$1 takes a whole number from 1, not \"$2\""
}
while (($#)); do
  case $1 in
    --help | -h) help ;;
    --short) mode=short; seconds=20 ;;
    --long)
      value --long "${2:-}" SECONDS
      mode=long
      seconds=$2
      whole --long "$seconds"
      shift
      ;;
    --targets)
      value --targets "${2:-}" "a list of targets"
      targets=$2
      shift
      ;;
    --workers)
      value --workers "${2:-}" N
      workers=$2
      whole --workers "$workers"
      shift
      ;;
    --seconds)
      value --seconds "${2:-}" N
      short_seconds=$2
      whole --seconds "$short_seconds"
      shift
      ;;
    --work)
      value --work "${2:-}" DIR
      work=$2
      shift
      ;;
    *) refuse "unknown option $1" ;;
  esac
  shift
done
[[ -n $mode ]] || refuse "--short or --long SECONDS is needed"
if [[ -n $short_seconds ]]; then
  [[ $mode == short ]] || refuse "--seconds belongs to --short (--long takes its SECONDS itself)"
  seconds=$short_seconds
fi
for name in $targets; do
  [[ -d tests/fuzz/corpus/$name ]] || refuse "no target \"$name\" (plugin, reply, profile, gcode)"
done
[[ $mode == short ]] && workers=1

# Only the fuzz targets and what they link: the other builds of scripts/test.sh
# cover the rest of the tree.
if [[ -n ${VX_FUZZ_BIN:-} ]]; then
  bin=$(cd "$VX_FUZZ_BIN" && pwd) || exit 2
else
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
fi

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
slow_notes=()
for name in $targets; do
  exe=$bin/fuzz_$name
  if [[ ! -x $exe ]]; then
    echo "fuzz: $exe was not built" >&2
    status=1
    continue
  fi
  dir=$runs/$name
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/crashes" "$dir/slow" "$dir/logs"
  cp -r "$repo/tests/fuzz/corpus/$name/." "$dir/corpus/"
  seeds=$(find "$dir/corpus" -type f | wc -l)
  echo "fuzz: $name: $seeds seeds, ${seconds}s, $workers process(es)"
  deadline=$(($(date +%s) + seconds))
  for ((w = 1; w <= workers; w++)); do
    worker "$exe" "$dir" "$w" "$deadline" &
  done
  wait

  execs=$(cat "$dir"/logs/*.log 2>/dev/null | awk '/^stat::number_of_executed_units:/ {s += $NF} END {print s + 0}')
  # libFuzzer writes slow units beside the crashes and goes on fuzzing:
  # they are findings to look at, not failures.
  find "$dir/crashes" -maxdepth 1 -type f -name 'slow-unit-*' -exec mv -t "$dir/slow" {} +
  crashes=$(find "$dir/crashes" -type f | wc -l)
  slow=$(find "$dir/slow" -type f | wc -l)
  # Coverage of the final corpus: one pass over it without mutation.
  TMPDIR=$scratch "$exe" -runs=0 "$dir/corpus" 2>&1 | quiet >"$dir/logs/coverage.log"
  cov=$(grep -aoE 'INITED cov: [0-9]+ ft: [0-9]+' "$dir/logs/coverage.log" | tail -n 1)
  edges=$(sed -E 's/INITED cov: ([0-9]+) ft: ([0-9]+)/\1/' <<<"$cov")
  features=$(sed -E 's/INITED cov: ([0-9]+) ft: ([0-9]+)/\2/' <<<"$cov")
  units=$(find "$dir/corpus" -type f | wc -l)
  line=$(printf '%-8s executions %-10s cov %-6s ft %-7s corpus %-6s crashes %-3s slow %s' \
    "$name" "$execs" "${edges:-?}" "${features:-?}" "$units" "$crashes" "$slow")
  summary+=("$line")
  if ((slow)); then
    slow_notes+=("$name: $slow slow unit(s) in $dir/slow (each can be run alone: $exe FILE)")
  fi
  if ((crashes)); then
    status=1
    echo "fuzz: $name: $crashes crash(es), leak(s), time-out(s) or out-of-memory in $dir/crashes:" >&2
    find "$dir/crashes" -type f -printf '  %f\n' | sort >&2
    # What each failed run reported (the whole report is in its log). The
    # sanitizers write "==PID==ERROR: ...", libFuzzer itself (a deadly
    # signal, a time-out, out of memory) "==PID== ERROR: libFuzzer: ...".
    grep -al -E 'deadly signal|^==[0-9]+== ?ERROR' "$dir"/logs/worker*.log | while read -r log; do
      echo "--- ${log#"$repo"/}" >&2
      grep -a -m 3 -E 'runtime error|ERROR: [A-Za-z]+Sanitizer|ERROR: libFuzzer: |^fuzz_[a-z]+: |^axis [0-9]|^unexpected|^expected|^status|^moveBufferFill|^board received' \
        "$log" >&2
    done
  fi
done

echo
echo "fuzz ($mode, ${seconds}s per target, work folder $runs):"
printf '  %s\n' "${summary[@]}"
if ((${#slow_notes[@]})); then
  echo "slow units, not failures (libFuzzer's report of an input that took 10 s or more; a loaded machine often):"
  printf '  %s\n' "${slow_notes[@]}"
fi
exit "$status"
