#!/usr/bin/env bash
# Measures vok and prints every figure with its target:
#
#   bench/run.sh [RUNS]
#
# Builds vok and the input generator (Release) in $VOK_BENCH_BUILD (default
# build-bench/ in the project), generates every input itself in a temporary
# directory ($TMPDIR or /tmp) and prints:
#
#   a  instructions per event of one conversion of a work file of 64 tracks
#      x 65535 events (33.6 MB), counted for the whole process by
#      valgrind --tool=callgrind
#   b  the wall time of `vok big64` divided by that of
#      `dd if=big64.wrk of=copy.wrk bs=64k`, a copy of the same bytes through
#      user space, and by that of its floor, bench/floor_io: the reads and
#      writes that vok made (as strace recorded them), at the same offsets
#      and sizes, with no conversion between them
#   c  a block of 65535 events in falling time order against the same block
#      in rising order
#   d  1000 songs of 4 KB: one `vok '*'` run in their directory against
#      `cp -r` of the directory, and against its floor, bench/floor_files:
#      vok's eight system calls per file with no conversion. Each side
#      starts from the same directory of the 1000 work files alone, with
#      no output and no copy
#   e  instructions per song of that run (callgrind, the whole process
#      divided by the songs)
#   f  system calls per converted file of that run (strace -f -c, all calls
#      divided by the songs), and the same for the songs named as typed
#      (`vok -- song00000.wrk ...`, as xargs hands vok its names)
#   g  the time per file of `vok '*'` over 16000 songs divided by that over
#      1000, and the same for the instructions per file (callgrind)
#   h  the peak resident memory (/usr/bin/time -v) of `vok big64` and of
#      the same kind of file with 8 tracks
#   i  a collection in one directory, of 16000 songs and of 100000: one
#      song named as typed there (`vok song00042.wrk`), its time and peak
#      memory against the same in a directory of its own; the README's
#      recipe `find . -name '*.wrk' -print0 | xargs -0 -n 500 -P $(nproc)
#      vok --` against one `vok '*'` (target: below 1), each from the same
#      clean directory; and the memory of one `vok '*'` per converted file,
#      the growth of its peak from 16000 songs to 100000, with the bytes of
#      the names it keeps (3 names of 15 bytes a song) shown apart
#   j  for the README: the recipe over the 16000 songs, in their one
#      directory and spread over 16, songs per second
#   k  one run on several cores: the 16000 songs in their one directory and
#      spread over 16 directories, `vok -j N` for N = 1, 2, 4, 8 and every
#      core, each the median of RUNS runs from the same clean directories:
#      its time, its speed-up over -j 1 (target: at least 0.6 x N up to 8
#      on 16 directories), its floor (bench/floor_files on N threads: the
#      same calls per file, every file's in one thread and in no order
#      among them) with the floor's speed-up, and vok's time / the floor's
#   l  the peak resident memory of `vok -j N '*'` over the 64 x 65535 song
#      among 1000 small ones, against N x that of the song alone
#
# VOK_BENCH_CORES_ONLY=1 measures figures k and l alone.
set -euo pipefail

runs=${1:-15}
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
cmake --build "$build" -j4 --target vok make_corpus floor_files floor_io >/dev/null
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
vok=$(absolute "${VOK_BENCH_VOK:-$build/vok}")
gen="$build/bench/make_corpus"
floor_files="$build/bench/floor_files"
floor_io="$build/bench/floor_io"
with_large=${VOK_BENCH_LARGE:-1}
cores_only=${VOK_BENCH_CORES_ONLY:-0}
[ "$cores_only" != 0 ] && with_large=0
before=${VOK_BENCH_BEFORE:-${VOK_BENCH_REFERENCE:-}}
before=${before:+$(absolute "$before")}
sides=("$vok")
[ -n "$before" ] && sides=("$before" "$vok")

