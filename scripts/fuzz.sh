#!/usr/bin/env bash
# Runs one fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer:
#
#   scripts/fuzz.sh TARGET [SECONDS] [LIBFUZZER_OPTION...]
#
# TARGET is a surface of fuzz/ (fuzz/fuzz_TARGET.cpp); SECONDS defaults to
# 60. The clang fuzz tree (build-fuzz, or $LUMEDA_FUZZ_BUILD) is configured
# and the target built when needed. The fuzzer runs on a copy of
# fuzz/corpus/TARGET in build-fuzz/fuzz-work/TARGET/corpus, which keeps the
# inputs it adds; an input that makes a check fail or crashes is written to
# build-fuzz/fuzz-work/TARGET/findings/ and the script exits non-zero.
# Replay a finding with: build-fuzz/fuzz_TARGET FILE
# With LUMEDA_FUZZ_KEEP_GOING=1 a failed check is reported once per kind and
# the run goes on (crashes still stop it).
set -euo pipefail
cd "$(dirname "$0")/.."

targets() { ls fuzz/fuzz_*.cpp | sed 's|fuzz/fuzz_||; s|\.cpp$||' | tr '\n' ' '; }

if [ $# -lt 1 ]; then
  echo "usage: scripts/fuzz.sh TARGET [SECONDS] [LIBFUZZER_OPTION...]" >&2
  echo "targets: $(targets)" >&2
  exit 2
fi
target=$1
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
if [ ! -f "fuzz/fuzz_${target}.cpp" ]; then
  echo "scripts/fuzz.sh: unknown target \"${target}\"; targets: $(targets)" >&2
  exit 2
fi

build=${LUMEDA_FUZZ_BUILD:-build-fuzz}
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEDA_FUZZ=ON \
    -DLUMEDA_TESTS=OFF -DLUMEDA_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "${LUMEDA_FUZZ_JOBS:-2}" --target "fuzz_${target}"

work="$build/fuzz-work/$target"
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/findings"
cp fuzz/corpus/"$target"/* "$work/corpus/"

# Names of the text formats help the fuzzer past the XML and HTTP parsers.
dict=()
case $target in
  setup_file|eeprom_configurer) dict=(-dict=fuzz/dict/setup.dict) ;;
  measures_file) dict=(-dict=fuzz/dict/measures.dict) ;;
  http_answer) dict=(-dict=fuzz/dict/http.dict) ;;
esac

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build/fuzz_${target}" "$work/corpus" -max_total_time="$seconds" -artifact_prefix="$work/findings/" \
  -print_final_stats=1 "${dict[@]}" "$@"
