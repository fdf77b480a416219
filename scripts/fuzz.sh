#!/usr/bin/env bash
# Fuzzes the module, the described-layouts module's description reader and
# its matcher over hostile lines, the host's tariff and directory reader, its
# alerts file reader and the web pages' request handling with libFuzzer
# (clang, ASan + UBSan).
#   scripts/fuzz.sh plain|network|description|matcher|tariff|alerts|web [seconds]
#                                                   fuzz one target (default 600 s)
#   scripts/fuzz.sh minimise TARGET                 merge the findings into a small
#                                                   corpus under fuzz/corpus/
#   scripts/fuzz.sh replay [TARGET...]                         run each (or those named) over fuzz/corpus once
# The module's and readers' targets build in build-fuzz from fuzz/ alone; the
# web target needs the host, so it builds in build-fuzz-host from the whole project.
# New inputs collect in build-fuzz/corpus/<target>; a crash or a broken
# contract rule leaves its input in build-fuzz/artifacts/<target>/. Replay one
# with build-fuzz*/bin/smdr_fuzz_<target> <file> (or the replay build's
# smdr_replay_<target>), and add it to fuzz/corpus/<target>/ with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 plain|network|description|matcher|tariff|alerts|web [seconds] | $0 minimise TARGET | $0 replay [TARGET...]" >&2
  exit 2
}

targets=(run_plain run_network described_reader described_matcher tariff alerts_file web_request)

target_of() {
  case "$1" in
    plain) echo run_plain ;;
    network) echo run_network ;;
    description) echo described_reader ;;
    matcher) echo described_matcher ;;
    tariff) echo tariff ;;
    alerts) echo alerts_file ;;
    web) echo web_request ;;
    *) usage ;;
  esac
}

# The folder a target builds in, and the sources it is configured from.
build_dir() { if [ "$1" = web_request ]; then echo build-fuzz-host; else echo build-fuzz; fi; }

build() {
  local dir source=fuzz
  dir=$(build_dir "$1")
  [ "$1" = web_request ] && source=.
  cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DSMDR_FUZZ=ON -DSMDR_BUILD_TESTS=OFF -DSMDR_WERROR=ON \
    "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
    "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
  cmake --build "$dir" -j2 --target "smdr_fuzz_$1"
}

[ $# -ge 1 ] || usage
if [ "$1" = replay ]; then
  shift
  chosen=("${targets[@]}")
  if [ $# -gt 0 ]; then
    chosen=()
    for name in "$@"; do chosen+=("$(target_of "$name")"); done
  fi
  for target in "${chosen[@]}"; do
    build "$target"
    # -runs=0 executes every saved input once and fuzzes nothing.
    "$(build_dir "$target")/bin/smdr_fuzz_$target" -runs=0 "fuzz/corpus/$target" 2>&1 | tail -n 2
  done
  exit 0
fi
if [ "$1" = minimise ]; then
  [ $# -eq 2 ] || usage
  target=$(target_of "$2")
  build "$target"
  fresh=$(mktemp -d)
  mkdir -p "build-fuzz/corpus/$target"
  # The greedy set cover keeps every feature with the fewest inputs.
  "$(build_dir "$target")/bin/smdr_fuzz_$target" -set_cover_merge=1 -max_len=2048 "$fresh" \
    "fuzz/corpus/$target" "build-fuzz/corpus/$target"
  # The old corpus goes only once the merge has left something in its place.
  [ -n "$(ls -A "$fresh")" ] || { echo "the merge kept nothing; fuzz/corpus/$target is unchanged" >&2; exit 1; }
  rm -f "fuzz/corpus/$target"/*
  cp "$fresh"/* "fuzz/corpus/$target/"
  rm -rf "$fresh"
  echo "fuzz/corpus/$target: $(ls "fuzz/corpus/$target" | wc -l) inputs"
  exit 0
fi

target=$(target_of "$1")
seconds=${2:-600}
build "$target"
mkdir -p "build-fuzz/corpus/$target" "build-fuzz/artifacts/$target"
dict=fuzz/smdr.dict
[ "$target" = tariff ] && dict=fuzz/tariff.dict
[ "$target" = described_reader ] && dict=fuzz/described.dict
[ "$target" = web_request ] && dict=fuzz/web_request.dict
# One process: the machine is shared. -max_len bounds the work per input.
exec "$(build_dir "$target")/bin/smdr_fuzz_$target" -max_total_time="$seconds" -max_len=2048 -timeout=10 \
  -dict="$dict" -print_final_stats=1 \
  -artifact_prefix="build-fuzz/artifacts/$target/" \
  "build-fuzz/corpus/$target" "fuzz/corpus/$target"