work=$(mktemp -d "${TMPDIR:-/tmp}/vok-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/a" "$work/a8" "$work/b" "$work/c" "$work/g" "$work/one"
"$gen" big "$work/a/big64.wrk" 64
"$gen" big "$work/a8/big8.wrk" 8
"$gen" block "$work/b/rising.wrk" rising
"$gen" block "$work/b/falling.wrk" falling
"$gen" small "$work/c/songs" 1000
"$gen" small "$work/g/songs" 16000
cp "$work/g/songs/song00042.wrk" "$work/one/"
if [ "$with_large" != 0 ]; then
    mkdir "$work/l"
    "$gen" small "$work/l/songs" 100000
fi
events64=$((64 * 65535))

# Wall time in microseconds of the command line $1, run in directory $2,
# which must exit 0. vok runs detached from any terminal (setsid), so that
# it shows no progress marks.
elapsed() {
    local start end
    start=$EPOCHREALTIME
    if ! (cd "$2" && eval "$1") >/dev/null 2>"$work/stderr"; then
        echo "bench: failed: $1" >&2
        head -n 20 "$work/stderr" >&2
        exit 1
    fi
    end=$EPOCHREALTIME
    echo $((${end/./} - ${start/./}))
}

# Quartiles of the numbers on standard input: "median q1 q3".
quartiles() {
    sort -g | awk '{ v[NR] = $1 }
        function at(p,  i) { i = 1 + p * (NR - 1); return v[int(i)] + (i - int(i)) * (v[int(i) + 1] - v[int(i)]) }
        END { printf "%.3f %.3f %.3f\n", at(0.5), at(0.25), at(0.75) }'
}

# Runs two commands alternately RUNS times, each right after its own
# cleanup, and prints the quartiles of the ratios of their wall times, then
# the median time of each in ms.
#   paired DIR1 CLEAN1 CMD1 DIR2 CLEAN2 CMD2 [N]
paired() {
    local d1=$1 c1=$2 x1=$3 d2=$4 c2=$5 x2=$6 n=${7:-$runs} i t1 t2 r=() a=() b=()
    for ((i = 0; i < n; ++i)); do
        if ((i % 2 == 0)); then
            (cd "$d1" && eval "$c1")
            t1=$(elapsed "$x1" "$d1")
            (cd "$d2" && eval "$c2")
            t2=$(elapsed "$x2" "$d2")
        else
            (cd "$d2" && eval "$c2")
            t2=$(elapsed "$x2" "$d2")
            (cd "$d1" && eval "$c1")
            t1=$(elapsed "$x1" "$d1")
        fi
        r+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.4f", a / b }')")
        a+=("$t1")
        b+=("$t2")
    done
    echo "$(printf '%s\n' "${r[@]}" | quartiles | cut -d' ' -f1-3)" \
        "$(printf '%s\n' "${a[@]}" | quartiles | awk '{ printf "%.1f", $1 / 1000 }')" \
        "$(printf '%s\n' "${b[@]}" | quartiles | awk '{ printf "%.1f", $1 / 1000 }')"
}

# The peak resident memory in bytes of the command line $1 in directory $2,
# the median of 3 runs, each after the cleanup $3.
peak() {
    local i rss=()
    for ((i = 0; i < 3; ++i)); do
        (cd "$2" && eval "$3")
        (cd "$2" && eval "/usr/bin/time -v -o '$work/time' $1" >/dev/null 2>&1)
        rss+=("$(awk '/Maximum resident set size/ { print $NF * 1024 }' "$work/time")")
    done
    printf '%s\n' "${rss[@]}" | quartiles | cut -d' ' -f1
}

# One row: label, target, then one figure per side.
row() {
    local label=$1 target=$2
    shift 2
    printf '%-52s %-9s' "$label" "$target"
    for v in "$@"; do printf ' %-24s' "$v"; done
    printf '\n'
}

