#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with ASan and UBSan) into build-fuzz/ and fuzzes one of them. New
# inputs collect in build-fuzz/corpus/<target>/, crashing ones in build-fuzz/crashes/; the seed corpus in
# fuzz/corpus/<target>/ is only read.
# Usage: scripts/fuzz.sh TARGET [libFuzzer option...]
#   e.g. scripts/fuzz.sh engine_frames -max_total_time=900
# Targets: frame_extraction engine_frames page_decode status_decode sensor_ini
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:?usage: scripts/fuzz.sh TARGET [libFuzzer option...]}"
shift
[ -d "fuzz/corpus/$target" ] || { echo "fuzz: no target $target (see fuzz/corpus/)" >&2; exit 1; }
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKORVANA_FUZZ=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
cmake --build build-fuzz -j"$(nproc)" --target "fuzz_$target"
mkdir -p "build-fuzz/corpus/$target" build-fuzz/crashes
exec "build-fuzz/fuzz/fuzz_$target" -artifact_prefix="build-fuzz/crashes/$target-" \
  "build-fuzz/corpus/$target" "fuzz/corpus/$target" "$@"
