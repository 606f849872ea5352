#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz and runs each of
# them for the given number of seconds (default 30), one after the other:
#   scripts/fuzz.sh            # 30 s per target
#   scripts/fuzz.sh 600        # ten minutes per target
#   scripts/fuzz.sh 60 config  # only the named targets
# Each run starts from a copy of the committed seeds in fuzz/corpus/<target>/,
# so the repository is not changed. Exits non-zero when any target finds a
# crash, a leak, a time-out or an out-of-memory; the reproducers are kept in
# build/fuzz/findings/<target>/ (replay one: build/fuzz/fuzz/fuzz_<target> FILE).
# Environment: FUZZ_BUILD_JOBS (default 4) for the build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds="${1:-30}"
shift || true
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [seconds] [target...]" >&2; exit 2 ;;
esac
all_targets=(properties config basic_auth health_answer health_port start_stop_request)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

command -v clang++ >/dev/null || { echo "clang++ is needed for the fuzz targets" >&2; exit 2; }

build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DQUENDOR_FUZZ=ON -DQUENDOR_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d "${TMPDIR:-/tmp}/quendor-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The targets make their scratch files under TMPDIR: keep them in the work
# folder, which goes away at the end even when a target crashes.
export TMPDIR="$work"
# A UBSan report is a finding, not a warning.
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

failed=()
for t in "${targets[@]}"; do
  seeds="$root/fuzz/corpus/$t"
  [ -d "$seeds" ] || { echo "no seed corpus $seeds" >&2; exit 2; }
  corpus="$work/corpus-$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  cp -r "$seeds"/. "$corpus"/
  dict=()
  [ -f "$root/fuzz/dict/$t.dict" ] && dict=(-dict="$root/fuzz/dict/$t.dict")
  log="$work/$t.log"
  echo "== fuzz_$t for ${seconds}s"
  status=0
  "$build/fuzz/fuzz_$t" "$corpus" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  units=$(find "$corpus" -type f | wc -l)
  echo "   execs ${execs:-?} (${rate:-?}/s), corpus $units inputs ($(find "$seeds" -type f | wc -l) seeds)"
  if [ "$status" -ne 0 ]; then
    echo "   FINDING (exit status $status); reproducers in $findings:" >&2
    grep -E "ERROR:|SUMMARY:|fuzz oracle failed|Test unit written|runtime error" "$log" | head -n 20 >&2 || true
    cp "$log" "$findings/fuzz_$t.log"
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]}" >&2
  exit 1
fi
echo "no findings"