# Figures of one vok binary, each into a file of $work/fig.<side>.<name>.
measure() {
    local v=$1 side=$2 q

    q=($(paired "$work/a" "rm -f big64.mid" "setsid -w '$v' big64" \
        "$work/a" "rm -f copy.wrk" "dd if=big64.wrk of=copy.wrk bs=64k status=none"))
    printf '%.2f [%.2f-%.2f] (%s/%s ms)' "${q[0]}" "${q[1]}" "${q[2]}" "${q[3]}" "${q[4]}" \
        >"$work/fig.$side.b"
    if command -v strace >/dev/null; then
        rm -f "$work/a/big64.mid"
        (cd "$work/a" && setsid -w strace -o "$work/io.trace" -e trace=openat,pread64,pwrite64 \
            "$v" big64 >/dev/null 2>&1)
        q=($(paired "$work/a" "rm -f big64.mid" "setsid -w '$v' big64" \
            "$work/a" "rm -f floor.mid" "'$floor_io' '$work/io.trace' big64.wrk floor.mid"))
        printf '%.2f [%.2f-%.2f] (%s/%s ms)' "${q[0]}" "${q[1]}" "${q[2]}" "${q[3]}" "${q[4]}" \
            >"$work/fig.$side.b2"
    else
        echo "(strace missing)" >"$work/fig.$side.b2"
    fi

    q=($(paired "$work/b" "rm -f falling.mid" "setsid -w '$v' falling" \
        "$work/b" "rm -f rising.mid" "setsid -w '$v' rising"))
    printf '%.2f [%.2f-%.2f]' "${q[0]}" "${q[1]}" "${q[2]}" >"$work/fig.$side.c"

    # Both sides from the same directory of the 1000 work files alone.
    local clean="rm -rf copy songs/*.mid"
    q=($(paired "$work/c" "$clean" "cd songs && setsid -w '$v' '*'" \
        "$work/c" "$clean" "cp -r songs copy"))
    printf '%.2f [%.2f-%.2f] (%s/%s ms)' "${q[0]}" "${q[1]}" "${q[2]}" "${q[3]}" "${q[4]}" \
        >"$work/fig.$side.d"
    q=($(paired "$work/c" "$clean" "cd songs && setsid -w '$v' '*'" \
        "$work/c" "$clean" "cd songs && '$floor_files'"))
    printf '%.2f [%.2f-%.2f] (%s/%s ms)' "${q[0]}" "${q[1]}" "${q[2]}" "${q[3]}" "${q[4]}" \
        >"$work/fig.$side.d2"

    # Time per file at 16000 files against 1000, each the median of a few
    # runs (a run over 16000 files takes a while), in alternation.
    local small=() large=() i n=$(((runs + 2) / 3))
    ((n < 3)) && n=3
    for ((i = 0; i < n; ++i)); do
        rm -f "$work"/c/songs/*.mid "$work"/g/songs/*.mid
        small+=("$(elapsed "setsid -w '$v' '*'" "$work/c/songs")")
        large+=("$(elapsed "setsid -w '$v' '*'" "$work/g/songs")")
    done
    local ms ml
    ms=$(printf '%s\n' "${small[@]}" | quartiles | cut -d' ' -f1)
    ml=$(printf '%s\n' "${large[@]}" | quartiles | cut -d' ' -f1)
    awk -v s="$ms" -v l="$ml" -v n="$n" \
        'BEGIN { printf "%.2f (%.1f/%.1f us, %d runs)", (l / 16000) / (s / 1000), l / 16000, s / 1000, n }' \
        >"$work/fig.$side.g"

    # Peak memory in MB, the median of a few runs.
    local f rss=() out=""
    for f in "$work/a8/big8.wrk" "$work/a/big64.wrk"; do
        rss=()
        for ((i = 0; i < 5; ++i)); do
            rm -f "${f%.wrk}.mid"
            (cd "$(dirname "$f")" &&
                /usr/bin/time -v -o "$work/time" setsid -w "$v" "$(basename "$f")" >/dev/null 2>&1)
            rss+=("$(awk '/Maximum resident set size/ { print $NF }' "$work/time")")
        done
        out+="$(printf '%s\n' "${rss[@]}" | quartiles | awk '{ printf "%.1f", $1 * 1024 / 1e6 }') "
    done
    set -- $out
    printf '%s MB (8 tracks %s)' "$2" "$1" >"$work/fig.$side.h"

    if command -v valgrind >/dev/null; then
        rm -f "$work/a/big64.mid"
        (cd "$work/a" && setsid -w valgrind --tool=callgrind --callgrind-out-file=/dev/null \
            "$v" big64 2>"$work/cg" >/dev/null)
        awk -v e="$events64" '/Collected/ { printf "%.1f (%.0f M)", $NF / e, $NF / 1e6 }' \
            "$work/cg" >"$work/fig.$side.a"
        rm -f "$work"/c/songs/*.mid
        (cd "$work/c/songs" && setsid -w valgrind --tool=callgrind --callgrind-out-file=/dev/null \
            "$v" '*' 2>"$work/cg" >/dev/null)
        awk '/Collected/ { printf "%.1f K", $NF / 1000 / 1000 }' "$work/cg" >"$work/fig.$side.e"
        # The instructions per file at 16000 files against those at 1000.
        local per1000 per16000
        per1000=$(awk '/Collected/ { print $NF / 1000 }' "$work/cg")
        rm -f "$work"/g/songs/*.mid
        (cd "$work/g/songs" && setsid -w valgrind --tool=callgrind --callgrind-out-file=/dev/null \
            "$v" '*' 2>"$work/cg" >/dev/null)
        per16000=$(awk '/Collected/ { print $NF / 16000 }' "$work/cg")
        awk -v a="$per1000" -v b="$per16000" 'BEGIN { printf "%.2f (%.1f/%.1f K)", b / a, b / 1000, a / 1000 }' \
            >"$work/fig.$side.g2"
    else
        echo "(valgrind missing)" >"$work/fig.$side.a"
        echo "(valgrind missing)" >"$work/fig.$side.e"
        echo "(valgrind missing)" >"$work/fig.$side.g2"
    fi


    if command -v strace >/dev/null; then
        rm -f "$work"/c/songs/*.mid
        (cd "$work/c/songs" && setsid -w strace -f -c -o "$work/strace" "$v" '*' >/dev/null 2>&1)
        awk '$NF == "total" { printf "%.2f", $4 / 1000 }' "$work/strace" >"$work/fig.$side.f"
        rm -f "$work"/c/songs/*.mid
        (cd "$work/c/songs" && setsid -w strace -f -c -o "$work/strace" "$v" -- *.wrk >/dev/null 2>&1)
        awk '$NF == "total" { printf "%.2f", $4 / 1000 }' "$work/strace" >"$work/fig.$side.f2"
    else
        echo "(strace missing)" >"$work/fig.$side.f"
        echo "(strace missing)" >"$work/fig.$side.f2"
    fi

    # A collection in one directory: one song named there, and alone; the
    # recipe against one run; the memory of one run per converted file.
    local n dir t q1 rss16="" rss100="" sizes=(16000)
    [ "$with_large" != 0 ] && sizes+=(100000)
    t=$(for ((i = 0; i < 5; ++i)); do
        rm -f "$work/one/song00042.mid"
        elapsed "setsid -w '$v' song00042.wrk" "$work/one"
    done | quartiles | cut -d' ' -f1)
    q1=$(peak "setsid -w '$v' song00042.wrk" "$work/one" "rm -f song00042.mid")
    awk -v t="$t" -v m="$q1" 'BEGIN { printf "%.2f ms, %.1f MB", t / 1000, m / 1e6 }' \
        >"$work/fig.$side.i0"
    for n in "${sizes[@]}"; do
        dir="$work/g/songs"
        [ "$n" = 100000 ] && dir="$work/l/songs"
        find "$dir" -name '*.mid' -delete
        t=$(for ((i = 0; i < 5; ++i)); do
            rm -f "$dir/song00042.mid"
            elapsed "setsid -w '$v' song00042.wrk" "$dir"
        done | quartiles | cut -d' ' -f1)
        q1=$(peak "setsid -w '$v' song00042.wrk" "$dir" "rm -f song00042.mid")
        awk -v t="$t" -v m="$q1" 'BEGIN { printf "%.2f ms, %.1f MB", t / 1000, m / 1e6 }' \
            >"$work/fig.$side.i1.$n"
        q=($(paired "$dir" "find . -name '*.mid' -delete" \
            "find . -name '*.wrk' -print0 | xargs -0 -n 500 -P $(nproc) setsid -w '$v' --" \
            "$dir" "find . -name '*.mid' -delete" "setsid -w '$v' '*'" 3))
        printf '%.2f [%.2f-%.2f] (%s/%s ms)' "${q[0]}" "${q[1]}" "${q[2]}" "${q[3]}" "${q[4]}" \
            >"$work/fig.$side.i2.$n"
        q1=$(peak "setsid -w '$v' '*'" "$dir" "find . -name '*.mid' -delete")
        [ "$n" = 16000 ] && rss16=$q1
        [ "$n" = 100000 ] && rss100=$q1
        awk -v m="$q1" 'BEGIN { printf "%.1f MB", m / 1e6 }' >"$work/fig.$side.i3.$n"
        find "$dir" -name '*.mid' -delete
    done
    # Each song keeps three names of 15 bytes (its entry in the listing,
    # and its output's and its work file's names in the record of the
    # output), a NUL and a byte of flags each.
    if [ -n "$rss100" ]; then
        awk -v a="$rss16" -v b="$rss100" \
            'BEGIN { p = (b - a) / 84000; printf "%.0f bytes, %.0f beyond the names", p, p - 45 }' \
            >"$work/fig.$side.i4"
    else
        echo "(VOK_BENCH_LARGE=0)" >"$work/fig.$side.i4"
    fi
}

echo "vok benchmark: $runs paired runs a figure; $(nproc) cores; $(uname -srm)"
echo "vok:    $vok"
[ -n "$before" ] && echo "before: $before"
names=("after")
[ -n "$before" ] && names=("before" "after")
if [ "$cores_only" = 0 ]; then
for ((s = 0; s < ${#sides[@]}; ++s)); do measure "${sides[s]}" "${names[s]}"; done

fig() { local v=() n; for n in "${names[@]}"; do v+=("$(cat "$work/fig.$n.$1")"); done; row "$2" "$3" "${v[@]}"; }
echo
row "figure" "target" "${names[@]}"
fig a "a  64 x 65535 song: instructions per event" "<= 100"
fig b "b  the same: vok / dd bs=64k [IQR] (vok/dd)" "<= 3.5"
fig b2 "   vok / its floor, its reads and writes" ""
fig c "c  falling-order block / rising [IQR]" "<= 1.3"
fig d "d  1000 songs of 4 KB: vok '*' / cp -r [IQR]" "<= 0.8"
fig d2 "   vok '*' / its floor, its calls per file" ""
fig e "e  one 4 KB song in that run: instructions" "<= 70 K"
fig f "f  system calls per converted file" "<= 8"
fig f2 "   the same, each song named as typed" ""
fig g "g  per-file time at 16000 files / at 1000" "<= 1.2"
fig g2 "   the same in instructions per file" "<= 1.2"
fig h "h  peak memory, 64 x 65535 song" "<= 8 MB"
fig i0 "i  one song named, in a directory of its own" ""
sizes=(16000)
[ "$with_large" != 0 ] && sizes+=(100000)
for size in "${sizes[@]}"; do
    fig "i1.$size" "   the same, among $size songs" ""
    fig "i2.$size" "   $size songs: xargs -P $(nproc) recipe / one vok '*'" "< 1"
    fig "i3.$size" "   $size songs: peak memory of one vok '*'" ""
done
fig i4 "   memory per converted file, 16000 to 100000" "<= 100 + names"
fi

# Songs per second on all cores, for the README: the 16000 songs in their
# one directory, and spread over 16 directories (links to the same files),
# each the median of 3 runs.
mkdir "$work/g16"
i=0
for f in "$work"/g/songs/*.wrk; do
    d="$work/g16/d$((i % 16))"
    mkdir -p "$d"
    ln "$f" "$d/"
    i=$((i + 1))
done
if [ "$cores_only" = 0 ]; then
for where in "$work/g/songs" "$work/g16"; do
    times=()
    for ((i = 0; i < 3; ++i)); do
        find "$where" -name '*.mid' -delete
        times+=("$(elapsed "find . -name '*.wrk' -print0 | xargs -0 -n 500 -P $(nproc) setsid -w '$vok' --" "$where")")
    done
    t=$(printf '%s\n' "${times[@]}" | quartiles | cut -d' ' -f1)
    label="one directory"
    [ "$where" = "$work/g16" ] && label="16 directories"
    awk -v t="$t" -v p="$(nproc)" -v l="$label" \
        'BEGIN { printf "j  16000 songs in %s, xargs -0 -n 500 -P %d vok --: %.2f s, %.0f songs a second\n", l, p, t / 1e6, 16000 / (t / 1e6) }'
done
fi

# One run on several cores, against its floor on as many threads.
cores=$(nproc)
jobs_list=(1 2 4 8)
[ "$cores" -gt 8 ] && jobs_list+=("$cores")
pats16=""
floor16=""
for ((i = 0; i < 16; ++i)); do
    pats16="$pats16 'd$i/*'"
    floor16="$floor16 d$i"
done
echo
echo "k  16000 songs, one vok -j N run; each figure the median of $runs runs; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '   %-16s %4s %10s %9s %10s %9s %11s\n' "where" "N" "vok ms" "speed-up" "floor ms" "speed-up" "vok/floor"
for where in "$work/g/songs" "$work/g16"; do
    label="one directory"
    pats="'*'"
    fargs=""
    if [ "$where" = "$work/g16" ]; then
        label="16 directories"
        pats=$pats16
        fargs=$floor16
    fi
    t1="" f1=""
    for n in "${jobs_list[@]}"; do
        tv=() tf=()
        for ((i = 0; i < runs; ++i)); do
            find "$where" -name '*.mid' -delete
            tv+=("$(elapsed "setsid -w '$vok' -j $n $pats" "$where")")
            find "$where" -name '*.mid' -delete
            tf+=("$(elapsed "'$floor_files' $n $fargs" "$where")")
        done
        find "$where" -name '*.mid' -delete
        mv=$(printf '%s\n' "${tv[@]}" | quartiles | cut -d' ' -f1)
        mf=$(printf '%s\n' "${tf[@]}" | quartiles | cut -d' ' -f1)
        [ -z "$t1" ] && t1=$mv && f1=$mf
        awk -v l="$label" -v n="$n" -v v="$mv" -v f="$mf" -v v1="$t1" -v f1="$f1" \
            'BEGIN { printf "   %-16s %4d %10.1f %8.2fx %10.1f %8.2fx %11.2f\n", l, n, v / 1000, v1 / v, f / 1000, f1 / f, v / f }'
    done
done

# The peak memory of one run on every core over the large song among 1000
# small ones, against as many conversions of the large song alone.
mkdir "$work/m"
ln "$work"/c/songs/*.wrk "$work/m/"
ln "$work/a/big64.wrk" "$work/m/"
echo
for n in 1 "$cores"; do
    p=$(peak "setsid -w '$vok' -j $n '*'" "$work/m" "find . -name '*.mid' -delete")
    one=$(peak "setsid -w '$vok' big64" "$work/a" "rm -f big64.mid")
    awk -v n="$n" -v p="$p" -v o="$one" \
        'BEGIN { printf "l  peak memory, -j %d over the 64 x 65535 song and 1000 small ones: %.1f MB; %d x the song alone: %.1f MB\n", n, p / 1e6, n, n * o / 1e6 }'
done

if [ -n "$before" ]; then
    for f in "$work"/a/big64.wrk "$work"/a8/big8.wrk "$work"/b/*.wrk "$work"/c/songs/*.wrk; do
        d=$(dirname "$f")
        b=$(basename "$f" .wrk)
        (cd "$d" && rm -f "$b.mid" && setsid -w "$vok" "$b" >/dev/null 2>&1 && mv "$b.mid" "$b.new" &&
            setsid -w "$before" "$b" >/dev/null 2>&1)
        if ! cmp -s "$d/$b.mid" "$d/$b.new"; then
            echo "bench: $b.wrk: the output differs from that of $before" >&2
            exit 1
        fi
        rm -f "$d/$b.new" "$d/$b.mid"
    done
    echo "every output is byte for byte the same as before"
fi
