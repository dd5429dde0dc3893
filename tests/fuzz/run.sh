#!/usr/bin/env bash
# Fuzzes the conversion of one work file for a bounded time:
#
#   tests/fuzz/run.sh [SECONDS]        (default 60)
#
# Builds the libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, seeds it with the committed
# corpus, the regressions and the examples, and lets it search. New inputs
# collect in fuzz-work/corpus. An input that crashes, trips a sanitizer,
# leaks, runs longer than 10 seconds or needs more than 2 GB ends the run
# with a non-zero status; it is saved in fuzz-work/findings/ and printed in
# base64, so that it can be recovered from a log and added to
# tests/fuzz/regressions/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVOK_TESTS=ON -DVOK_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target convert_fuzz -j4

# Half the cores search side by side, at most 4 (VOK_FUZZ_WORKERS sets it);
# any finding still ends the run.
workers=${VOK_FUZZ_WORKERS:-$(( $(nproc) / 2 ))}
[ "$workers" -ge 1 ] || workers=1
[ "$workers" -le 4 ] || workers=4

mkdir -p fuzz-work/corpus fuzz-work/findings
status=0
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build-fuzz/tests/fuzz/convert_fuzz -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
    -fork="$workers" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
    -artifact_prefix=fuzz-work/findings/ \
    fuzz-work/corpus tests/fuzz/corpus tests/fuzz/regressions examples || status=$?

for finding in fuzz-work/findings/*; do
  [ -f "$finding" ] || continue
  echo "== finding $finding (base64):"
  base64 -w 76 "$finding"
done
exit "$status"
