#!/usr/bin/env bash
# Measures vok against copying the same bytes, and prints the figures:
#
#   bench/run.sh [RUNS]
#
# Builds vok and the input generator (Release) in $VOK_BENCH_BUILD (default
# build-bench/ in the project), generates every input itself in a temporary
# directory ($TMPDIR or /tmp), runs each side RUNS times (default 7),
# alternating, and prints the medians of the wall times, measured from
# process start to exit, and their ratios:
#
#   a  one work file of 64 tracks x 65535 events (notes and controllers in
#      time order): `vok big64` against `cp big64.wrk copy.wrk` in the same
#      directory
#   b  one event block of 65535 events in falling time order against the
#      same block in rising order, each converted by one vok run
#   c  1000 work files of a few KB: one `vok '*'` run against one
#      `cp *.wrk DIR/` of the same files
#   d  the peak resident memory (from /usr/bin/time -v) of a, and of the same
#      kind of file with 8 tracks, against 16 MB plus twice the bytes of the
#      largest event block's records
#
# Every output goes to a new file: the outputs of the last run are removed
# before each run, outside the timing. The files stay in the page cache, so
# both sides read from memory. The figures depend on the machine; only the
# ratios are meant to be compared. The benchmark asserts nothing about them;
# it fails only when a run does not exit 0.
#
# VOK_BENCH_VOK=PATH measures that vok binary instead of building one.
# VOK_BENCH_REFERENCE=PATH also times that binary side by side with vok on
# a, b (falling) and c, alternating run by run (rows a', b', c': vok against
# the reference), converts every input with it and compares the outputs byte
# for byte (a mismatch fails the run).
set -euo pipefail

runs=${1:-7}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VOK_BENCH_BUILD:-$root/build-bench}

if [ ! -x /usr/bin/time ]; then
    echo "bench: /usr/bin/time is missing (Debian package 'time': apt-get install time)" >&2
    exit 1
fi
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: bench/run.sh [RUNS]" >&2
    exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOK_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target vok make_corpus >/dev/null
