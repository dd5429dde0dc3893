#!/usr/bin/env bash
# Measures vok on a generated corpus and prints the figures:
#
#   bench/run.sh [SMALL [HUGE]]
#
# Builds vok and the corpus generator (Release) in $VOK_BENCH_BUILD
# (default build-bench/ in the project), writes SMALL everyday songs
# (default 2000) and HUGE files of eight 65535-event tracks (default 3)
# into a temporary directory, converts each set in one run of vok and
# reports wall time, maximum resident set size (from /usr/bin/time -v),
# files per second and megabytes of input per second. It asserts nothing
# about times; a run that does not exit 0 is reported as a failure.
set -euo pipefail

small=${1:-2000}
huge=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VOK_BENCH_BUILD:-$root/build-bench}

if [ ! -x /usr/bin/time ]; then
    echo "bench: /usr/bin/time is missing (Debian package 'time')" >&2
    exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOK_TESTS=OFF >/dev/null
if ! cmake --build "$build" -j"$(nproc)" --target vok make_corpus >/dev/null; then
    echo "bench: the build failed (the top-level CMakeLists.txt must add bench/)" >&2
    exit 1
fi
vok="$build/vok"
make_corpus="$build/bench/make_corpus"

work=$(mktemp -d "${TMPDIR:-/tmp}/vok-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$make_corpus" "$work" "$small" "$huge"

# Runs vok on every work file of $work/$1 in one process and prints a line
# of figures. vok runs under setsid, detached from any controlling
# terminal, so that it shows no progress marks.
measure() {
    local set=$1
    local files bytes out="$work/out-$set"
    files=$(find "$work/$set" -name '*.wrk' | wc -l)
    if [ "$files" -eq 0 ]; then
        printf '%-6s  no files\n' "$set"
        return
    fi
    bytes=$(find "$work/$set" -name '*.wrk' -printf '%s\n' | awk '{ s += $1 } END { print s }')
    mkdir "$out"
    local status=0
    /usr/bin/time -v -o "$work/time-$set" setsid -w "$vok" -o "$out" "$work/$set/*.wrk" \
        >/dev/null 2>"$work/err-$set" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "bench: vok exited with status $status on the $set set:" >&2
        head -n 20 "$work/err-$set" >&2
        exit 1
    fi
    local outBytes
    outBytes=$(find "$out" -name '*.mid' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    awk -v set="$set" -v files="$files" -v bytes="$bytes" -v outBytes="$outBytes" '
        /Elapsed \(wall clock\)/ {
            n = split($NF, p, ":")
            wall = (n == 3) ? p[1] * 3600 + p[2] * 60 + p[3] : p[1] * 60 + p[2]
        }
        /Maximum resident set size/ { rss = $NF }
        END {
            w = (wall > 0) ? wall : 0.005
            printf "%-6s %6d files %8.1f MB in %8.1f MB out  %7.2f s  %9.0f files/s  %7.1f MB/s in  max RSS %6.1f MB\n",
                set, files, bytes / 1e6, outBytes / 1e6, wall, files / w, bytes / 1e6 / w, rss / 1024
        }' "$work/time-$set"
}

echo "vok benchmark: $small everyday songs, $huge files of 8 x 65535 events ($(nproc) cores)"
measure small
measure huge
