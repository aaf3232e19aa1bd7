#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang and libFuzzer (in
# build-fuzz, with ASan and UBSan) and runs them, all at once, under nice.
#
#   bash scripts/fuzz.sh                  each target a fixed number of runs (the test run)
#   bash scripts/fuzz.sh SECONDS          each target SECONDS of fuzzing
#   bash scripts/fuzz.sh SECONDS NAME...  only the targets named (keys, telnet, ...)
#
# A timed run grows each target's corpus in build-fuzz/tests/fuzz/corpus/NAME,
# seeded from build-fuzz/tests/fuzz/seeds/NAME; the fixed run starts afresh
# from the seeds alone, so an earlier run's corpus does not slow it. A
# finding is saved in build-fuzz/tests/fuzz/findings/ and makes the script
# fail. Without clang's libFuzzer the script says so and does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-}"
[ $# -gt 0 ] && shift
runs="${ZELTO_FUZZ_RUNS:-20000}"
if [ -n "$seconds" ] && ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS [NAME...]]" >&2
  exit 2
fi

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
if ! command -v clang++ >/dev/null || ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  echo "fuzz: clang++ with libFuzzer is not installed; the fuzz targets are skipped"
  exit 0
fi

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_FUZZ=ON >/dev/null
cmake --build build-fuzz --target fuzz -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null

dir=build-fuzz/tests/fuzz
mkdir -p "$dir/findings"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for bin in "$dir"/fuzz_*; do names+=("${bin##*/fuzz_}"); done
fi

pids=()
for name in "${names[@]}"; do
  bin="$dir/fuzz_$name"
  [ -x "$bin" ] || { echo "fuzz: no target '$name'" >&2; exit 2; }
  args=(-print_final_stats=1 -artifact_prefix="$dir/findings/$name-")
  [ -f "tests/fuzz/$name.dict" ] && args+=(-dict="tests/fuzz/$name.dict")
  if [ -n "$seconds" ]; then
    corpus="$dir/corpus/$name"
    args+=(-max_total_time="$seconds")
  else
    # A fixed number of runs from a fixed seed; the time cap only guards a
    # slow machine.
    corpus="$dir/corpus-fixed/$name"
    rm -rf "$corpus"
    args+=(-runs="$runs" -seed=1 -max_total_time=120)
  fi
  mkdir -p "$corpus"
  nice "$bin" "${args[@]}" "$corpus" "$dir/seeds/$name" >"$dir/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!names[@]}"; do
  name="${names[$i]}"
  log="$dir/$name.log"
  if wait "${pids[$i]}"; then
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
    echo "fuzz $name: ${executed:-?} runs, $coverage, no finding"
  else
    failed=1
    echo "fuzz $name: FINDING (log: $log)"
    tail -40 "$log"
  fi
done
exit $failed