vok=${VOK_BENCH_VOK:-$build/vok}
vok=$(cd "$(dirname "$vok")" && pwd)/$(basename "$vok")
gen="$build/bench/make_corpus"
reference=${VOK_BENCH_REFERENCE:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/vok-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/a" "$work/a8" "$work/b" "$work/c" "$work/c-copy"
"$gen" big "$work/a/big64.wrk" 64
"$gen" big "$work/a8/big8.wrk" 8
"$gen" block "$work/b/rising.wrk" rising
"$gen" block "$work/b/falling.wrk" falling
"$gen" small "$work/c/songs" 1000

# Wall time in microseconds of one run of the command line $1, which must
# exit 0. vok runs detached from any terminal (setsid), so that it shows no
# progress marks.
elapsed() {
    local start end
    start=$EPOCHREALTIME
    if ! eval "$1" >/dev/null 2>"$work/stderr"; then
        echo "bench: failed: $1" >&2
        head -n 20 "$work/stderr" >&2
        exit 1
    fi
    end=$EPOCHREALTIME
    echo $(( ${end/./} - ${start/./} ))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs the two commands of one figure alternately, each in its directory
# after its cleanup, and prints their medians in milliseconds and the ratio
# of the first to the second.
#   compare LABEL DIR1 CLEAN1 CMD1 DIR2 CLEAN2 CMD2
compare() {
    local label=$1 d1=$2 c1=$3 x1=$4 d2=$5 c2=$6 x2=$7 i t1=() t2=()
    for ((i = 0; i < runs; ++i)); do
        (cd "$d1" && eval "$c1")
        t1+=("$(cd "$d1" && elapsed "$x1")")
        (cd "$d2" && eval "$c2")
        t2+=("$(cd "$d2" && elapsed "$x2")")
    done
    local m1 m2
    m1=$(median "${t1[@]}")
    m2=$(median "${t2[@]}")
    awk -v l="$label" -v a="$m1" -v b="$m2" \
        'BEGIN { printf "%-44s %9.1f ms %9.1f ms   ratio %5.2f\n", l, a / 1000, b / 1000, a / b }'
}

size() { stat -c %s "$1"; }

echo "vok benchmark: $runs runs a side, medians; $(nproc) cores"
echo "vok: $vok"
printf '%-44s %12s %12s\n' "" "vok" "baseline"

compare "a  64 x 65535 events ($(( $(size "$work/a/big64.wrk") / 1000000 )) MB) vs cp" \
    "$work/a" "rm -f big64.mid" "setsid -w '$vok' big64" \
    "$work/a" "rm -f copy.wrk" "cp big64.wrk copy.wrk"
compare "b  65535 events falling vs rising" \
    "$work/b" "rm -f falling.mid" "setsid -w '$vok' falling" \
    "$work/b" "rm -f rising.mid" "setsid -w '$vok' rising"
small_bytes=$(cat "$work"/c/songs/*.wrk | wc -c)
compare "c  1000 files of $(( small_bytes / 1000 / 1000 )) KB each, vok '*' vs cp" \
    "$work/c/songs" "rm -f ./*.mid" "setsid -w '$vok' '*'" \
    "$work/c" "rm -f c-copy/*; mkdir -p c-copy" "cp songs/*.wrk c-copy/"

# Peak resident memory of one conversion, in KB.
peak() {
    (cd "$(dirname "$1")" && rm -f ./*.mid &&
        /usr/bin/time -v -o "$work/time" setsid -w "$vok" "$(basename "$1")" >/dev/null 2>&1)
    awk '/Maximum resident set size/ { print $NF }' "$work/time"
}
for f in "$work/a8/big8.wrk" "$work/a/big64.wrk"; do
    records=$("$gen" largest "$f")
    rss=()
    for ((i = 0; i < runs; ++i)); do rss+=("$(peak "$f")"); done
    awk -v f="$(basename "$f")" -v kb="$(median "${rss[@]}")" -v rec="$records" -v mb="$(size "$f")" \
        'BEGIN { bound = 16e6 + 2 * rec
                 printf "d  peak memory %-11s (%3d MB) %9.1f MB   bound %5.1f MB (16 MB + 2 x %d bytes)   %s\n",
                        f, mb / 1e6, kb * 1024 / 1e6, bound / 1e6, rec, (kb * 1024 < bound) ? "below" : "ABOVE" }'
done

if [ -n "$reference" ]; then
    reference=$(cd "$(dirname "$reference")" && pwd)/$(basename "$reference")
    compare "a' 64 x 65535 events vs the reference" \
        "$work/a" "rm -f big64.mid" "setsid -w '$vok' big64" \
        "$work/a" "rm -f big64.mid" "setsid -w '$reference' big64"
    compare "b' 65535 events falling vs the reference" \
        "$work/b" "rm -f falling.mid" "setsid -w '$vok' falling" \
        "$work/b" "rm -f falling.mid" "setsid -w '$reference' falling"
    compare "c' 1000 files vs the reference" \
        "$work/c/songs" "rm -f ./*.mid" "setsid -w '$vok' '*'" \
        "$work/c/songs" "rm -f ./*.mid" "setsid -w '$reference' '*'"
    for f in "$work"/a/big64.wrk "$work"/a8/big8.wrk "$work"/b/*.wrk "$work"/c/songs/*.wrk; do
        d=$(dirname "$f")
        b=$(basename "$f" .wrk)
        (cd "$d" && rm -f "$b.mid" && setsid -w "$vok" "$b" >/dev/null 2>&1 && mv "$b.mid" "$b.new" &&
            setsid -w "$reference" "$b" >/dev/null 2>&1)
        if ! cmp -s "$d/$b.mid" "$d/$b.new"; then
            echo "bench: $b.wrk: the output differs from the reference's" >&2
            exit 1
        fi
        rm -f "$d/$b.new"
    done
    echo "every output is byte for byte the reference's ($(basename "$reference"))"
fi
